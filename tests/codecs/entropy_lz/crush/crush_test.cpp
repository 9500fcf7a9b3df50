// crush: a worked stream, the parser's token choices read back by a small
// reader of the bit format (distance and length boundaries, the 3-byte
// distance limit, the 566 cap, the level-2 lazy check), and the decoders'
// failures on cut, overlong and backward streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crush.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fixtures::cat;

// One item as a reader of the format sees it.
struct item {
  bool match;
  size_t pos;          // output position where it starts
  uint8_t literal;     // literals
  unsigned len, dist;  // matches
  unsigned len_zeros;  // zero bits before the length prefix's 1 (5: none)
  unsigned len_field;  // the length code's field value
  unsigned dist_class;
};

// Reads items until the input's bytes are covered; every match must agree
// with the input at its distance.
std::vector<item> parse(const bytes& s, const bytes& in) {
  const size_t n = in.size();
  size_t bitpos = 0;
  auto bits = [&](unsigned k) {
    unsigned v = 0;
    for (unsigned i = 0; i < k; ++i, ++bitpos) v |= unsigned(s.at(bitpos / 8) >> (bitpos % 8) & 1) << i;
    return v;
  };
  static const unsigned kField[6] = {2, 2, 2, 3, 5, 9}, kBase[6] = {3, 7, 11, 15, 23, 55};
  std::vector<item> items;
  size_t out = 0;
  while (out < n) {
    item it{};
    it.pos = out;
    if (bits(1) == 0) {
      it.literal = uint8_t(bits(8));
      out += 1;
    } else {
      it.match = true;
      while (it.len_zeros < 5 && bits(1) == 0) ++it.len_zeros;
      it.len_field = bits(kField[it.len_zeros]);
      it.len = kBase[it.len_zeros] + it.len_field;
      it.dist_class = bits(4);
      const unsigned o = it.dist_class == 0 ? bits(6) : (1u << (it.dist_class + 5)) + bits(it.dist_class + 5);
      it.dist = o + 1;
      EXPECT_TRUE(fixtures::match_agrees(in, out, it.len, it.dist))
          << "match at " << out << ", length " << it.len << ", distance " << it.dist;
      out += it.len;
    }
    items.push_back(it);
  }
  EXPECT_EQ(n, out) << "the last match passes the end";
  EXPECT_EQ((bitpos + 7) / 8, s.size()) << "stream length";
  return items;
}

