// LZHAM adaptive Huffman models, prefix-code routines and the symbol codec:
// the derived block bytes, prefix routines as a table, decoder tables over
// random complete codes, and codec round trips of random mixtures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lzham_huffman_codes.h"
#include "lzham_prefix_coding.h"
#include "lzham_symbol_codec.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fixtures::hex;
using lzham::adaptive_bit_model;
using lzham::quasi_adaptive_huffman_data_model;
using lzham::symbol_codec;

bytes block_bytes(const symbol_codec& c) { return bytes(c.get_encoding_buf().begin(), c.get_encoding_buf().end()); }

// One compressed block holding the literal "a": type 01, arithmetic start,
// reset kind 00, is-match 0, literal 0x61, is-match 1, is-rep 0, main symbol
// 0 (end of block). The main model's size follows the dictionary size.
TEST(LzhamSymbolCodec, DerivedBlock) {
  struct {
    uint32_t main_syms;
    const char* expected;
  } cases[] = {{234, "50 80 00 00 06 12 C0"}, {410, "50 80 00 00 06 16 60"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_syms);
    quasi_adaptive_huffman_data_model lit(true, 256, 64, 64), main_model(true, c.main_syms, 64, 64);
    adaptive_bit_model is_match, is_rep;
    symbol_codec codec;
    ASSERT_TRUE(codec.start_encoding(64));
    ASSERT_TRUE(codec.encode_bits(1, 2));
    ASSERT_TRUE(codec.encode_arith_init());
    ASSERT_TRUE(codec.encode_bits(0, 2));
    ASSERT_TRUE(codec.encode(0, is_match));
    ASSERT_TRUE(codec.encode(0x61, lit));
    EXPECT_EQ(1056, is_match.m_bit_0_prob);
    ASSERT_TRUE(codec.encode(1, is_match));
    ASSERT_TRUE(codec.encode(0, is_rep));
    ASSERT_TRUE(codec.encode(0, main_model));
    ASSERT_TRUE(codec.stop_encoding(true));
    EXPECT_EQ(hex(c.expected), block_bytes(codec));
  }
}

// Code lengths of a fresh model: a flat code whose FIRST 2(n - 2^k) symbols
// are one bit longer.
TEST(LzhamHuffmanModel, FlatCodesOfFreshModels) {
  struct {
    uint32_t syms, long_count, long_len, short_len;
  } cases[] = {{250, 244, 8, 7}, {256, 256, 8, 8}, {234, 212, 8, 7}, {16, 16, 4, 4}, {3, 2, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syms);
    quasi_adaptive_huffman_data_model m(true, c.syms, 64, 64);
    for (uint32_t i = 0; i < c.syms; ++i) EXPECT_EQ(i < c.long_count ? c.long_len : c.short_len, m.get_cost(i));
    EXPECT_EQ(16u, m.m_countdown);
  }
}

