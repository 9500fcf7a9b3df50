// yalz77 varint stream, match choice and the resumable decoder.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "support/fixtures.h"
#include "yalz77.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string compress(const bytes& in, size_t searchlen = 8) {
  lz77::compress_t c(searchlen, 65536);
  return c.feed(in.data(), in.data() + in.size());
}

// The pointer refers to the string's own storage, so s must outlive its use.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Yalz77, EmptyInputIsOneZeroByte) {
  std::string s = compress({});
  // The stream opens with the plain size as a varint. A size of 0 already completes it, so feed
  // returns true without seeing a token.
  EXPECT_EQ(s, std::string(1, '\0'));
  lz77::decompress_t d;
  EXPECT_TRUE(d.feed(u(s), u(s) + s.size()));
  EXPECT_TRUE(d.result.empty());
}

TEST(Yalz77, ShortInputsAreOneLiteralToken) {
  for (size_t n = 1; n <= 5; ++n) {
    bytes in = fixtures::text(n);
    // A literal token has its low bit set and the run length above it. Five bytes give 5, then (5
    // << 1) | 1 = 11, then the bytes themselves.
    std::string expect = {char(n), char((n << 1) | 1)};
    expect.append(in.begin(), in.end());
    EXPECT_EQ(compress(in), expect) << n;
  }
}

TEST(Yalz77, MatchTokenSizes) {
  // "abcde" + 2 other bytes + "abcde": a 5-byte match at distance 7.
  bytes in = {'a', 'b', 'c', 'd', 'e', 'x', 'y', 'a', 'b', 'c', 'd', 'e'};
  std::string s = compress(in);
  // A clear low bit marks a match. The three bits above it hold the length minus 4, here 1, and
  // the distance sits above those. 114 is below 128, so one varint byte is enough.
  EXPECT_EQ(uint8_t(s[s.size() - 1]), 114);  // ((7 << 3) | 1) << 1
  // Distance 8 needs two varint bytes.
  bytes in8 = {'a', 'b', 'c', 'd', 'e', 'x', 'y', 'z', 'a', 'b', 'c', 'd', 'e'};
  std::string s8 = compress(in8);
  EXPECT_EQ(s8.substr(s8.size() - 2), std::string({char(0x82), char(0x01)}));  // 130 = ((8 << 3) | 1) << 1
  // A 12-byte match: d << 4, then 12 - 4.
  bytes in12 = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', '-'};
  bytes tail(in12.begin(), in12.begin() + 12);
  in12.insert(in12.end(), tail.begin(), tail.end());
  std::string s12 = compress(in12);
  // The three length bits reach only 7, which is length 11. For 12 they stay zero and the length
  // minus 4 follows as its own varint. 208 needs two bytes: 0xD0, then 0x01.
  EXPECT_EQ(s12.substr(s12.size() - 3), std::string({char(0xD0), char(0x01), char(8)}));  // 13 << 4 = 208
}

TEST(Yalz77, FeedingInPiecesEqualsFeedingWhole) {
  bytes in = fixtures::text(5000);
  std::string s = compress(in);
  lz77::decompress_t whole;
  ASSERT_TRUE(whole.feed(u(s), u(s) + s.size()));
  for (size_t cut = 1; cut < s.size(); cut += 7) {
    lz77::decompress_t d;
    // A prefix must report false, and the same object then continues from where it stopped. The
    // step of 7 moves the cut through the stream, so pieces can end at many different points of a
    // token.
    EXPECT_FALSE(d.feed(u(s), u(s) + cut)) << cut;
    EXPECT_TRUE(d.feed(u(s) + cut, u(s) + s.size())) << cut;
    EXPECT_EQ(d.result, whole.result) << cut;
  }
  EXPECT_EQ(whole.result, std::string(in.begin(), in.end()));
}

TEST(Yalz77, BytesAfterTheStreamAreLeftOver) {
  std::string s = compress(fixtures::text(100)) + "tail";
  lz77::decompress_t d;
  // The size at the front tells the decoder where the stream ends, so the extra bytes are kept in
  // remaining instead of being read as tokens.
  EXPECT_TRUE(d.feed(u(s), u(s) + s.size()));
  EXPECT_EQ(d.remaining, "tail");
}

TEST(Yalz77, MalformedStreamsThrow) {
  const std::vector<std::string> bad = {
      std::string({char(4), char(6 << 1)}),                   // match at distance 0..: 12 = w 6 -> distance 0 len 10 > 4
      std::string({char(10), char(0x10), char(0x01)}),        // match distance 1 with nothing produced
      std::string({char(3), char((5 << 1) | 1), 'a', 'b', 'c', 'd', 'e'}),  // literal run past the size
      std::string({char(1)}) + std::string(10, char(0xFF)) + std::string(1, char(1)),  // varint past 64 bits
  };
  for (const std::string& s : bad) {
    lz77::decompress_t d;
    EXPECT_THROW(d.feed(u(s), u(s) + s.size()), std::runtime_error);
  }
}

TEST(Yalz77Adapter, HeaderAboveTheCapacityAndBadStreamsGiveZero) {
  std::string s = compress(fixtures::text(1000));
  bytes out(1000);
  // The stream announces 1000 bytes, so 999 is refused and 1000 is just enough.
  EXPECT_EQ(quindle_yalz77_decompress(u(s), s.size(), out.data(), 999, 1, 0, nullptr), 0);
  EXPECT_EQ(quindle_yalz77_decompress(u(s), s.size(), out.data(), 1000, 1, 0, nullptr), 1000);
  std::string bad = {char(10), char(0x10), char(0x01)};
  // The same stream makes decompress_t throw; the adapter must turn that into 0. The capacity of
  // 10 equals the announced size, so it is not the cause.
  EXPECT_EQ(quindle_yalz77_decompress(u(bad), bad.size(), out.data(), 10, 1, 0, nullptr), 0);
  EXPECT_EQ(quindle_yalz77_decompress(u(s), 0, out.data(), 1000, 1, 0, nullptr), 0);
}

}  // namespace
