// Constants of the xpack block format, shared by the decoder and the writer.
#pragma once

#include <cstdint>

namespace xpack {

enum block_type : uint32_t { kBlockVerbatim = 1, kBlockAligned = 2 };

// A block with the default-size flag decodes to this many bytes.
constexpr uint32_t kDefaultBlockSize = 32768;
// The block size field has 20 bits; 0 is invalid.
constexpr uint32_t kMaxBlockSize = (1u << 20) - 1;

// The five alphabets, in the order their counts are coded.
constexpr unsigned kNumLiterals = 256;
constexpr unsigned kNumLiteralRuns = 16;
constexpr unsigned kNumLengths = 64;
constexpr unsigned kNumOffsets = 32;
constexpr unsigned kNumAligned = 8;

constexpr unsigned kLiteralRunBase = kNumLiterals;
constexpr unsigned kLengthBase = kLiteralRunBase + kNumLiteralRuns;
constexpr unsigned kOffsetBase = kLengthBase + kNumLengths;
constexpr unsigned kAlignedBase = kOffsetBase + kNumOffsets;
constexpr unsigned kNumVerbatimCounts = kAlignedBase;             // 368
constexpr unsigned kNumAlignedCounts = kAlignedBase + kNumAligned;  // 376

// Largest table order of each alphabet (a table of order k has 2^k states).
constexpr unsigned kMaxLiteralOrder = 10;
constexpr unsigned kMaxLiteralRunOrder = 9;
constexpr unsigned kMaxLengthOrder = 9;
constexpr unsigned kMaxOffsetOrder = 9;
constexpr unsigned kMaxAlignedOrder = 7;

// Literal-run symbol 15 and length symbol 63 take their value from the
// extra bytes: run 15 + v, length 65 + v.
constexpr unsigned kLiteralRunEscape = 15;
constexpr unsigned kLengthEscape = 63;
constexpr uint32_t kMinMatchLength = 2;

// Offset symbols 0 to 2 name a repeat slot; 3 + n an explicit offset of class
// n (2^n to 2^(n+1) - 1).
constexpr unsigned kNumRepeats = 3;
// Explicit offsets of class 3 or more have an aligned low part in aligned blocks.
constexpr unsigned kMinAlignedClass = 3;

// The spread step of the symbol spread of a table of `size` states: odd, so
// the walk visits every position once. A bitwise OR, not a sum.
constexpr uint32_t spread_step(uint32_t size) { return (size >> 1) | (size >> 3) | 3; }

// Spreads the symbols over the 2^order states: each symbol s, from 0 up,
// takes counts[s] positions, a spread step apart modulo the table size.
// The encoder and the decoder build their tables from the same spread.
inline void spread_symbols(const uint16_t* counts, unsigned num_syms, unsigned order, uint8_t* spread) {
  const uint32_t size = uint32_t(1) << order;
  const uint32_t step = spread_step(size);
  const uint32_t mask = size - 1;
  uint32_t pos = 0;
  for (unsigned s = 0; s < num_syms; ++s)
    for (uint32_t n = counts[s]; n; --n) {
      spread[pos] = uint8_t(s);
      pos = (pos + step) & mask;
    }
}

}  // namespace xpack