TEST(LzhamHuffmanCodes, LengthsFromFrequencies) {
  alignas(16) static uint8_t work[34832];
  ASSERT_EQ(sizeof(work), lzham::get_generate_huffman_codes_table_size());
  struct {
    std::vector<uint16_t> freq;
    std::vector<uint8_t> lengths;
    uint32_t max_length;
  } cases[] = {
      // On equal weights the leaf is merged before the internal node.
      {{1, 1, 2, 2}, {2, 2, 2, 2}, 2},
      {{2, 1, 1, 2}, {2, 2, 2, 2}, 2},
      {{1, 2, 4, 8}, {3, 3, 2, 1}, 3},
      {{0, 5, 0}, {0, 1, 0}, 0},  // one used symbol: length 1, maximum left as it was
      {{0, 0}, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> lengths(c.freq.size(), 99);
    uint32_t max_length = 0, total = 0;
    ASSERT_TRUE(lzham::generate_huffman_codes(work, uint32_t(c.freq.size()), c.freq.data(), lengths.data(),
                                              max_length, total));
    EXPECT_EQ(c.lengths, lengths);
    EXPECT_EQ(c.max_length, max_length);
    uint32_t sum = 0;
    for (uint16_t f : c.freq) sum += f;
    EXPECT_EQ(sum, total);
  }
  uint32_t m = 0, t = 0;
  uint8_t l[1];
  const uint16_t f[1] = {1};
  EXPECT_FALSE(lzham::generate_huffman_codes(work, 0, f, l, m, t));
  EXPECT_FALSE(lzham::generate_huffman_codes(work, 1025, f, l, m, t));
}

uint64_t kraft(const std::vector<uint8_t>& lengths, uint32_t limit) {
  uint64_t k = 0;
  for (uint8_t l : lengths)
    if (l) k += uint64_t(1) << (limit - l);
  return k;
}

// Fibonacci frequencies give a code as deep as the alphabet: limited to 16
// it stays complete, and shorter codes stay with the more frequent symbols.
TEST(LzhamPrefixCoding, LimitKeepsCodeComplete) {
  alignas(16) static uint8_t work[34832];
  std::vector<uint16_t> freq = {1, 1};
  while (freq.size() < 23) freq.push_back(uint16_t(freq[freq.size() - 1] + freq[freq.size() - 2]));
  std::vector<uint8_t> lengths(freq.size());
  uint32_t max_length = 0, total = 0;
  ASSERT_TRUE(lzham::generate_huffman_codes(work, uint32_t(freq.size()), freq.data(), lengths.data(), max_length,
                                            total));
  ASSERT_EQ(22u, max_length);
  ASSERT_TRUE(lzham::prefix_coding::limit_max_code_size(uint32_t(lengths.size()), lengths.data(), 16));
  EXPECT_EQ(uint64_t(1) << 16, kraft(lengths, 16));
  for (size_t i = 1; i < lengths.size(); ++i) {
    EXPECT_LE(lengths[i], 16);
    EXPECT_LE(lengths[i], lengths[i - 1]);
  }
  // Nothing over the limit, or fewer than two used symbols: unchanged.
  std::vector<uint8_t> short_code = {1, 2, 2}, lone = {0, 20, 0};
  EXPECT_TRUE(lzham::prefix_coding::limit_max_code_size(3, short_code.data(), 16));
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 2}), short_code);
  EXPECT_TRUE(lzham::prefix_coding::limit_max_code_size(3, lone.data(), 16));
  EXPECT_EQ(20, lone[1]);
  // Five symbols cannot fit lengths of at most 2; limits 0 and 35 are refused.
  std::vector<uint8_t> five = {1, 2, 3, 4, 4};
  EXPECT_FALSE(lzham::prefix_coding::limit_max_code_size(5, five.data(), 2));
  EXPECT_FALSE(lzham::prefix_coding::limit_max_code_size(5, five.data(), 0));
  EXPECT_FALSE(lzham::prefix_coding::limit_max_code_size(5, five.data(), 35));
}

TEST(LzhamPrefixCoding, GenerateCodes) {
  struct {
    std::vector<uint8_t> lengths;
    bool ok;
    std::vector<uint16_t> codes;
  } cases[] = {
      {{2, 1, 3, 3}, true, {2, 0, 6, 7}},
      {{2, 2, 2, 2}, true, {0, 1, 2, 3}},
      {{0, 1, 0}, true, {0, 0, 0}},  // one symbol: incomplete but accepted
      {{2, 2, 0}, false, {}},        // incomplete with two symbols
      {{1, 1, 1}, false, {}},        // oversubscribed
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> codes(c.lengths.size());
    EXPECT_EQ(c.ok, lzham::prefix_coding::generate_codes(uint32_t(c.lengths.size()), c.lengths.data(), codes.data()));
    if (c.ok) {
      EXPECT_EQ(c.codes, codes);
    }
  }
}

// With slow rate 64 the interval doubles at each rebuild up to the cap
// (24 + 6) x 64 = 1920.
TEST(LzhamHuffmanModel, RebuildSchedule) {
  quasi_adaptive_huffman_data_model m(true, 16, 64, 64);
  EXPECT_EQ(1920u, m.m_update_interval_cap);
  symbol_codec codec;
  ASSERT_TRUE(codec.start_encoding(1024));
  std::vector<uint32_t> intervals;
  uint32_t since = 0;
  for (uint32_t i = 0; i < 16 + 32 + 64 + 128 + 256 + 512 + 1024 + 1920 * 3; ++i) {
    ++since;
    ASSERT_TRUE(codec.encode(i % 3, m));
    if (m.m_countdown == m.m_update_interval) {
      intervals.push_back(since);
      since = 0;
    }
  }
  EXPECT_EQ(std::vector<uint32_t>({16, 32, 64, 128, 256, 512, 1024, 1920, 1920, 1920}), intervals);
  EXPECT_EQ(10u, codec.get_total_table_rebuilds());
  // Slow rates of 32 and less keep the interval.
  quasi_adaptive_huffman_data_model flat(true, 16, 64, 20);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(flat.update_sym(0));
  EXPECT_EQ(16u, flat.m_update_interval);
}