bytes pack(const bytes& in, int level) {
  bytes out((9 * in.size() + 7) / 8);
  const int n = crush::compress(level, const_cast<uint8_t*>(in.data()), int(in.size()), out.data());
  EXPECT_GT(n, 0);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

// Decodes through both forms and checks they agree with the input.
void expect_round_trip(const bytes& in, int level) {
  const bytes s = pack(in, level);
  bytes out(in.size());
  ASSERT_EQ(int(in.size()), crush::decompress_bounded(s.data(), s.size(), out.data(), int(out.size())));
  EXPECT_EQ(in, out);
  bytes copy = s;
  bytes out2(in.size());
  ASSERT_EQ(int(in.size()), crush::decompress(copy.data(), out2.data(), int(out2.size())));
  EXPECT_EQ(in, out2);
}

const item* item_at(const std::vector<item>& items, size_t pos) {
  for (const item& it : items)
    if (it.pos == pos) return &it;
  return nullptr;
}

TEST(Crush, TenEqualBytesAtEveryLevel) {
  const bytes in(10, 'a');
  for (int level = 0; level <= 2; ++level) {
    EXPECT_EQ(bytes({0xC2, 0x2A, 0x00}), pack(in, level)) << level;
    expect_round_trip(in, level);
  }
}

TEST(Crush, EmptyInputAndInvalidLevelWriteNothing) {
  bytes out(16, 0x77);
  uint8_t x = 1;
  EXPECT_EQ(0, crush::compress(0, &x, 0, out.data()));
  for (int level : {-1, 3})
    EXPECT_EQ(0, crush::compress(level, &x, 1, out.data())) << level;
  EXPECT_EQ(bytes(16, 0x77), out);
}

// A run of 600 equal bytes: a literal, the longest match (566: the 9-bit
// field at 511), then the remaining 33.
TEST(Crush, LongRunIsCappedAt566) {
  const bytes in(600, 'z');
  for (int level = 0; level <= 2; ++level) {
    const auto items = parse(pack(in, level), in);
    ASSERT_EQ(3u, items.size()) << level;
    EXPECT_FALSE(items[0].match);
    EXPECT_EQ(566u, items[1].len);
    EXPECT_EQ(5u, items[1].len_zeros);
    EXPECT_EQ(511u, items[1].len_field);
    EXPECT_EQ(1u, items[1].dist);
    EXPECT_EQ(33u, items[2].len);
    expect_round_trip(in, level);
  }
}

// Length and distance codes at the edges of their classes.
TEST(Crush, CodeBoundaries) {
  struct boundary {
    const char* name;
    size_t len, gap;  // a random block of len bytes, repeated gap bytes later
    unsigned dist_class, len_zeros, len_field;
  };
  const boundary cases[] = {
      {"distance 64, class 0", 20, 64, 0, 3, 5},
      {"distance 65, class 1", 20, 65, 1, 3, 5},
      {"length 55, 9-bit field", 55, 100, 1, 5, 0},
      {"length 54, 5-bit field", 54, 100, 1, 4, 31},
  };
  for (const boundary& b : cases) {
    SCOPED_TRACE(b.name);
    const bytes block = fixtures::random_bytes(b.len, 31);
    const bytes gap = fixtures::random_bytes(b.gap - b.len, 32);
    const bytes in = cat(cat(cat(block, gap), block), bytes{0x00, 0x11});
    for (int level = 0; level <= 2; ++level) {
      const auto items = parse(pack(in, level), in);
      const item* m = item_at(items, b.gap);
      ASSERT_NE(nullptr, m) << level;
      ASSERT_TRUE(m->match) << level;
      EXPECT_EQ(b.len, m->len);
      EXPECT_EQ(b.gap, m->dist);
      EXPECT_EQ(b.dist_class, m->dist_class);
      EXPECT_EQ(b.len_zeros, m->len_zeros);
      EXPECT_EQ(b.len_field, m->len_field);
      expect_round_trip(in, level);
    }
  }
}

// Levels 0 and 1 write a 3-byte match 65,536 bytes back, but not one
// 65,537 bytes back: that byte is a literal.
TEST(Crush, ThreeByteMatchDistanceLimit) {
  for (size_t dist : {size_t(65536), size_t(65537)}) {
    SCOPED_TRACE(dist);
    const bytes key = {'#', '%', '&'};
    bytes filler = fixtures::random_bytes(dist - 3, 41);
    // The key appears nowhere else, and the bytes after each copy differ.
    for (size_t i = 0; i < filler.size(); ++i)
      if (filler[i] == '#') filler[i] = '$';
    const bytes in = cat(cat(cat(cat(key, filler), key), bytes{'!'}), fixtures::random_bytes(20, 42));
    for (int level = 0; level <= 1; ++level) {
      const auto items = parse(pack(in, level), in);
      const item* at = item_at(items, dist);
      ASSERT_NE(nullptr, at) << level;
      if (dist == 65536) {
        ASSERT_TRUE(at->match) << level;
        EXPECT_EQ(3u, at->len);
        EXPECT_EQ(dist, at->dist);
      } else {
        EXPECT_FALSE(at->match) << level;
        EXPECT_EQ('#', at->literal);
      }
      expect_round_trip(in, level);
    }
  }
}

// At p a 3-byte match; at p + 1 a 9-byte one that is nearer. Levels 0 and 1
// take the short match; level 2 writes a literal first, then the long match.
TEST(Crush, LazyCheckOnlyAtLevel2) {
  const bytes head = {'a', 'b', 'c', 'X'};
  const bytes near = {'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'Y'};
  const bytes probe = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'Z'};
  const bytes in = cat(cat(cat(cat(cat(head, fixtures::random_bytes(100, 51)), near),
                               fixtures::random_bytes(100, 52)),
                           probe),
                       fixtures::random_bytes(30, 53));
  const size_t p = head.size() + 100 + near.size() + 100;
  for (int level = 0; level <= 2; ++level) {
    const auto items = parse(pack(in, level), in);
    const item* at = item_at(items, p);
    ASSERT_NE(nullptr, at) << level;
    if (level < 2) {
      ASSERT_TRUE(at->match) << level;
      EXPECT_EQ(3u, at->len);
    } else {
      EXPECT_FALSE(at->match);
      const item* next = item_at(items, p + 1);
      ASSERT_NE(nullptr, next);
      ASSERT_TRUE(next->match);
      EXPECT_EQ(9u, next->len);
    }
    expect_round_trip(in, level);
  }
}

// Longer inputs of every kind come back through both decoders.
TEST(Crush, RoundTripsMixedInputs) {
  const std::vector<bytes> inputs = {fixtures::text(200000), fixtures::random_bytes(3000, 61),
                                     fixtures::sample_prefix("kppkn.gtb", 100000), fixtures::periodic(5000, 3),
                                     bytes(1, 'q'), bytes{1, 2}, bytes{1, 2, 3}};
  for (const bytes& in : inputs)
    for (int level = 0; level <= 2; ++level) {
      SCOPED_TRACE(std::to_string(in.size()) + " bytes, level " + std::to_string(level));
      expect_round_trip(in, level);
    }
}

// Matches beyond the end of the input are never taken: the last bytes repeat
// an earlier block, cut one byte short, at every length up to 8.
TEST(Crush, MatchesStopAtTheInputsEnd) {
  const bytes block = fixtures::random_bytes(8, 71);
  for (size_t keep = 1; keep <= 8; ++keep) {
    const bytes in = cat(cat(block, fixtures::random_bytes(30, 72)), bytes(block.begin(), block.begin() + keep));
    for (int level = 0; level <= 2; ++level) {
      SCOPED_TRACE(std::to_string(keep) + " kept, level " + std::to_string(level));
      parse(pack(in, level), in);
      expect_round_trip(in, level);
    }
  }
}

// The bounded decoder: a stream whose last match passes the expected size, a
// stream cut short, a match before the output start and a size below 1 give
// 0 with a "File corrupted: " message, and nothing is written past the size.
TEST(CrushDecoder, CorruptStreams) {
  struct corrupt {
    const char* name;
    bytes stream;
    int size;
    std::string message;
  };
  const corrupt cases[] = {
      {"match passes the size", {0xC2, 0x2A, 0x00}, 9, "File corrupted: "},
      {"cut after the literal", {0xC2}, 10, "File corrupted: "},
      {"empty stream", {}, 1, "File corrupted: "},
      // A match (length 3, distance 1) as the first item.
      {"distance before the start", {0x03, 0x00}, 5, "File corrupted: s=-1 p=0 outsize=5\n"},
      {"size 0", {0xC2, 0x2A, 0x00}, 0, "File corrupted: size=0\n"},
  };
  constexpr size_t kCanary = 32;
  for (const corrupt& c : cases) {
    SCOPED_TRACE(c.name);
    bytes out(size_t(std::max(c.size, 0)) + kCanary, 0xA5);
    testing::internal::CaptureStderr();
    const int n = crush::decompress_bounded(c.stream.data(), c.stream.size(), out.data(), c.size);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, n);
    EXPECT_EQ(0u, err.rfind(c.message, 0)) << err;
    for (size_t i = size_t(std::max(c.size, 0)); i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "wrote at " << i;
  }
}

// The three-argument form keeps the output bound too.
TEST(CrushDecoder, UnboundedFormStopsAtTheSize) {
  bytes stream = {0xC2, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  bytes out(9 + 32, 0xA5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, crush::decompress(stream.data(), out.data(), 9));
  EXPECT_EQ(0u, testing::internal::GetCapturedStderr().rfind("File corrupted: ", 0));
  for (size_t i = 9; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  bytes none(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, crush::decompress(stream.data(), none.data(), 0));
  EXPECT_EQ("File corrupted: size=0\n", testing::internal::GetCapturedStderr());
}

}  // namespace
