// xpack compressor and block writer: the writer's tables and normalisation,
// the tANS property of the encoder and decoder tables, the compressor's
// limits and block structure, and round trips of the large-buffer case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xpack.h"
#include "xpack_internal.h"

namespace {

using fixtures::bytes;

TEST(XpackTables, SpreadSteps) {
  EXPECT_EQ(11u, xpack::spread_step(16));
  EXPECT_EQ(7u, xpack::spread_step(8));
  EXPECT_EQ(3u, xpack::spread_step(4));
  EXPECT_EQ(3u, xpack::spread_step(2));
  EXPECT_EQ(16u + 4 + 3, xpack::spread_step(32));
}

struct normalize_case {
  std::string name;
  std::vector<uint32_t> freqs;
  unsigned max_states;
  unsigned order;
  std::vector<uint16_t> counts;
};

TEST(XpackTables, Normalisation) {
  const normalize_case cases[] = {
      {"nothing_used", {0, 0, 0}, 512, 0, {1, 0, 0}},
      {"one_symbol_total_1", {0, 1, 0}, 512, 0, {0, 1, 0}},
      {"one_symbol_total_8", {0, 8, 0}, 512, 1, {0, 2, 0}},
      {"even_pair", {4, 4}, 512, 1, {1, 1}},
      // total 100: target min(25, 512) = 25, order 5; 90 and 10 scale to
      // 29 and 3, and the largest takes the remaining 0.
      {"skewed_pair", {90, 10}, 512, 5, {29, 3}},
      // Many rare symbols: every used symbol keeps at least 1.
      {"rare_symbols", {1000, 1, 1, 1, 1, 1, 1, 1}, 8, 3, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const normalize_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> counts(c.freqs.size(), 0xFFFF);
    EXPECT_EQ(c.order, xpack::normalize_counts(c.freqs.data(), unsigned(c.freqs.size()), c.max_states, counts.data()));
    EXPECT_EQ(c.counts, counts);
  }
}

// For random frequencies of every order, symbols encoded back to front with
// the encoder tables decode front to back with the decoder tables, ending in
// state 0, and every count keeps its used symbols.
TEST(XpackTables, EncoderAndDecoderTablesAreInverse) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const unsigned num_syms = 256;
    std::vector<uint32_t> freqs(num_syms);
    const int used = 1 + int(rng() % (trial % 2 ? 256 : 12));
    for (int u = 0; u < used; ++u) freqs[rng() % num_syms] += 1 + rng() % (trial % 3 ? 40 : 2000);
    std::vector<uint16_t> counts(num_syms);
    const unsigned order = xpack::normalize_counts(freqs.data(), num_syms, 1024, counts.data());
    ASSERT_LE(order, 10u);
    uint32_t sum = 0;
    for (unsigned s = 0; s < num_syms; ++s) {
      sum += counts[s];
      EXPECT_EQ(freqs[s] != 0, counts[s] != 0);
    }
    ASSERT_EQ(1u << order, sum);

    std::vector<xpack::encode_transform> tr(num_syms);
    std::vector<uint16_t> states(1024);
    std::vector<uint32_t> totals(num_syms);
    std::vector<uint8_t> spread(1024);
    xpack::build_encode_table(counts.data(), num_syms, order, tr.data(), states.data(), totals.data(), spread.data());
    std::vector<uint8_t> msg;
    for (unsigned s = 0; s < num_syms; ++s) msg.insert(msg.end(), std::min<uint32_t>(freqs[s], 50), uint8_t(s));
    std::shuffle(msg.begin(), msg.end(), rng);

    const uint32_t size = 1u << order;
    uint32_t x = size;
    std::vector<std::pair<uint32_t, unsigned>> fields;
    for (size_t i = msg.size(); i-- > 0;) {
      const xpack::encode_transform t = tr[msg[i]];
      const unsigned nb = (x + t.nbits_delta) >> 10;
      fields.push_back({x & ((1u << nb) - 1), nb});
      x = states[(x >> nb) + t.find_delta];
      ASSERT_GE(x, size);
      ASSERT_LT(x, 2 * size);
    }
    std::vector<xpack::decode_entry> table(1024);
    std::vector<uint16_t> counters = counts;
    ASSERT_TRUE(xpack::build_decode_table(table.data(), counters.data(), num_syms, order));
    uint32_t state = x - size;
    for (size_t i = 0; i < msg.size(); ++i) {
      const xpack::decode_entry e = table[state];
      ASSERT_EQ(msg[i], e.symbol) << "trial " << trial << " symbol " << i;
      const auto f = fields[fields.size() - 1 - i];
      ASSERT_EQ(f.second, e.nbits);
      state = e.base + f.first;
    }
    EXPECT_EQ(0u, state);
  }
}

bytes pack(xpack_compressor* c, const bytes& in, size_t room = 0) {
  bytes out(room ? room : in.size() + in.size() / 8 + 1000);
  out.resize(xpack_compress(c, in.data(), in.size(), out.data(), out.size()));
  return out;
}

bytes unpack(const bytes& stream, size_t n) {
  xpack_decompressor* d = xpack_alloc_decompressor();
  bytes out(n);
  const xpack_result r = xpack_decompress(d, stream.data(), stream.size(), out.data(), n, nullptr);
  xpack_free_decompressor(d);
  EXPECT_EQ(XPACK_SUCCESS, r);
  return out;
}

// The first fields of a block header.
struct header_info {
  bool final_block;
  uint32_t type;
  uint32_t size;
};

header_info read_header(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  header_info h;
  h.final_block = v & 1;
  h.type = (v >> 1) & 7;
  h.size = (v >> 4) & 1 ? 32768 : uint32_t((v >> 5) & 0xFFFFF);
  return h;
}

