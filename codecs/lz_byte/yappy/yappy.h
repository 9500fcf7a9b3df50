// Yappy: a byte-oriented LZ77 codec whose matches are a code byte for a
// (length, distance high byte) pair from a table of 224 pairs, then the
// distance's low byte. Literal runs are a count byte (0..31) and the bytes.
#pragma once

#include <cstdint>

// Code byte -> length (bits 0-7) and distance high byte (bits 8-15); codes 32..255.
extern uint64_t yappy_infos[256];
// [length - 4][distance high byte] -> code of the longest length not above it.
extern uint8_t yappy_maps[32][16];

// Builds the two tables; must run before the other calls. Ends the process
// with exit code 0 if the tables come out inconsistent.
void YappyFillTables();
// Compresses len bytes; returns the output end. A negative level writes
// literals only; the level bounds the chain search.
uint8_t* YappyCompress(const uint8_t* data, uint8_t* out, int64_t len, int level);
// Decodes a stream the compressor made; returns the output end. Moves whole
// 16-byte blocks: needs 15 readable bytes after the input end and 15 bytes of
// room after the output end.
uint8_t* YappyUnCompress(const uint8_t* data, const uint8_t* end, uint8_t* out);
