// The decoding loop shared by the four encodings.
#pragma once

#include "tornado.h"

// Decodes one stream after its header with the item reader `Decoder`
// (LZ77_ByteDecoder, LZ77_BitDecoder, LZ77_Decoder<HuffmanDecoder<832>>,
// LZ77_Decoder<ArithDecoder<832>>), given the header's buffer size and
// minimum match length. 0 on success or a negative code.
template <class Decoder>
int tor_decompress0(tor_callback callback, void* auxdata, uint32_t bufsize, int minlen);

// The instance for encoding byte 1-4; -7 for any other.
int tor_decompress_stream(int encoding, tor_callback callback, void* auxdata, uint32_t bufsize, int minlen);
