// Length-limited canonical Huffman codes. Codes are stored bit-reversed so
// that a code's first bit is the lowest: the bit stream is read from the
// least significant end.
#pragma once

#include <cstdint>

namespace zling::huffman {

// Code lengths (0 for symbols of frequency 0) no longer than `max_len`. While
// the tree is too deep the frequencies are halved (rounding up) and the tree
// is built again. A lone symbol gets length 1.
void ZlingMakeLengthTable(const uint32_t* freq, uint32_t* lengths, int symbols, int max_len);

// Bit-reversed canonical codes: for lengths 1 to `max_len`, the symbols of
// that length in increasing order take consecutive values, and the value
// doubles when the length grows. Symbols of other lengths get 0.
void ZlingMakeEncodeTable(const uint32_t* lengths, uint16_t* codes, int symbols, int max_len);

// A lookup table of 2^bits entries, indexed by the next `bits` stream bits:
// each symbol of length 1 to `bits` fills every entry whose low bits are its
// code; the others hold 65535 (no code).
void ZlingMakeDecodeTable(const uint32_t* lengths, const uint16_t* codes, uint16_t* table, int symbols, int bits);

constexpr uint16_t kNoCode = 65535;

}  // namespace zling::huffman