// Frequencies are halved (rounding up) whenever their total passes 32767;
// none ever becomes 0, and the model resets its rate by halving once.
TEST(LzhamHuffmanModel, HalvingKeepsEveryFrequency) {
  quasi_adaptive_huffman_data_model m(false, 300, 2048, 384);
  for (int i = 0; i < 200000; ++i) {
    ASSERT_TRUE(m.update_sym(i % 7 == 0 ? uint32_t(i % 300) : 5));
    if (m.m_countdown == m.m_update_interval) {
      EXPECT_LE(m.m_freq_total, 32767u);
    }
  }
  for (uint32_t i = 0; i < 300; ++i) EXPECT_GE(m.m_freq[i], 1);
  m.reset_update_rate();
  EXPECT_EQ(8u, m.m_countdown);
  for (uint32_t i = 0; i < 300; ++i) EXPECT_GE(m.m_freq[i], 1);
}

// Random complete length sets: every canonical code, followed by random
// bits, decodes to its symbol with and without a lookup table.
TEST(LzhamPrefixCoding, DecoderTablesDecodeEveryCode) {
  alignas(16) static uint8_t work[34832];
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const uint32_t n = 2 + rng() % 600;
    std::vector<uint16_t> freq(n);
    for (auto& f : freq) f = uint16_t(1 + (rng() % 4 == 0 ? rng() % 5000 : rng() % 3));
    std::vector<uint8_t> lengths(n);
    uint32_t max_length = 0, total = 0;
    ASSERT_TRUE(lzham::generate_huffman_codes(work, n, freq.data(), lengths.data(), max_length, total));
    if (max_length > 16) {
      ASSERT_TRUE(lzham::prefix_coding::limit_max_code_size(n, lengths.data(), 16));
    }
    std::vector<uint16_t> codes(n);
    ASSERT_TRUE(lzham::prefix_coding::generate_codes(n, lengths.data(), codes.data()));
    for (uint32_t bits : {0u, 5u, 11u}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " lookup " << bits);
      quasi_adaptive_huffman_data_model m(false, n, 64, 64);
      for (uint32_t i = 0; i < n; ++i) m.m_code_lengths[i] = lengths[i];
      ASSERT_TRUE(lzham::prefix_coding::generate_decoder_tables(n, lengths.data(), m.m_decoder, bits));
      m.m_countdown = 0xFFFFFFFFu;  // no rebuild while decoding
      symbol_codec enc;
      ASSERT_TRUE(enc.start_encoding(1024));
      std::vector<uint32_t> order;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = rng() % n;
        order.push_back(s);
        ASSERT_TRUE(enc.encode_bits(codes[s], lengths[s]));
      }
      ASSERT_TRUE(enc.stop_encoding(false));
      symbol_codec dec;
      ASSERT_TRUE(dec.start_decoding(enc.get_encoding_buf().get_ptr(), enc.get_encoding_buf().size()));
      for (uint32_t s : order) ASSERT_EQ(s, dec.decode(m));
    }
  }
}

TEST(LzhamBitModel, FromFloat) {
  struct {
    float p;
    uint16_t v;
  } cases[] = {{0.0f, 1}, {1.0f, 2047}, {0.5f, 1024}, {-0.25f, 2047}, {2.0f, 2047}, {0.0004f, 1}, {0.25f, 512}};
  for (const auto& c : cases) EXPECT_EQ(c.v, adaptive_bit_model(c.p).m_bit_0_prob) << c.p;
}

// ---- Round trips -------------------------------------------------------------

enum op_kind { kRaw, kHuff, kArith, kAlign, kTree };
struct op {
  op_kind kind;
  uint32_t value;
  uint32_t size;   // raw: bit count; huff: model index
  uint16_t prob;   // arith: fixed probability, or 0 for the adaptive model
};

struct models {
  std::vector<quasi_adaptive_huffman_data_model> huff;
  std::vector<adaptive_bit_model> bits;
  lzham::adaptive_arith_data_model tree;
  explicit models(bool encoding) : tree(encoding, 64) {
    const uint32_t sizes[] = {2, 16, 250, 257, 522, 1024};
    for (uint32_t i = 0; i < 6; ++i) huff.emplace_back(encoding, sizes[i], i % 2 ? 2048 : 64, i % 2 ? 384 : 64);
    bits.resize(4);
  }
};

