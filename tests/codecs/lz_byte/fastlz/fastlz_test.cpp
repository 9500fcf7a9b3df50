// FastLZ: worked streams of both levels, the distance and length limits of
// the compressor, its last-three-literals rule, and the decoder's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fastlz.h"
#include "codecs/lz_byte/fastlz/fastlz_stream.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fastlz_test::parse;

using fixtures::cat;

// Compresses into a buffer of exactly the worst-case size plus canaries.
bytes pack(int level, const bytes& in) {
  // The compressor is given no output capacity, so the 32 bytes of 0xA5 after the bound are what
  // reveals an overrun.
  const size_t bound = fastlz_compress_bound(in.size());
  bytes out(bound + 32, 0xA5);
  int n = fastlz_compress_level(level, in.data(), int(in.size()), out.data());
  for (size_t i = bound; i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "wrote past the bound";
  EXPECT_GE(n, 0);
  EXPECT_LE(size_t(n), bound);
  out.resize(size_t(n));
  return out;
}

// Gives the decoder exactly n bytes of room and expects it to fill them, so a stream that decodes
// short fails as well as one that is refused.
bytes unpack(const bytes& packed, size_t n) {
  bytes out(n);
  EXPECT_EQ(int(n), fastlz_decompress(packed.data(), int(packed.size()), out.data(), int(n)));
  return out;
}

TEST(Fastlz, TinyInputsAreOneLiteralRun) {
  for (int level : {1, 2})
    for (size_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(n));
      const bytes in(n, 'z');
      // A literal run is headed by its count minus 1, so three bytes give 2, 'z', 'z', 'z'. With
      // the top three bits 0 the decoder reads it as level 1, and one expected stream serves both
      // levels.
      bytes expect = {uint8_t(n - 1)};  // no level-2 marker at these sizes
      expect.insert(expect.end(), in.begin(), in.end());
      EXPECT_EQ(expect, pack(level, in));
      EXPECT_EQ(in, unpack(expect, n));
    }
}

TEST(Fastlz, EmptyInputAndOtherLevels) {
  uint8_t in[8] = {}, out[16] = {};
  // Zero is the result for empty input and for an unknown level alike, so a caller cannot tell the
  // two apart by it.
  EXPECT_EQ(0, fastlz_compress_level(1, in, 0, out));
  EXPECT_EQ(0, fastlz_compress_level(3, in, 8, out));
  EXPECT_EQ(0, fastlz_compress_level(0, in, 8, out));
  EXPECT_EQ(0, fastlz_decompress(in, 0, out, 16));
}

// A stream worked out by hand, checked in both directions: the packer must produce it, and the
// decoder is fed this copy rather than the packer's output.
struct worked {
  std::string name;
  int level;
  bytes input;
  bytes stream;
};

TEST(Fastlz, WorkedStreams) {
  const std::vector<worked> table = {
      // Level 1 finds the run at distance 2 (table entries start at the
      // input start) and splits its 595 bytes into 262 + 262 + 71; the last
      // three bytes stay literals.
      {"level1_split", 1, bytes(600, 'a'),
       {1, 'a', 'a', 0xE0, 253, 1, 0xE0, 253, 1, 0xE0, 62, 1, 2, 'a', 'a', 'a'}},
      // Level 2: the run test takes distance 1 and chains the length (586 =
      // 255 + 255 + 76); bit 5 of the first byte marks the level.
      {"level2_run", 2, bytes(600, 'a'), {0x21, 'a', 'a', 0xE0, 255, 255, 76, 0, 2, 'a', 'a', 'a'}},
  };
  for (const worked& w : table) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.stream, pack(w.level, w.input));
    EXPECT_EQ(w.input, unpack(w.stream, w.input.size()));
  }
}

// The pieces of a long level-1 match: 262 bytes each, then 3 to 264.
TEST(Fastlz, Level1MatchesAreSplit) {
  // Splitting starts only above 264, so the remainder never drops below the 3-byte minimum: 265
  // becomes 262 + 3 and 266 becomes 262 + 4.
  for (size_t run : {266, 267, 530, 1000}) {
    SCOPED_TRACE(run);
    const bytes in = cat(cat(bytes{'x', 'y'}, bytes(run, 'a')), bytes{'1', '2', '3'});
    const bytes packed = pack(1, in);
    EXPECT_TRUE(fastlz_test::matches_agree(parse(packed, 1), in));
    for (const auto& it : parse(packed, 1)) {
      if (!it.match) continue;
      EXPECT_GE(it.length, 3u);
      // One extra length byte is the most level 1 has, which caps a match at 7 + 255 + 2 = 264.
      EXPECT_LE(it.length, 264u);
    }
    EXPECT_EQ(in, unpack(packed, in.size()));
  }
}

TEST(Fastlz, LastThreeBytesAreAlwaysLiterals) {
  for (int level : {1, 2})
    for (const bytes& in : {bytes(100, 0), fixtures::periodic(500, 3), fixtures::text(3000)}) {
      const auto items = parse(pack(level, in), level);
      // This also checks that the item lengths add up to the input size, so the last item examined
      // below really ends the input.
      EXPECT_TRUE(fastlz_test::matches_agree(items, in)) << level;
      ASSERT_FALSE(items.back().match);
      EXPECT_GE(items.back().length, 3u);
    }
}

// A pattern P, zeros (found by the run test, which leaves the table alone),
// P again at `distance`, then a tail: whether P is matched there.
bytes far_case(size_t distance, size_t agreeing) {
  // The distance must be at least these 8 bytes, or the count of zeros below would wrap.
  const bytes p = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I'};
  bytes second = p;
  // Digits never equal the letters of P, so the repeat stops after exactly `agreeing` bytes: with
  // 3 the second copy is QWE34567. With all 8 agreeing, the zero after P against the 't' of the
  // tail ends it.
  for (size_t i = agreeing; i < second.size(); ++i) second[i] = uint8_t('0' + i);
  bytes in = cat(p, bytes(distance - p.size(), 0));
  return cat(cat(in, second), bytes{'t', 'a', 'i', 'l', '-', 'e', 'n', 'd', 'i', 'n', 'g', '.', '!', '?'});
}

