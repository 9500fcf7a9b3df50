// Stream constants and the tables shared by the encoder and the decoder.
#pragma once

#include <array>
#include <cstdint>

namespace zling {

// The input is coded in independent chunks of this size (the last shorter).
constexpr int kChunkSize = 1 << 24;
// Spare bytes after every buffer: the encoder never searches within this
// distance of a chunk's end, and decoders may copy whole words past the data.
constexpr int kSpare = 275;
// A block holds at most this many symbol entries...
constexpr int kMaxBlockSymbols = 262144;
// ...and at most this many coded bytes, code-length tables included.
constexpr int kMaxCodedSize = 393216;

// Main alphabet: 256 literal ranks, two repeat symbols and 256 match lengths.
constexpr int kMainSymbols = 514;
constexpr int kMainMaxLen = 15;
// Match-index alphabet: a code per index range, plus extra bits.
constexpr int kIndexSymbols = 32;
constexpr int kIndexMaxLen = 8;
// Code lengths are stored as nibbles: 257 bytes for the main alphabet, 16 for the indexes.
constexpr int kMainTableBytes = kMainSymbols / 2;
constexpr int kTableBytes = kMainTableBytes + kIndexSymbols / 2;

// Main symbols 256 and 257 repeat the first and second recent word after
// the context byte; 258 and above are matches of length symbol - 254.
constexpr int kRepeat1 = 256;
constexpr int kRepeat2 = 257;
constexpr int kMatchBase = 258;
constexpr int kMinMatch = 4;
constexpr int kMaxMatch = 259;

// Each context keeps the last kRingSize positions that followed its byte.
constexpr int kRingBits = 12;
constexpr int kRingSize = 1 << kRingBits;
constexpr int kRingMask = kRingSize - 1;

namespace detail {
struct index_tables {
  std::array<uint32_t, kIndexSymbols> base{};
  std::array<uint32_t, kIndexSymbols> bitlen{};
  std::array<uint8_t, kRingSize> code{};
};
// Codes 0-3 name one index each; codes 4-19 cover ranges that double every
// two codes; codes 20-31 cover 256 indexes each.
constexpr index_tables make_index_tables() {
  index_tables t;
  for (int c = 0; c < kIndexSymbols; ++c) {
    t.bitlen[c] = c < 4 ? 0 : c < 20 ? uint32_t(c - 2) / 2 : 8;
    t.base[c] = c == 0 ? 0 : t.base[c - 1] + (1u << t.bitlen[c - 1]);
    for (uint32_t i = t.base[c]; i < t.base[c] + (1u << t.bitlen[c]); ++i) t.code[i] = uint8_t(c);
  }
  return t;
}
inline constexpr index_tables kIndexTables = make_index_tables();
}  // namespace detail

inline constexpr const std::array<uint32_t, kIndexSymbols>& matchidx_base = detail::kIndexTables.base;
inline constexpr const std::array<uint32_t, kIndexSymbols>& matchidx_bitlen = detail::kIndexTables.bitlen;
inline constexpr const std::array<uint8_t, kRingSize>& matchidx_code = detail::kIndexTables.code;

namespace lz {
// Starting order of every move-to-front context, rank 0 first.
extern const uint8_t mtfinit[256];
// The rank a used byte moves to.
extern const uint8_t mtfnext[256];
}  // namespace lz

}  // namespace zling
