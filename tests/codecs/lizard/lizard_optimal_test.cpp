// Lizard optimal parsers (levels 18, 19, 26 to 29, 39, 46 to 49): the
// LZ4-style price, what their frames carry, their strength against the
// faster levels, round trips one-shot and with a dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lizard.h"
#include "lizard_context.h"
#include "lizard_optimal.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

const char* chars(const bytes& b) { return reinterpret_cast<const char*>(b.data()); }
char* chars(bytes& b) { return reinterpret_cast<char*>(b.data()); }

constexpr int kOptimalLevels[] = {18, 19, 26, 27, 28, 29, 39, 46, 47, 48, 49};
// Price expected for a sequence the format cannot hold: the rows below get it for offset 7 and for
// a match of 3, so the shortest offset is 8 and the shortest match 4.
constexpr uint64_t kUnreachable = 0x10000000;

// Returns the frame after decoding it and comparing the result with the input, so each test that
// calls this for a size or a token check also tests a round trip.
bytes pack(const bytes& in, int level) {
  bytes out(size_t(Lizard_compressBound(int(in.size()))) + 64);
  const int n = Lizard_compress(chars(in), chars(out), int(in.size()), int(out.size()), level);
  EXPECT_GT(n, 0) << level;
  // A failed call leaves an empty frame here; without the clamp a negative result would turn into
  // a huge size.
  out.resize(size_t(std::max(n, 0)));
  bytes back(in.size());
  EXPECT_EQ(int(in.size()), Lizard_decompress_safe(chars(out), chars(back), int(out.size()), int(back.size())))
      << level;
  EXPECT_EQ(in, back) << level;
  return out;
}

// The streams of a frame's sequence blocks (plain streams only; the levels
// below 30 never code them).
struct block_streams {
  // Raw stream bytes, with offsets still in little-endian form. In frames of the LZ4-style levels
  // the offsets sit among the literals instead.
  bytes offsets16, offsets24, tokens, literals;
};

std::vector<block_streams> walk(const bytes& frame) {
  std::vector<block_streams> blocks;
  // Byte 0 belongs to the frame, not to a block.
  size_t p = 1;
  auto u24 = [&](size_t at) { return size_t(frame[at]) | size_t(frame[at + 1]) << 8 | size_t(frame[at + 2]) << 16; };
  // Reads a 3-byte length and that many bytes, then moves p past both. The order of the calls
  // below therefore decides which stream is which.
  auto stream = [&]() {
    const size_t n = u24(p);
    bytes s(frame.begin() + std::ptrdiff_t(p + 3), frame.begin() + std::ptrdiff_t(p + 3 + n));
    p += 3 + n;
    return s;
  };
  while (p < frame.size()) {
    const uint8_t flag = frame[p++];
    if (flag == 0x80) {
      // A stored block is a length and raw bytes. It adds no entry, so the block counts in the
      // tests cover sequence blocks only.
      p += 3 + u24(p);
      continue;
    }
    EXPECT_EQ(0, flag) << "Huffman-coded streams are not walked";
    block_streams b;
    stream();  // lengths
    b.offsets16 = stream();
    b.offsets24 = stream();
    b.tokens = stream();
    b.literals = stream();
    blocks.push_back(b);
  }
  return blocks;
}

