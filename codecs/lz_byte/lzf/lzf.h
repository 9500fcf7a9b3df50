// LZF: byte-aligned LZ77 with literal runs of 1 to 32 bytes and references of
// 3 to 264 bytes reaching up to 8,192 bytes back. No header, no end marker.
//
// Stream: control byte c. c < 32: c + 1 literal bytes follow. c >= 32: a
// reference of length (c >> 5) + 2, where a length field of 7 takes one more
// byte added to it; then the low distance byte. Distance = ((c & 31) << 8) +
// low + 1.
#pragma once

// Compresses in_len bytes into at most out_len bytes. Returns the compressed
// size, or 0 when either length is 0 or the output would not fit.
// lzf_compress is the faster build; lzf_compress_very hashes more strongly and
// enters two positions after each reference.
unsigned lzf_compress(const void* in, unsigned in_len, void* out, unsigned out_len);
unsigned lzf_compress_very(const void* in, unsigned in_len, void* out, unsigned out_len);

// Decodes the whole stream into at most out_len bytes. Returns the decoded
// size, or 0 with errno set to E2BIG when the output would exceed out_len, or
// to EINVAL for a reference before the output start or a token cut off by the
// end of the input.
unsigned lzf_decompress(const void* in, unsigned in_len, void* out, unsigned out_len);
