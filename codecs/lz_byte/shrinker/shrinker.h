// shrinker: LZ77 with one token byte per sequence, a 64 KiB window and an end
// marker (see shrinker_format.h for the layout).
#pragma once

// Compresses `size` bytes (32 to 134,217,727). Returns the compressed size, or
// -1 for a size outside that range or when the result would not be at most
// size - 12 bytes. Writes nothing at or beyond out + size.
int shrinker_compress(const void* in, void* out, int size);

// Decodes a stream of in_size bytes into at most out_size bytes. Returns the
// decoded size, or -1 when a sequence would read past the input, write past
// out_size, or copy from before the output start.
int shrinker_decompress(const void* in, int in_size, void* out, int out_size);
