// FastLZ: byte-aligned LZ77 over whole buffers in two levels sharing one
// layout (see fastlz_format.h). Level 1 reaches 8,191 bytes back with matches
// of at most 264 bytes; level 2 adds unbounded lengths, a far form reaching
// 73,724 bytes back and a run test.
#pragma once

#include <cstddef>

// The most bytes a compressor writes for `length` input bytes: one literal-run
// header per 32 literals, plus one (no match takes more bytes than it covers).
constexpr size_t fastlz_compress_bound(size_t length) { return length + length / 32 + 1; }

// Compress `length` bytes at level 1 or 2 (other levels write nothing and
// return 0). No output capacity is taken: the output must hold
// fastlz_compress_bound(length) bytes. Returns the compressed size; 0 for an
// empty input.
int fastlz_compress_level(int level, const void* input, int length, void* output);
int fastlz1_compress(const void* input, int length, void* output);
int fastlz2_compress(const void* input, int length, void* output);
// Level 1 below 65,536 bytes, level 2 from there.
int fastlz_compress(const void* input, int length, void* output);

// Decodes a whole stream into at most maxout bytes, at the level its first
// byte names. Returns the decoded size, or 0 for an invalid level, a token
// that runs past the input or past maxout, or a match before the output start.
int fastlz_decompress(const void* input, int length, void* output, int maxout);

// The same decoder for a given layout (1 or 2), ignoring the level bits of the
// first byte: BloscLZ streams carry the level-2 layout.
int fastlz_decompress_layout(int level, const void* input, int length, void* output, int maxout);