TEST(Fastlz, Level2DistanceLimits) {
  struct limit_case {
    size_t distance, agreeing;
    bool matched, far_form;
  };
  // The short form holds distance - 1 in 5 + 8 bits. For 8,191 that is 31 and 254; for 8,192 it
  // would be 31 and 255, the mark of the far form, which adds two distance bytes. From 8,191 on, a
  // match needs five bytes. The last two rows lie on either side of the longest distance the
  // compressor takes.
  const limit_case table[] = {
      {8190, 3, true, false},  {8191, 4, false, false}, {8191, 5, true, false},
      {8192, 5, true, true},   {73724, 8, true, true},  {73725, 8, false, false},
  };
  for (const limit_case& c : table) {
    SCOPED_TRACE(std::to_string(c.distance) + "/" + std::to_string(c.agreeing));
    const bytes in = far_case(c.distance, c.agreeing);
    const bytes packed = pack(2, in);
    const auto items = parse(packed, 2);
    EXPECT_TRUE(fastlz_test::matches_agree(items, in));
    EXPECT_EQ(c.matched, fastlz_test::has_match_at(items, c.distance));
    for (const auto& it : items) {
      if (it.match && it.distance == c.distance) {
        // The form is checked only on matches at the planted distance; the runs of zeros give
        // matches of their own at other distances.
        EXPECT_EQ(c.far_form, it.far_form);
      }
    }
    EXPECT_EQ(in, unpack(packed, in.size()));
  }
  // Level 1 reaches no further than 8,191.
  EXPECT_TRUE(fastlz_test::has_match_at(parse(pack(1, far_case(8191, 8)), 1), 8191));
  // Even with all 8 bytes agreeing, one step further is refused, so here distance decides and not
  // length.
  EXPECT_FALSE(fastlz_test::has_match_at(parse(pack(1, far_case(8192, 8)), 1), 8192));
}

struct corruption {
  std::string name;
  bytes stream;
  size_t maxout;
};

TEST(Fastlz, DecoderFailures) {
  const bytes l1 = {1, 'a', 'a', 0xE0, 253, 1, 0xE0, 253, 1, 0xE0, 62, 1, 2, 'a', 'a', 'a'};  // 600 x 'a'
  const bytes l2 = {0x21, 'a', 'a', 0xE0, 255, 255, 76, 0, 2, 'a', 'a', 'a'};
  // The first byte carries the level minus 1 in its top three bits, so 0x40 claims level 3 and
  // 0xE0 level 8. In distance_before_start the copy reaches back 2 bytes with only one written;
  // its far counterpart reaches back 8,192.
  const std::vector<corruption> table = {
      {"level1_cut_by_one_byte", bytes(l1.begin(), l1.end() - 1), 600},
      {"level2_cut_by_one_byte", bytes(l2.begin(), l2.end() - 1), 600},
      {"level1_output_one_byte_short", l1, 599},
      {"level2_output_one_byte_short", l2, 599},
      {"level1_cut_before_length_byte", {0x00, 'a', 0xE0}, 600},
      {"level2_cut_inside_length_chain", {0x20, 'a', 0xE0, 255}, 600},
      {"level2_cut_before_distance_byte", {0x20, 'a', 0xE0, 3}, 600},
      {"level2_cut_inside_far_distance", {0x20, 'a', 0x3F, 255, 0}, 600},
      {"distance_before_start", {0x00, 'a', 0x20, 0x01}, 600},
      {"far_distance_before_start", {0x20, 'a', 0x3F, 255, 0, 0}, 600},
      {"literal_run_beyond_input", {0x05, 'a', 'b'}, 600},
      {"literal_run_beyond_output", {0x05, 'a', 'b', 'c', 'd', 'e', 'f'}, 5},
      {"level_3", {0x40, 'a'}, 600},
      {"level_8", {0xE0, 'a'}, 600},
  };
  for (const corruption& c : table) {
    SCOPED_TRACE(c.name);
    // The decoder is told of maxout bytes only. The 16 after them must stay untouched even when it
    // fails midway; what it leaves before them is not checked.
    bytes out(c.maxout + 16, 0xA5);
    EXPECT_EQ(0, fastlz_decompress(c.stream.data(), int(c.stream.size()), out.data(), int(c.maxout)));
    for (size_t i = c.maxout; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  }
}

TEST(Fastlz, ShortDistancesRepeatTheirPattern) {
  for (int level : {1, 2})
    for (size_t period : {1, 2, 3, 5, 7, 8, 13, 16, 17, 40}) {
      SCOPED_TRACE(period);
      const bytes in = fixtures::periodic(3000, period);
      EXPECT_EQ(in, unpack(pack(level, in), in.size()));
    }
}

TEST(Fastlz, AutomaticLevelFollowsTheLength) {
  const bytes small = fixtures::text(1000), large = fixtures::text(70000);
  // Sized for the larger input and used for both. Only the first byte matters below: its top three
  // bits are 0 for level 1 and 1 for level 2.
  bytes out(fastlz_compress_bound(large.size()));
  ASSERT_GT(fastlz_compress(small.data(), int(small.size()), out.data()), 0);
  EXPECT_EQ(0, out[0] >> 5);
  ASSERT_GT(fastlz_compress(large.data(), int(large.size()), out.data()), 0);
  EXPECT_EQ(1, out[0] >> 5);
}

}  // namespace
