// Yappy coding tables, stream layout and match choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "support/fixtures.h"
#include "yappy.h"

namespace {

using bytes = std::vector<uint8_t>;

// Checks the byte codec by round trips, by parsing its compressed output and by decoding a
// hand-built stream. The suite fills the shared code tables once before the first test, because
// items() and the table checks read them directly. compress() feeds items(), which splits a stream
// into literal runs and matches so that tests can assert on the encoder's choices. decompress()
// closes the loop by comparing output sizes and returning the bytes.
class Yappy : public testing::Test {
 protected:
  static void SetUpTestSuite() { YappyFillTables(); }

  static bytes compress(const bytes& in, int level = 10) {
    // Literal runs cost one extra byte per 32 input bytes, which in.size() / 32 covers; the 64
    // spare bytes take the rounding and leave slack at the end.
    bytes out(in.size() + in.size() / 32 + 64);
    return bytes(out.begin(), out.begin() + (YappyCompress(in.data(), out.data(), int64_t(in.size()), level) - out.data()));
  }
  static bytes decompress(bytes s, size_t n) {
    size_t len = s.size();
    // Both buffers get 16 bytes beyond the real data as room for the decoder's 16-byte moves. The
    // end passed to the decoder still excludes the padding.
    s.resize(len + 16);
    bytes out(n + 16);
    uint8_t* end = YappyUnCompress(s.data(), s.data() + len, out.data());
    EXPECT_EQ(size_t(end - out.data()), n);
    out.resize(n);
    return out;
  }

  struct item {
    bool match;
    size_t length, distance;
  };
  static std::vector<item> items(const bytes& s) {
    std::vector<item> out;
    for (size_t i = 0; i < s.size();) {
      uint8_t c = s[i];
      if (c < 32) {
        out.push_back({false, size_t(c) + 1, 0});
        // Skips the count byte and its c + 1 literals: c = 31 stands for 32 literals and advances
        // 33 bytes.
        i += c + 2;
      } else {
        // The table entry holds the length in its low byte and the distance's high byte above it;
        // the stream's second byte is the distance's low byte. High byte 1 and low byte 44 give
        // 256 + 44 = 300.
        out.push_back({true, size_t(yappy_infos[c] & 0xFF), size_t(yappy_infos[c] >> 8 & 0xFF) << 8 | s[i + 1]});
        i += 2;
      }
    }
    return out;
  }
};

// Lengths per distance high byte, as the format defines them.
std::set<int> span(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; ++i) s.insert(i);
  return s;
}
// Takes the set by value, so the scattered longer lengths are added to a copy of the contiguous
// run.
std::set<int> with(std::set<int> s, std::initializer_list<int> more) {
  s.insert(more);
  return s;
}

TEST_F(Yappy, GeneratedTablesGiveTheLengthsOfEveryDistanceClass) {
  const std::map<int, std::set<int>> expected = {
      {0, span(4, 32)},
      {1, with(span(4, 21), {23, 24, 25, 26, 28, 29, 31})},
      {2, with(span(4, 18), {20, 21, 23, 25, 27, 29, 32})},
      {3, with(span(4, 13), {15, 16, 18, 19, 21, 24, 26, 29})},
      {4, with(span(4, 13), {15, 16, 18, 21, 24, 27, 31})},
      {5, with(span(4, 12), {14, 16, 18, 21, 25, 29})},
      {6, with(span(4, 10), {12, 14, 16, 19, 23, 27})},
      {7, with(span(4, 10), {12, 15, 18, 21, 26})},
      {8, with(span(4, 7), {9, 10, 12, 15, 18, 23, 29})},
      {9, with(span(4, 8), {10, 12, 15, 18, 24, 31})},
      {10, with(span(4, 7), {9, 11, 14, 18, 23, 31})},
      {11, with(span(4, 6), {8, 10, 12, 16, 21, 29})},
      {12, with(span(4, 8), {11, 14, 19, 26})},
      {13, with(span(4, 7), {9, 12, 16, 23})},
      {14, with(span(4, 7), {10, 13, 18, 27})},
      {15, with(span(4, 6), {8, 10, 15, 21})},
  };
  std::map<int, std::set<int>> got;
  // The shift is not masked here, so a stray bit above the two used bytes would show up as an
  // unexpected key.
  for (int c = 32; c < 256; ++c) got[int(yappy_infos[c] >> 8)].insert(int(yappy_infos[c] & 0xFF));
  EXPECT_EQ(got, expected);
  for (int c = 0; c < 32; ++c) EXPECT_EQ(yappy_infos[c], 0u);
  // maps: the longest length not above the row's, in the row's column.
  for (int len = 4; len <= 32; ++len)
    for (int j = 0; j < 16; ++j) {
      int code = yappy_maps[len - 4][j];
      int l = int(yappy_infos[code] & 0xFF);
      EXPECT_EQ(int(yappy_infos[code] >> 8), j);
      EXPECT_LE(l, len);
      // No length of the class may lie between the chosen one and the row's. For len 22 in column
      // 1 the code must give 21, as that class has no 22.
      for (int k = l + 1; k <= len; ++k) EXPECT_FALSE(expected.at(j).count(k)) << len << " " << j;
    }
}

