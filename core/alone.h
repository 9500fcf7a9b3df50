// liblzma's .lzma (LZMA_Alone) format over memory buffers: one LZMA1 stream
// with a 13-byte header (properties, dictionary size, unknown length) and an
// end marker.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes the whole input with the LZMA1 options of the preset (0 to 9);
// returns the bytes written, or 0 when the preset is invalid, the coder
// cannot be set up or the output does not fit the capacity.
int64_t xz_alone_compress(const uint8_t* in, size_t insize, uint8_t* out, size_t outsize, uint32_t preset);

// Decodes one whole .lzma stream; returns the bytes written, or 0 unless the
// stream ends (end marker read) within the input and the capacity.
int64_t xz_alone_decompress(const uint8_t* in, size_t insize, uint8_t* out, size_t outsize);
