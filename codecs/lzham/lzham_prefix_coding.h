// Canonical prefix codes: length limiting, encoder codes and decoder tables.
#pragma once

#include <cstdint>

namespace lzham {
namespace prefix_coding {

constexpr uint32_t cMaxExpectedCodeLength = 16;
constexpr uint32_t cMaxSupportedSyms = 1024;
constexpr uint32_t cMaxTableBits = 11;
// Longest length limit_max_code_size accepts.
constexpr uint32_t cMaxLimitCodeLength = 34;

// Reduces the longest lengths to `limit` while keeping the code complete;
// the new lengths go to the used symbols in order of (old length, symbol).
// True without change when nothing exceeds the limit or fewer than two
// symbols are used.
bool limit_max_code_size(uint32_t num_syms, uint8_t* code_lengths, uint32_t limit);

// Canonical codes (sent most significant bit first) in symbol order within
// each length. Fails for an incomplete or oversubscribed code of two or more
// used symbols.
bool generate_codes(uint32_t num_syms, const uint8_t* code_lengths, uint16_t* codes);

// Decoding structures of one canonical code. A 16-bit window w of the stream
// is looked up directly when w + 1 <= m_lookup_max_key; otherwise its length
// is the first L from m_first_slow_length whose m_length_limits[L - 1] is at
// least w + 1, and its symbol m_sorted_symbols[(w >> (16 - L)) +
// m_length_offsets[L - 1]].
class decoder_tables {
 public:
  decoder_tables() = default;
  decoder_tables(const decoder_tables& other) = delete;
  decoder_tables& operator=(const decoder_tables& other) = delete;
  ~decoder_tables() { clear(); }

  // Copies the record and duplicates its arrays (ours reused when the sizes
  // match); false (and emptied) when an allocation fails.
  bool assign(const decoder_tables& other);
  void clear();

  uint32_t m_sym_count = 0;
  uint32_t m_used_count = 0;
  uint32_t m_lookup_bits = 0;
  uint32_t m_lookup_shift = 32;
  uint32_t m_lookup_max_key = 0;
  uint32_t m_first_slow_length = 0;
  uint8_t m_min_length = 0;
  uint8_t m_max_length = 0;
  uint32_t m_length_limits[cMaxExpectedCodeLength + 1] = {};
  int32_t m_length_offsets[cMaxExpectedCodeLength + 1] = {};
  uint32_t m_lookup_capacity = 0;
  uint32_t* m_lookup = nullptr;  // symbol | length << 16; 0xFFFFFFFF where no code fits
  uint32_t m_sorted_capacity = 0;
  uint16_t* m_sorted_symbols = nullptr;  // used symbols by (length, symbol)
};

// Fills the tables for `num_syms` lengths with a lookup table of
// `lookup_bits` bits (0 for none; built only when above the shortest length).
bool generate_decoder_tables(uint32_t num_syms, const uint8_t* code_lengths, decoder_tables* tables,
                             uint32_t lookup_bits);

}  // namespace prefix_coding
}  // namespace lzham