std::vector<std::vector<op>> random_blocks(uint32_t seed, int blocks) {
  std::mt19937 rng(seed);
  std::vector<std::vector<op>> out;
  const uint32_t sizes[] = {2, 16, 250, 257, 522, 1024};
  for (int b = 0; b < blocks; ++b) {
    std::vector<op> ops;
    const bool arith = b % 5 != 4;
    bool started = false;
    const int n = b % 7 == 3 ? 3 : int(rng() % 3000);
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng() % 100;
      if (r < 20) {
        const uint32_t bits = rng() % 33;
        ops.push_back({kRaw, bits == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << bits) - 1), bits, 0});
      } else if (r < 55) {
        const uint32_t m = rng() % 6;
        // Skewed: small symbols far more often, so codes change at rebuilds.
        uint32_t s = uint32_t(std::min<double>(sizes[m] - 1, std::exp(std::uniform_real_distribution<>(0, std::log(double(sizes[m])))(rng)) - 1));
        ops.push_back({kHuff, s, m, 0});
      } else if (r < 90 && arith) {
        if (!started) {
          ops.push_back({kArith, 0, 0xFFFF, 0});  // arithmetic start
          started = true;
        }
        const uint32_t which = rng() % 4;
        const uint32_t bit = which == 3 ? (rng() % 2) : (rng() % 10 < 8 ? which & 1 : !(which & 1));
        ops.push_back({kArith, bit, which, uint16_t(which == 3 ? (rng() % 2 ? 2047 : 1) : 0)});
      } else if (r < 95) {
        ops.push_back({kAlign, 0, 0, 0});
      } else if (started) {
        ops.push_back({kTree, uint32_t(rng() % 64), 0, 0});
      }
    }
    out.push_back(ops);
  }
  return out;
}

TEST(LzhamSymbolCodec, RoundTripRandomMixtures) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const auto blocks = random_blocks(seed, 24);
    models em(true), dm(false);
    bytes stream;
    std::vector<size_t> block_ends;
    symbol_codec enc;
    for (const auto& ops : blocks) {
      ASSERT_TRUE(enc.start_encoding(4096));
      for (const op& o : ops) {
        switch (o.kind) {
          case kRaw: ASSERT_TRUE(enc.encode_bits(o.value, o.size)); break;
          case kHuff: ASSERT_TRUE(enc.encode(o.value, em.huff[o.size])); break;
          case kAlign: ASSERT_TRUE(enc.encode_align_to_byte()); break;
          case kTree: ASSERT_TRUE(enc.encode(o.value, em.tree)); break;
          case kArith:
            if (o.size == 0xFFFF) {
              ASSERT_TRUE(enc.encode_arith_init());
            } else if (o.prob) {
              adaptive_bit_model fixed;
              fixed.m_bit_0_prob = o.prob;
              ASSERT_TRUE(enc.encode(o.value, fixed, false));
            } else {
              ASSERT_TRUE(enc.encode(o.value, em.bits[o.size]));
            }
            break;
        }
      }
      ASSERT_TRUE(enc.stop_encoding(true));
      stream.insert(stream.end(), enc.get_encoding_buf().begin(), enc.get_encoding_buf().end());
      block_ends.push_back(stream.size());
    }

    symbol_codec dec;
    ASSERT_TRUE(dec.start_decoding(stream.data(), stream.size()));
    for (size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE(b);
      for (const op& o : blocks[b]) {
        switch (o.kind) {
          case kRaw: ASSERT_EQ(o.value, dec.decode_bits(o.size)); break;
          case kHuff: ASSERT_EQ(o.value, dec.decode(dm.huff[o.size])); break;
          case kAlign: dec.decode_align_to_byte(); break;
          case kTree: ASSERT_EQ(o.value, dec.decode(dm.tree)); break;
          case kArith:
            if (o.size == 0xFFFF) {
              dec.start_arith_decoding();
            } else if (o.prob) {
              adaptive_bit_model fixed;
              fixed.m_bit_0_prob = o.prob;
              ASSERT_EQ(o.value, dec.decode(fixed, false));
            } else {
              ASSERT_EQ(o.value, dec.decode(dm.bits[o.size]));
            }
            break;
        }
      }
      // Each block ends on a byte boundary, where the next one begins.
      dec.decode_align_to_byte();
      while (dec.m_bit_count >= 8 && size_t(dec.m_in_next - dec.m_in_start) - size_t(dec.m_bit_count / 8) < block_ends[b])
        dec.decode_remove_byte_from_bit_buf();
      ASSERT_EQ(block_ends[b], size_t(dec.m_in_next - dec.m_in_start) - size_t(dec.m_bit_count / 8));
    }
    // Past the end of the input, with the end flag set, reads give zeros.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, dec.decode_bits(32));
    EXPECT_EQ(stream.size(), dec.stop_decoding());
  }
}

