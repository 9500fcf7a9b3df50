// crush: LZ77 with a 2 MiB window and a fixed variable-length bit code,
// packed least significant bit first; no header, the last byte zero-padded.
//
// Item: literal = 0 bit, then the byte in 8 bits. Match = 1 bit, length code,
// distance code. Length (3 to 566): prefix 1 / 01 / 001 / 0001 / 00001 /
// 00000 (bits in reading order) with 2, 2, 2, 3, 5, 9 field bits added to
// 3, 7, 11, 15, 23, 55. Distance (1 to 2^21): o = distance - 1, a 4-bit class
// L, then o in 6 bits (L = 0) or o - 2^(L+5) in L + 5 bits. Fields are read
// least significant bit first.
//
// Levels 0, 1, 2 follow hash chains of 4, 256 and 4,096 candidates; level 2
// adds a one-position lazy check. All state (80 MiB of tables and the bit
// I/O) is static: one call at a time in the whole process.
#pragma once

#include <cstddef>

namespace crush {

// Compresses size bytes at level 0 to 2 into out, which must hold
// ceil(9 x size / 8) bytes (an all-literal stream). Returns the bytes
// written; 0 for a size of 0 or less or another level.
int compress(int level, unsigned char* buf, int size, unsigned char* outbuf);

// Decodes until outsize bytes are produced and returns outsize. Returns 0,
// with a message beginning "File corrupted: " on standard error, for an
// outsize below 1, a match reaching before the output start or past outsize,
// or (bounded form) a stream that ends before the output is full. The
// three-argument form is given no input size: it reads what the items need.
int decompress(unsigned char* buf, unsigned char* outbuf, int outsize);
int decompress_bounded(const unsigned char* buf, size_t size, unsigned char* outbuf, int outsize);

}  // namespace crush