TEST(XpackCompressor, LevelsAndInputLimits) {
  EXPECT_EQ(nullptr, xpack_alloc_compressor(1000, 0));
  EXPECT_EQ(nullptr, xpack_alloc_compressor(1000, 10));
  xpack_compressor* c = xpack_alloc_compressor(1000, 1);
  ASSERT_NE(nullptr, c);
  const bytes text = fixtures::text(1001);
  bytes out(2000, 0xAB);
  EXPECT_EQ(0u, xpack_compress(c, text.data(), 99, out.data(), out.size()));
  EXPECT_EQ(bytes(2000, 0xAB), out);
  EXPECT_EQ(0u, xpack_compress(c, text.data(), 1001, out.data(), out.size()));
  EXPECT_EQ(bytes(2000, 0xAB), out);
  const size_t n = xpack_compress(c, text.data(), 100, out.data(), out.size());
  ASSERT_NE(0u, n);
  out.resize(n);
  EXPECT_EQ(bytes(text.begin(), text.begin() + 100), unpack(out, 100));
  xpack_free_compressor(c);
  xpack_free_compressor(nullptr);
  xpack_free_decompressor(nullptr);
}

TEST(XpackCompressor, RoundTripsAndRepeats) {
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    xpack_compressor* c = xpack_alloc_compressor(1 << 17, level);
    for (const bytes& in : {fixtures::text(1 << 17), fixtures::random_bytes(5000, 3), fixtures::periodic(70000, 7),
                            bytes(4096, 0)}) {
      const bytes a = pack(c, in);
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(in, unpack(a, in.size()));
      EXPECT_EQ(a, pack(c, in));  // each call starts afresh
    }
    xpack_free_compressor(c);
  }
}

// A greedy parse takes a 3-byte match only within 4,095 bytes. The filler
// is random bytes chosen so that no other 3 bytes repeat and no other
// position shares the 3-byte hash slot of "QRS" (which keeps one position).
bytes planted_three_byte_match(size_t distance) {
  for (uint32_t seed = 1;; ++seed) {
    bytes in = {'#', 'Q', 'R', 'S'};  // position 0 is never a candidate
    const bytes filler = fixtures::random_bytes(distance - 3, seed);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), {'Q', 'R', 'S', 'x', 'y', 'z', 'w', 'v'});
    std::vector<uint8_t> seen(1 << 24, 0);
    const uint32_t qrs = 'Q' | 'R' << 8 | 'S' << 16;
    const uint32_t slot = (qrs * 0x1E35A7BDu) >> 17;
    bool ok = true;
    for (size_t i = 0; ok && i + 3 <= in.size(); ++i) {
      const uint32_t w = in[i] | in[i + 1] << 8 | uint32_t(in[i + 2]) << 16;
      if (i == 1 + distance) continue;  // the planted copy
      ok = !seen[w] && (w == qrs || ((w * 0x1E35A7BDu) >> 17) != slot);
      seen[w] = 1;
    }
    if (ok) return in;
  }
}

TEST(XpackCompressor, ThreeByteMatchesReachNoFurtherThan4095) {
  for (size_t distance : {size_t(4095), size_t(4096)}) {
    SCOPED_TRACE(distance);
    const bytes in = planted_three_byte_match(distance);
    xpack_compressor* c = xpack_alloc_compressor(in.size(), 1);
    const bytes a = pack(c, in);
    EXPECT_EQ(in, unpack(a, in.size()));
    // The block's sequences: the match's, then the last one.
    EXPECT_EQ(distance == 4095 ? 2u : 1u, c->num_sequences);
    xpack_free_compressor(c);
  }
}

TEST(XpackCompressor, LongInputsAreCutIntoBlocks) {
  const bytes in = fixtures::cat(fixtures::text(400000), fixtures::random_bytes(300000, 5));
  xpack_compressor* c = xpack_alloc_compressor(in.size(), 4);
  const bytes a = pack(c, in);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(in, unpack(a, in.size()));
  const header_info first = read_header(a.data());
  EXPECT_FALSE(first.final_block);
  EXPECT_GE(first.size, 10000u);
  EXPECT_LE(first.size, 300000u + 1000u);
  xpack_free_compressor(c);
}

// With a maximum buffer above 1,048,575 bytes, a block could outgrow its
// 20-bit size field on one long repetition; matches are capped instead.
TEST(XpackCompressor, LongRepetitionsStayWithinTheBlockSizeField) {
  const size_t n = 3u << 20;
  bytes zeros(n, 0);
  bytes pattern(n);
  for (size_t i = 0; i < n; ++i) pattern[i] = uint8_t("abcdefg"[i % 7]);
  for (int level : {1, 9}) {
    SCOPED_TRACE(level);
    xpack_compressor* c = xpack_alloc_compressor(n, level);
    for (const bytes* in : {&zeros, &pattern}) {
      const bytes a = pack(c, *in);
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(*in, unpack(a, in->size()));
    }
    xpack_free_compressor(c);
  }
}

TEST(XpackCompressor, ShortOutputGivesZeroWithinTheSpace) {
  const bytes in = fixtures::random_bytes(10000, 9);
  xpack_compressor* c = xpack_alloc_compressor(in.size(), 6);
  for (size_t room : {size_t(0), size_t(8), size_t(60), size_t(5000), size_t(9999)}) {
    bytes out(room + 64, 0xCD);
    EXPECT_EQ(0u, xpack_compress(c, in.data(), in.size(), out.data(), room));
    for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(0xCD, out[i]) << room;
  }
  xpack_free_compressor(c);
}

}  // namespace