// Prices are in bits. The row {15, 8, 19} adds 15 x 8 for literals, 8 for their extension byte, 16
// for the offset, 8 for the match extension and 8 for the token: 160.
TEST(LizardOptimal, LZ4StylePrice) {
  auto c = std::unique_ptr<Lizard_compressState, int (*)(Lizard_compressState*)>(Lizard_createStream(18),
                                                                                  Lizard_freeStream);
  ASSERT_NE(nullptr, c);
  struct {
    uint64_t L;
    uint32_t offset;
    uint64_t M;
    uint64_t price;
  } const fixed[] = {
      {0, 0, 0, 8},
      {0, 8, 4, 24},
      {15, 8, 19, 160},
      {0, 7, 4, kUnreachable},
      {0, 8, 3, kUnreachable},
      {268, 8, 4, 268 * 8 + 8 + 16 + 8},        // 253 in the 1-byte extension
      {269, 8, 4, 269 * 8 + 24 + 16 + 8},       // 254 needs 3 bytes
      {0, 65535, 65554, 16 + 24 + 8},           // 65,535 fits 3 bytes
      {0, 65535, 65555, 16 + 32 + 8},           // 65,536 needs 4
  };
  for (const auto& r : fixed)
    EXPECT_EQ(r.price, Lizard_sequencePriceLZ4(c.get(), r.L, r.offset, r.M)) << r.L << " " << r.offset << " " << r.M;

  // Level 39 prices tokens by their counts, and a match token 2 bits more;
  // literals stay 8 bits each.
  c.reset(Lizard_createStream(39));
  ASSERT_NE(nullptr, c);
  // A count of 2 has its high bit at 1, so with the total's log at 9 such a token costs 9 - 1 = 8.
  for (auto& n : c->tokenCounts) n = 2;
  c->tokenCounts[0x0F] = 14;  // hb(15) = 3
  c->tokenTotalLog2 = 9;
  EXPECT_EQ(8u, Lizard_sequencePriceLZ4(c.get(), 0, 0, 0));
  EXPECT_EQ(16u + 2 + 8, Lizard_sequencePriceLZ4(c.get(), 0, 8, 4));
  // Literals only, so no 2-bit surcharge: 120 for the literals, 8 for an extension of 0, and 9 - 3
  // = 6 for token 0x0F.
  EXPECT_EQ(15u * 8 + 8 + 6, Lizard_sequencePriceLZ4(c.get(), 15, 0, 0));
  EXPECT_EQ(kUnreachable, Lizard_sequencePriceLZ4(c.get(), 1, 8, 2));
}

// Every distance matches in such a run, but those below 8 cannot be coded, so the first offset has
// to be exactly 8.
TEST(LizardOptimal, RunOfOneByteMatchesAtOffsetEight) {
  const bytes run(1000, 'a');
  for (int level : {18, 19}) {
    // LZ4-style: the first token's literals, then the first offset.
    const std::vector<block_streams> blocks = walk(pack(run, level));
    ASSERT_EQ(1u, blocks.size()) << level;
    const block_streams& b = blocks[0];
    ASSERT_FALSE(b.tokens.empty()) << level;
    const size_t lit = b.tokens[0] & 15;
    // Below 15 there is no extension byte ahead of the literals, so the offset starts right at
    // index lit.
    ASSERT_LT(lit, 15u) << level;
    EXPECT_EQ(8, b.literals[lit] | b.literals[lit + 1] << 8) << level;
  }
  for (int level : {26, 29}) {
    const std::vector<block_streams> blocks = walk(pack(run, level));
    ASSERT_EQ(1u, blocks.size()) << level;
    ASSERT_GE(blocks[0].offsets16.size(), 2u) << level;
    EXPECT_EQ(8, blocks[0].offsets16[0] | blocks[0].offsets16[1] << 8) << level;
    EXPECT_TRUE(blocks[0].offsets24.empty()) << level;
  }
}

TEST(LizardOptimal, ShortRepeatMatchesInText) {
  const bytes text = fixtures::sample_prefix("alice29.txt", 40000);
  for (int level : {26, 27, 28, 29}) {
    int short_repeats = 0;
    for (const block_streams& b : walk(pack(text, level)))
      for (uint8_t t : b.tokens) {
        // Bits 3 to 6 hold the match length and 0x80 marks a repeat: token 0x90 is a repeat match
        // of 2.
        const int len = (t >> 3) & 15;
        short_repeats += t >= 32 && (t & 0x80) && len >= 1 && len <= 3;
      }
    EXPECT_GT(short_repeats, 0) << level;
  }
  // The LZ4-style levels write no repeat steps: every match carries an
  // offset of at least 8.
  for (int level : {18, 19}) {
    for (const block_streams& b : walk(pack(text, level))) {
      // Position in the literal stream, which holds for each sequence the literal extension, the
      // literals, the offset and the match extension. One wrong step would misread all later
      // offsets.
      size_t p = 0;
      for (size_t s = 0; s < b.tokens.size(); ++s) {
        size_t lit = b.tokens[s] & 15;
        if (lit == 15) {
          const uint8_t e = b.literals[p++];
          // Only the one-byte extension is handled here, for runs of up to 15 + 253 = 268
          // literals.
          ASSERT_LT(e, 254);
          lit += e;
        }
        p += lit;
        const int offset = b.literals[p] | b.literals[p + 1] << 8;
        EXPECT_GE(offset, 8);
        p += 2;
        if ((b.tokens[s] >> 4) == 15) {
          const uint8_t e = b.literals[p++];
          // The marker byte is already consumed; 254 is followed by 2 length bytes and 255 by 3.
          // The length itself is not needed, only its size.
          if (e == 254) p += 2;
          if (e == 255) p += 3;
        }
      }
    }
  }
}

