// LZJB: groups of eight items behind a flag byte (bit k, from bit 0, set when
// item k is a copy). A literal item is one byte; a copy item is a big-endian
// 16-bit word: length (w >> 10) + 3 (3 to 66), offset w & 1023 bytes back.
// No header and no end marker: the decoder is told the decoded size.
#pragma once

#include <cstddef>
#include <cstdint>

// Compresses s_len bytes into at most d_len bytes. Returns the compressed
// size, or s_len when the output would not fit (the caller then stores the
// input). The chosen offsets depend on where the input lies in memory (the
// table keeps the low bits of addresses); every match is checked, so the
// stream always decodes to the input.
size_t lzjb_compress2010(const void* src, void* dst, size_t s_len, size_t d_len);

// Decodes exactly d_len bytes from a stream of s_len bytes. Returns d_len
// (0 when d_len is 0), or -1 when a copy reaches before the output start or
// an item runs past the end of the input. A copy is cut at the output end.
int64_t lzjb_decompress2010(const void* src, void* dst, size_t s_len, size_t d_len);