TEST_F(Yappy, DecoderGivesEveryCodeAndRunLengthLikeAByteCopy) {
  // A 5,000-byte literal start makes every distance reachable; then every
  // match code 32 to 255 (short distances for column 0, so that the 16-byte
  // moves overlap their output), each followed by a literal run whose count
  // byte takes every value 0 to 31 in turn.
  const bytes start = fixtures::random_bytes(5000, 11);
  bytes s, expect;
  // Appends the same bytes to the stream, in runs of at most 32 behind a count byte, and to the
  // expected output.
  auto literals = [&](const bytes& b) {
    for (size_t i = 0; i < b.size(); i += 32) {
      const size_t n = std::min<size_t>(32, b.size() - i);
      s.push_back(uint8_t(n - 1));
      s.insert(s.end(), b.begin() + i, b.begin() + i + n);
      expect.insert(expect.end(), b.begin() + i, b.begin() + i + n);
    }
  };
  literals(start);
  for (int c = 32; c < 256; ++c) {
    const size_t length = yappy_infos[c] & 0xFF, high = yappy_infos[c] >> 8 & 0xFF;
    // In column 0 the distance is the length plus 0 to 6, so it never falls below the length.
    // Elsewhere the low byte is the code itself, and the largest distance is 15 * 256 + 255 =
    // 4095, within the 5,000-byte start.
    const size_t low = high == 0 ? length + c % 7 : size_t(c);
    const size_t distance = high << 8 | low;
    s.push_back(uint8_t(c));
    s.push_back(uint8_t(low));
    // Copies one byte at a time from the growing output, as the plain reference for the decoder's
    // wider moves.
    for (size_t i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
    literals(fixtures::random_bytes(c % 32 + 1, uint32_t(c)));
  }
  EXPECT_EQ(decompress(s, expect.size()), expect);
}

TEST_F(Yappy, EmptyInputGivesNoBytes) { EXPECT_TRUE(compress({}).empty()); }

TEST_F(Yappy, LiteralRunsHoldAtMostThirtyTwoBytes) {
  bytes in = fixtures::random_bytes(33, 4);
  bytes s = compress(in);
  // A full run takes 1 + 32 bytes and the last byte 1 + 1, so the second count byte sits at index
  // 33.
  ASSERT_EQ(s.size(), 35u);
  EXPECT_EQ(s[0], 31);
  EXPECT_EQ(s[33], 0);
  EXPECT_EQ(decompress(s, 33), in);
}

TEST_F(Yappy, MatchesNeverExceedTheirDistance) {
  bytes in(40, 'z');
  std::vector<item> it = items(compress(in));
  ASSERT_GE(it.size(), 2u);
  EXPECT_FALSE(it[0].match);
  // The shortest match is 4 bytes and may not exceed its distance, so the first one can start only
  // after four literals.
  EXPECT_EQ(it[0].length, 4u);
  size_t total = 4;
  for (size_t i = 1; i < it.size(); ++i) {
    EXPECT_TRUE(it[i].match);
    EXPECT_LE(it[i].length, it[i].distance);
    total += it[i].length;
  }
  EXPECT_EQ(total, 40u);
}

TEST_F(Yappy, LengthIsTheLongestOfItsDistanceClass) {
  // 22 bytes agree at distance 300 (class 1 has 21 but not 22).
  bytes in = fixtures::random_bytes(300, 5);
  bytes tail(in.begin(), in.begin() + 22);
  in.insert(in.end(), tail.begin(), tail.end());
  // Flipping every bit of the byte after the copy guarantees that the agreement stops at exactly
  // 22 bytes.
  in.push_back(uint8_t(in[22] ^ 0xFF));
  bool found = false;
  for (const item& i : items(compress(in)))
    if (i.match) {
      EXPECT_EQ(i.length, 21u);
      EXPECT_EQ(i.distance, 300u);
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST_F(Yappy, DistanceOf4095IsNeverUsed) {
  bytes in = fixtures::random_bytes(4095 + 40, 6);
  // Plants a 32-byte repeat at distance 4095, so a search that accepted this distance would have a
  // match to report.
  std::copy(in.begin(), in.begin() + 32, in.begin() + 4095);
  for (const item& i : items(compress(in, 99))) EXPECT_FALSE(i.match);
}

TEST_F(Yappy, NegativeLevelWritesLiteralsOnly) {
  bytes in(1000, 'q');
  for (const item& i : items(compress(in, -1))) EXPECT_FALSE(i.match);
}

TEST_F(Yappy, LevelBoundsTheChainSearch) {
  // Two candidates: the nearer agrees for 4 bytes, the farther for 32.
  bytes in = fixtures::random_bytes(400, 8);
  std::copy(in.begin() + 100, in.begin() + 132, in.begin() + 150);
  in[150 + 4] ^= 0x55;
  // Copies from 100 again, not from the altered block at 150, so position 300 agrees for 32 bytes
  // at distance 200 but only 4 at distance 150. Both distances are in class 0, which has length
  // 32.
  std::copy(in.begin() + 100, in.begin() + 132, in.begin() + 300);
  auto longest = [&](int level) {
    size_t best = 0;
    for (const item& i : items(compress(in, level)))
      if (i.match) best = std::max(best, i.length);
    return best;
  };
  // The bound is 32 rather than 4 because the 27 bytes after the altered one still repeat and can
  // form a longer match of their own.
  EXPECT_LT(longest(0), 32u);
  EXPECT_EQ(longest(5), 32u);
}

TEST_F(Yappy, NoMatchReachesBeforeTheInput) {
  // The bytes just before the input equal its first bytes: an empty chain
  // head must not be taken for a position there.
  bytes buf = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  bytes in(buf.begin() + 4, buf.end());
  bytes out(in.size() + 64);
  // The input starts inside buf, so the four bytes before it are readable and a wrong match at
  // distance 4 would show up as the first item.
  uint8_t* end = YappyCompress(buf.data() + 4, out.data(), int64_t(in.size()), 99);
  bytes s(out.data(), end);
  EXPECT_FALSE(items(s)[0].match);
  EXPECT_EQ(decompress(s, in.size()), in);
}

}  // namespace