// Each pair stays within one token format, so the sizes differ by the parser's choices and not by
// the layout.
TEST(LizardOptimal, StrongerThanTheFasterLevels) {
  const bytes text = fixtures::sample("alice29.txt");
  const struct {
    int fast, optimal;
  } pairs[] = {{17, 19}, {25, 29}, {45, 49}};
  for (const auto& p : pairs)
    EXPECT_LT(pack(text, p.optimal).size(), pack(text, p.fast).size()) << p.optimal << " vs " << p.fast;
}

TEST(LizardOptimal, RoundTripsAtEveryLevel) {
  std::vector<std::pair<std::string, bytes>> inputs = {
      {"text", fixtures::text(60000)},
      {"run", bytes(5000, 'z')},
      {"random", fixtures::random_bytes(20000, 7)},
  };
  bytes periods;
  // Periods below 8 can match only at a multiple of the period that reaches 8: period 3 first
  // matches at distance 9.
  for (int period = 1; period <= 12; ++period)
    for (int i = 0; i < 600; ++i) periods.push_back(uint8_t('a' + i % period));
  inputs.push_back({"periods", periods});
  for (int level : kOptimalLevels) {
    for (const auto& [name, in] : inputs) {
      SCOPED_TRACE(name);
      pack(in, level);
    }
    // Starts at 0: even an empty input must give a frame of at least one byte that decodes to
    // nothing.
    for (size_t n = 0; n <= 48; n += 3) pack(fixtures::text(n), level);
  }
  // Two blocks, the second matching far into the first; a run longer than
  // the 4,096 positions of one parse.
  bytes two = fixtures::text(100000);
  two.insert(two.end(), two.begin(), two.begin() + 80000);
  bytes long_run = fixtures::text(3000);
  long_run.insert(long_run.end(), 20000, 'q');
  for (int level : {19, 29, 39, 46, 49}) {
    pack(two, level);
    pack(long_run, level);
  }
}

TEST(LizardOptimal, SameInputSameFrame) {
  const bytes text = fixtures::text(150000);
  for (int level : {18, 29, 39, 46, 49}) EXPECT_EQ(pack(text, level), pack(text, level)) << level;
}

// The first half reaches the context either through Lizard_loadDict or by being compressed; both
// ways must let the second half refer back to it.
TEST(LizardOptimal, DictionaryStreaming) {
  const bytes text = fixtures::text(80000);
  const size_t half = text.size() / 2;
  const bytes second(text.begin() + std::ptrdiff_t(half), text.end());
  for (int level : {19, 29, 39, 46, 49}) {
    for (bool load : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (load ? " loadDict" : " continue"));
      Lizard_compressState* c = Lizard_createStream(level);
      ASSERT_NE(nullptr, c);
      bytes f1(half + 1024), f2(half + 1024);
      if (load) {
        ASSERT_EQ(int(half), Lizard_loadDict(c, chars(text), int(half)));
      } else {
        ASSERT_GT(Lizard_compress_continue(c, chars(text), chars(f1), int(half), int(f1.size())), 1);
      }
      const bytes copy = second;  // a buffer of its own: the first half becomes a dictionary segment
      const int n2 = Lizard_compress_continue(c, chars(copy), chars(f2), int(half), int(f2.size()));
      // Freed before the assertions that follow, since a failing one leaves the function at once.
      Lizard_freeStream(c);
      ASSERT_GT(n2, 1);
      // The second half packed alone is the yardstick: a smaller result shows that matches into
      // the first half were used.
      EXPECT_LT(size_t(n2), pack(second, level).size());
      bytes out(half);
      // The decoder keeps no state between calls here, so the first half is handed over as the
      // dictionary, in the load case and the continue case alike.
      EXPECT_EQ(int(half), Lizard_decompress_safe_usingDict(chars(f2), chars(out), n2, int(half), chars(text), int(half)));
      EXPECT_EQ(second, out);
    }
  }
}

}  // namespace