// An arithmetic block with one decision still carries 4 arithmetic bytes;
// a block without the start record carries none even when flushed.
TEST(LzhamSymbolCodec, ShortArithmeticBlocks) {
  symbol_codec enc;
  adaptive_bit_model m;
  ASSERT_TRUE(enc.start_encoding(16));
  ASSERT_TRUE(enc.encode_arith_init());
  ASSERT_TRUE(enc.encode(1, m));
  ASSERT_TRUE(enc.stop_encoding(true));
  EXPECT_EQ(4u, enc.get_encoding_buf().size());
  ASSERT_TRUE(enc.start_encoding(16));
  ASSERT_TRUE(enc.encode_bits(3, 2));
  ASSERT_TRUE(enc.stop_encoding(true));
  EXPECT_EQ(hex("C0"), block_bytes(enc));
  // 32 bits are recorded as two 16-bit halves; 0 bits record nothing.
  ASSERT_TRUE(enc.start_encoding(16));
  ASSERT_TRUE(enc.encode_bits(0, 0));
  ASSERT_TRUE(enc.encode_bits(0x12345678u, 32));
  EXPECT_EQ(2u, enc.m_out_symbols.size());
  ASSERT_TRUE(enc.stop_encoding(true));
  EXPECT_EQ(hex("12 34 56 78"), block_bytes(enc));
}

TEST(LzhamSymbolCodec, RemoveByteFromBitBuffer) {
  const uint8_t in[] = {0xAB, 0xCD};
  symbol_codec dec;
  ASSERT_TRUE(dec.start_decoding(in, 2));
  EXPECT_EQ(0xFFFFFFFFu, dec.decode_remove_byte_from_bit_buf());
  EXPECT_EQ(0xAu, dec.decode_bits(4));
  EXPECT_EQ(0xFFFFFFFFu, dec.decode_remove_byte_from_bit_buf());  // 4 bits held
  EXPECT_EQ(0xBCu, dec.decode_bits(8));
  EXPECT_FALSE(dec.start_decoding(in, 0));
}

}  // namespace

namespace {

// A carry out of the interval's low end runs back through emitted 0xFF bytes,
// turning them to 0x00 and incrementing the byte before them; the block still
// decodes.
TEST(LzhamSymbolCodec, CarryThroughFFRuns) {
  std::mt19937 rng(5);
  bool seen = false;
  for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
    symbol_codec enc;
    ASSERT_TRUE(enc.start_encoding(1024));
    ASSERT_TRUE(enc.encode_arith_init());
    std::vector<std::pair<uint32_t, uint16_t>> bits;
    for (int i = 0; i < 4000; ++i) {
      adaptive_bit_model m;
      m.m_bit_0_prob = uint16_t(rng() % 2 ? 1 + rng() % 40 : 2047 - rng() % 40);
      const uint32_t bit = rng() % 2;
      // A carry only reaches back through the bytes emitted last.
      const uint32_t n = enc.m_arith_bytes.size(), from = n > 8 ? n - 8 : 0;
      const std::vector<uint8_t> before(enc.m_arith_bytes.begin() + from, enc.m_arith_bytes.end());
      ASSERT_TRUE(enc.encode(bit, m, false));
      bits.emplace_back(bit, m.m_bit_0_prob);
      // Two 0xFF bytes that became 0x00.
      for (uint32_t j = 0; j + 1 < before.size(); ++j)
        if (before[j] == 0xFF && before[j + 1] == 0xFF && enc.m_arith_bytes[from + j] == 0 &&
            enc.m_arith_bytes[from + j + 1] == 0)
          seen = true;
    }
    ASSERT_TRUE(enc.stop_encoding(true));
    symbol_codec dec;
    ASSERT_TRUE(dec.start_decoding(enc.get_encoding_buf().get_ptr(), enc.get_encoding_buf().size()));
    dec.start_arith_decoding();
    for (const auto& b : bits) {
      adaptive_bit_model m;
      m.m_bit_0_prob = b.second;
      ASSERT_EQ(b.first, dec.decode(m, false));
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
