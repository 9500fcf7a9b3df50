// BloscLZ: a FastLZ-derived LZ77 coder for small blocks that writes the FastLZ
// level-2 layout, hashes four bytes into a table of 16-bit offsets sized by
// the level, and gives up early on blocks not worth compressing.
#pragma once

// Compresses `length` bytes (at most 65,536: table entries are 16-bit) at
// level 1 to 9 into at most maxout bytes. With `flag` set, a looked-up slot
// takes the new position only when the candidate's distance is a multiple of
// 32. Returns the compressed size, or 0 when the block is not worth
// compressing or does not fit: level outside 1 to 9, maxout <= 65, length <= 3,
// output beyond the level's share of the input, or too many literal runs in a
// row.
int blosclz_compress(int level, const void* input, int length, void* output, int maxout, int flag);

// Decodes a stream of the FastLZ level-2 layout (whatever the level bits of
// its first byte say) into at most maxout bytes. Returns the decoded size, or
// 0 for a stream that reads past its input, writes past maxout or copies from
// before the output start.
int blosclz_decompress(const void* input, int length, void* output, int maxout);
