// BloscLZ: the per-level give-up rules, the flag's table rule, worked
// streams in the FastLZ level-2 layout, and the decoder's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blosclz.h"
#include "fastlz.h"
#include "codecs/lz_byte/fastlz/fastlz_stream.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

using fixtures::cat;

// Compresses into maxout bytes followed by canaries; returns the result and
// the stream it wrote.
int compress(int level, const bytes& in, int maxout, bytes* stream = nullptr, int flag = 1) {
  bytes out(size_t(maxout) + 32, 0xA5);
  const int n = blosclz_compress(level, in.data(), int(in.size()), out.data(), maxout, flag);
  for (size_t i = size_t(maxout); i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "wrote past maxout";
  EXPECT_GE(n, 0);
  EXPECT_LE(n, maxout);
  if (stream) *stream = bytes(out.begin(), out.begin() + (n > 0 ? n : 0));
  return n;
}

bytes unpack(const bytes& packed, size_t n) {
  bytes out(n);
  EXPECT_EQ(int(n), blosclz_decompress(packed.data(), int(packed.size()), out.data(), int(n)));
  return out;
}

TEST(Blosclz, LevelZeroAndLevelsOutsideTheTableGiveZero) {
  const bytes in(1000, 'a');
  for (int level : {0, -1, 10, 100}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(0, compress(level, in, 2000));
  }
}

TEST(Blosclz, SmallOutputsAndInputsGiveZero) {
  const bytes zeros(1000, 0);
  EXPECT_EQ(0, compress(9, zeros, 65));
  bytes stream;
  EXPECT_GT(compress(9, zeros, 66, &stream), 0);
  EXPECT_EQ(zeros, unpack(stream, zeros.size()));
  EXPECT_EQ(0, compress(9, bytes(3, 0), 1000));
}

// 100 zeros code as 10 bytes: two literals, 95 bytes at distance 1, three
// literals. Level 1 allows 10 bytes but wants room for two more before each
// literal, so it gives up; level 2 allows 20.
TEST(Blosclz, OutputShareOfTheLevel) {
  const bytes zeros(100, 0);
  EXPECT_EQ(0, compress(1, zeros, 1000));
  bytes stream;
  ASSERT_EQ(10, compress(2, zeros, 1000, &stream));
  EXPECT_EQ((bytes{0x21, 0, 0, 0xE0, 86, 0, 2, 0, 0, 0}), stream);
  EXPECT_EQ(zeros, unpack(stream, zeros.size()));
}

TEST(Blosclz, OutputAsLongAsTheInputAtLevelsEightAndNine) {
  // 25 literals and a 4-byte run in every 29 bytes: the output is about
  // 28/29 of the input.
  bytes in;
  for (int i = 0; i < 20; ++i) in = cat(in, cat(fixtures::random_bytes(24, uint32_t(i)), bytes(5, 'z')));
  bytes stream;
  const int n8 = compress(8, in, int(in.size()) * 2, &stream);
  ASSERT_GT(n8, 0);
  EXPECT_GT(size_t(n8), in.size() * 95 / 100);  // beyond what level 7 allows
  EXPECT_EQ(0, compress(7, in, int(in.size()) * 2));
  EXPECT_EQ(in, unpack(stream, in.size()));
  EXPECT_EQ(0, compress(8, in, n8 - 1));  // and maxout still bounds it
}

TEST(Blosclz, FullLiteralRunsAllowedInARow) {
  // Level 1 allows none: 32 literals (the opening two count) end it.
  bytes early = cat(fixtures::random_bytes(40, 1), bytes(2000, 0));
  EXPECT_EQ(0, compress(1, early, 4000));
  // 64 full runs, then compressible bytes: level 9 allows 64, level 8 only 32.
  const bytes r64 = cat(fixtures::random_bytes(2048, 2), bytes(3000, 0));
  bytes stream;
  EXPECT_GT(compress(9, r64, 10000, &stream), 0);
  EXPECT_EQ(r64, unpack(stream, r64.size()));
  EXPECT_EQ(0, compress(8, r64, 10000));
  // The 65th full run ends level 9 too.
  EXPECT_EQ(0, compress(9, cat(fixtures::random_bytes(2080, 3), bytes(3000, 0)), 10000));
}

// With the flag, a slot takes a new position only at a distance that is a
// multiple of 32. "ABCDEFGH" at 5 and at 40: without the flag the first is
// entered and found 35 bytes back; with it, it is never entered.
TEST(Blosclz, FlagEntersOnlyDistancesThatAreMultiplesOf32) {
  const bytes p = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  bytes in = cat(cat(bytes{'Q', 'R', 'S', 'T', 'U'}, p), bytes(27, 0));
  in = cat(cat(in, p), bytes(40, 0));
  ASSERT_EQ(40u, in.size() - 48);
  bytes with_flag, without_flag;
  ASSERT_GT(compress(9, in, 1000, &with_flag, 1), 0);
  ASSERT_GT(compress(9, in, 1000, &without_flag, 0), 0);
  EXPECT_FALSE(fastlz_test::has_match_at(fastlz_test::parse(with_flag, 2), 35));
  EXPECT_TRUE(fastlz_test::has_match_at(fastlz_test::parse(without_flag, 2), 35));
  EXPECT_EQ(in, unpack(with_flag, in.size()));
  EXPECT_EQ(in, unpack(without_flag, in.size()));
}

// Unlike FastLZ level 2, three agreeing bytes are enough at far distances.
TEST(Blosclz, ShortMatchesAtFarDistances) {
  const bytes p = {'Q', 'W', 'E', 'x', 'y'};
  bytes in = cat(p, bytes(9000 - p.size(), 0));
  in = cat(cat(in, bytes{'Q', 'W', 'E', '1', '2'}), bytes(20, '.'));
  bytes stream;
  ASSERT_GT(compress(9, in, 20000, &stream, 0), 0);
  const auto items = fastlz_test::parse(stream, 2);
  ASSERT_TRUE(fastlz_test::has_match_at(items, 9000));
  for (const auto& it : items) {
    if (it.match && it.distance == 9000) {
      EXPECT_TRUE(it.far_form);
    }
  }
  EXPECT_EQ(in, unpack(stream, in.size()));
}

TEST(Blosclz, StreamsAreFastlzLevel2) {
  const bytes in = fixtures::text(60000);
  bytes stream;
  ASSERT_GT(compress(9, in, 70000, &stream), 0);
  EXPECT_EQ(1, stream[0] >> 5);
  bytes out(in.size());
  EXPECT_EQ(int(in.size()), fastlz_decompress(stream.data(), int(stream.size()), out.data(), int(out.size())));
  EXPECT_EQ(in, out);
}

TEST(Blosclz, DecoderIgnoresTheLevelBits) {
  bytes stream;
  const bytes zeros(100, 0);
  ASSERT_GT(compress(2, zeros, 1000, &stream), 0);
  for (uint8_t bits : {0, 2, 7}) {
    SCOPED_TRACE(int(bits));
    bytes s = stream;
    s[0] = uint8_t((s[0] & 31) | bits << 5);
    EXPECT_EQ(zeros, unpack(s, zeros.size()));
  }
}

struct corruption {
  std::string name;
  bytes stream;
  size_t maxout;
};

TEST(Blosclz, DecoderFailures) {
  const bytes good = {0x21, 0, 0, 0xE0, 86, 0, 2, 0, 0, 0};  // 100 zeros
  const std::vector<corruption> table = {
      {"empty", {}, 100},
      {"cut_by_one_byte", bytes(good.begin(), good.end() - 1), 100},
      {"output_one_byte_short", good, 99},
      {"cut_before_extension", {0x20, 'a', 0xE0}, 100},
      {"cut_inside_extension", {0x20, 'a', 0xE0, 255, 255}, 100},
      {"cut_before_distance", {0x20, 'a', 0x40}, 100},
      {"cut_before_far_bytes", {0x20, 'a', 0x3F, 255}, 100},
      {"cut_inside_far_bytes", {0x20, 'a', 0x3F, 255, 1}, 100},
      {"distance_before_start", {0x20, 'a', 0x20, 0x01}, 100},
  };
  for (const corruption& c : table) {
    SCOPED_TRACE(c.name);
    bytes out(c.maxout + 16, 0xA5);
    EXPECT_EQ(0, blosclz_decompress(c.stream.data(), int(c.stream.size()), out.data(), int(c.maxout)));
    for (size_t i = c.maxout; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  }
}

}  // namespace
