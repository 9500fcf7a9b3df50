// pithy: a byte-oriented LZ77 codec with a varint length header and tag
// bytes whose two low bits give the instruction kind.
#pragma once

#include <cstddef>
#include <cstdint>

// Compresses at a level from 0 to 9; returns the compressed size including
// the four trailing zero bytes, or 0 (empty or too long input, too little
// output room, no memory). Never writes past the output capacity.
size_t pithy_Compress(const char* input, size_t length, char* output, size_t capacity, int level);
// Decodes a whole stream; true when the declared length was produced. Reads
// and writes nothing outside the given buffers.
bool pithy_Decompress(const char* input, size_t length, char* output, size_t capacity);
// Worst-case bound the compressor applies to its capacity (0 above 0xDB6DB6BE).
size_t pithy_MaxCompressedLength(size_t length);
// Reads the declared length from the header.
bool pithy_GetDecompressedLength(const char* input, size_t length, size_t* result);
