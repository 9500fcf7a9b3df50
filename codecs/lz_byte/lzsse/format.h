// The LZSSE stream format, shared by the three variants LZSSE2, LZSSE4 and
// LZSSE8 and by both directions.
//
// A compressed stream is H raw head bytes, a token section and the last 16
// input bytes raw. The token section is a sequence of 16-byte control blocks
// of 32 four-bit nibbles (nibble 2k = low half of byte k), each block followed
// by the data bytes of its steps. Every nibble is one step:
//  - after a nibble of 15 it is a continuation: copy v more bytes of the match;
//  - else a value below kLiteralValues is a literal run of v + 1 bytes, each
//    carried XORed with the output byte one offset back;
//  - else it starts a match of v + kMatchBias bytes and carries a 16-bit word
//    that is XORed into the offset register (which starts at H).
// A stream whose size equals the uncompressed size is the input stored as is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/mem.h"

namespace lzsse {

// Positions inside the compressors are signed 32-bit numbers.
constexpr uint64_t kMaxInput = 0x7FFFFFFF;
// Inputs below this size are always stored.
constexpr size_t kMinCompressed = 32;
constexpr size_t kTail = 16;        // raw bytes at the end of every compressed stream
constexpr size_t kBlockBytes = 16;  // one control block
constexpr unsigned kBlockSteps = 32;
constexpr uint32_t kMaxOffset = 0xFFFF;

struct variant2 {
  static constexpr unsigned kHead = 3;  // raw head bytes, also the initial offset
  static constexpr unsigned kLiteralValues = 2;
  static constexpr int kMatchBias = 1;
  static constexpr uint32_t kMinOffset = 3;  // smallest offset an encoder writes
  static constexpr unsigned kSkipBack = 1;   // optimal parse: next position after a long match is p + L - this
  // Hash of the three bytes at p, 20 bits.
  static uint32_t hash(const uint8_t* p) { return (375529u * p[0] + 4013u * p[1] + p[2]) & 0xFFFFF; }
};

struct variant4 {
  static constexpr unsigned kHead = 4;
  static constexpr unsigned kLiteralValues = 4;
  static constexpr int kMatchBias = 0;
  static constexpr uint32_t kMinOffset = 4;
  static constexpr unsigned kSkipBack = 3;
  static uint32_t hash(const uint8_t* p) { return (mem::load_le32(p) * 0x1E35A7BDu) >> 12; }
};

struct variant8 {
  static constexpr unsigned kHead = 8;
  static constexpr unsigned kLiteralValues = 8;
  static constexpr int kMatchBias = -4;
  static constexpr uint32_t kMinOffset = 8;
  static constexpr unsigned kSkipBack = 7;
  static uint32_t hash(const uint8_t* p) { return (mem::load_le32(p) * 0x1E35A7BDu) >> 12; }
};

// The stored form: the input unchanged. Returns its length.
inline size_t store(const uint8_t* in, size_t in_len, uint8_t* out) {
  if (in_len) std::memcpy(out, in, in_len);
  return in_len;
}

// Longest literal run of one step.
template <class V>
constexpr unsigned kMaxLiteralRun = V::kLiteralValues;
// Shortest match: the smallest match-start nibble.
template <class V>
constexpr unsigned kMinMatch = unsigned(int(V::kLiteralValues) + V::kMatchBias);
// A match-start nibble below 15 is a whole match; 15 always continues.
template <class V>
constexpr unsigned kLongestSingleNibble = unsigned(14 + V::kMatchBias);

// Bytes a non-continuation nibble v produces, and the data bytes it carries.
template <class V>
constexpr unsigned step_length(unsigned v) {
  return v < V::kLiteralValues ? v + 1 : unsigned(int(v) + V::kMatchBias);
}
template <class V>
constexpr unsigned step_data(unsigned v) {
  return v < V::kLiteralValues ? v + 1 : 2;
}

// The two 16-entry lookup tables the vector decoder shuffles nibbles through.
template <class V>
constexpr std::array<uint8_t, 16> length_table() {
  std::array<uint8_t, 16> t{};
  for (unsigned v = 0; v < 16; ++v) t[v] = uint8_t(step_length<V>(v));
  return t;
}
template <class V>
constexpr std::array<uint8_t, 16> data_table() {
  std::array<uint8_t, 16> t{};
  for (unsigned v = 0; v < 16; ++v) t[v] = uint8_t(step_data<V>(v));
  return t;
}

// Nibbles that carry a match of length L: the first one, then 15s while at
// least 15 bytes remain, then the remainder (0 included).
template <class V>
constexpr unsigned match_nibbles(uint64_t length) {
  if (length <= kLongestSingleNibble<V>) return 1;
  return unsigned(2 + (length - kLongestSingleNibble<V> - 1) / 15);
}

// Estimated sizes in bits, used by the optimal parse: a nibble is 4 bits, a
// data byte 8, a match carries a 16-bit offset word.
constexpr uint64_t literal_cost(uint64_t run) { return 4 + 8 * run; }
template <class V>
constexpr uint64_t match_cost(uint64_t length) {
  return 16 + 4 * uint64_t(match_nibbles<V>(length));
}

// The most bytes the first `steps` steps of one control block can produce,
// over every nibble sequence (including one that begins as the continuation
// of the previous block). The vector decoder runs a whole block without
// looking at the buffer ends, so its margins come from this bound and from
// the most data a step reads.
template <class V>
constexpr unsigned block_output_bound(unsigned steps) {
  // best[c]: most bytes so far when the previous nibble was (c = 1) or was not 15.
  unsigned best[2] = {0, 0};
  for (unsigned k = 0; k < steps; ++k) {
    unsigned next[2] = {0, 0};
    for (unsigned c = 0; c < 2; ++c)
      for (unsigned v = 0; v < 16; ++v) {
        unsigned len = c ? v : step_length<V>(v);
        unsigned& slot = next[v == 15];
        if (best[c] + len > slot) slot = best[c] + len;
      }
    best[0] = next[0];
    best[1] = next[1];
  }
  return best[0] > best[1] ? best[0] : best[1];
}
template <class V>
constexpr unsigned kMaxStepData = V::kLiteralValues > 2 ? V::kLiteralValues : 2;

// The vector decoder reads the literal bytes of a step as one word of
// kMaxStepData bytes and stores 16 output bytes per step. It runs a block only
// when no step before the last can reach either end of the token section (the
// step-wise decoder would stop there) and every load and store stays inside
// the buffers:
//  input:  block start + 16 + 31 steps of data <= input length - 16,
//  output: block start + the output of 31 steps < output length - 16.
template <class V>
constexpr size_t kVectorInputMargin = kBlockBytes + (kBlockSteps - 1) * kMaxStepData<V> + kTail;
template <class V>
constexpr size_t kVectorOutputMargin = block_output_bound<V>(kBlockSteps - 1) + 1 + kTail;

}  // namespace lzsse
