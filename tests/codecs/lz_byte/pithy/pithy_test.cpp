// pithy stream layout, length splitting and the checking decoder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pithy.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes compress(const bytes& in, int level = 0) {
  bytes out(in.size() + in.size() / 6 + 32);
  size_t n = pithy_Compress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data()),
                            out.size(), level);
  out.resize(n);
  return out;
}

bool decompress(const bytes& s, bytes& out) {
  // The input sits at the end of its own block so that reads past it are caught.
  std::unique_ptr<uint8_t[]> in(new uint8_t[s.size()]);
  std::copy(s.begin(), s.end(), in.get());
  return pithy_Decompress(reinterpret_cast<const char*>(in.get()), s.size(), reinterpret_cast<char*>(out.data()),
                          out.size());
}

struct copy_piece {
  size_t length, offset;
};

// Walks the instructions after the header; returns the copies.
std::vector<copy_piece> copies(const bytes& s) {
  std::vector<copy_piece> out;
  size_t i = 0;
  while (s[i] & 0x80) ++i;
  ++i;
  while (i < s.size()) {
    uint8_t t = s[i++];
    if ((t & 3) == 0) {
      size_t len = (t >> 2) + 1;
      if ((t >> 2) >= 60) {
        int b = (t >> 2) - 59;
        len = 0;
        for (int k = 0; k < b; ++k) len |= size_t(s[i + k]) << (8 * k);
        len += 1;
        i += b;
      }
      i += len;
    } else if ((t & 3) == 1) {
      out.push_back({size_t(((t >> 2) & 7) + 4), size_t(t >> 5) << 8 | s[i]});
      i += 1;
    } else {
      int ob = t & 3;
      size_t off = s[i] | size_t(s[i + 1]) << 8 | (ob == 3 ? size_t(s[i + 2]) << 16 : 0);
      i += ob;
      size_t len = (t >> 2) + 1;
      if ((t >> 2) == 62) len = 63 + s[i++];
      if ((t >> 2) == 63) len = s[i] | size_t(s[i + 1]) << 8, i += 2;
      out.push_back({len, off});
    }
  }
  return out;
}

TEST(PithyFormat, HeaderIsAVarintOfTheLength) {
  bytes a = compress(bytes(127, 'x'));
  EXPECT_EQ(a[0], 127);
  bytes b = compress(fixtures::random_bytes(128));
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[1], 0x01);
}

TEST(PithyFormat, ShortInputsAreOneLiteralRunAndFourZeros) {
  for (size_t n = 1; n <= 14; ++n) {
    bytes in = fixtures::text(n);
    bytes s = compress(in);
    bytes expect = {uint8_t(n), uint8_t((n - 1) << 2)};
    expect.insert(expect.end(), in.begin(), in.end());
    expect.insert(expect.end(), 4, 0);
    EXPECT_EQ(s, expect) << n;
  }
}

TEST(PithyFormat, SixtyOneLiteralsUseTheOneByteLongTag) {
  bytes in = fixtures::random_bytes(61, 9);
  bytes s = compress(in);
  EXPECT_EQ(s[1], 240);
  EXPECT_EQ(s[2], 60);
}

TEST(PithyCompress, RefusesEmptyInputAndShortCapacity) {
  char out[64];
  EXPECT_EQ(pithy_Compress("", 0, out, sizeof out, 0), 0u);
  bytes in = fixtures::text(600);
  bytes dst(600 + 100 + 32);
  EXPECT_EQ(pithy_Compress(reinterpret_cast<const char*>(in.data()), 600, reinterpret_cast<char*>(dst.data()),
                           600 + 100 + 31, 0),
            0u);
  EXPECT_GT(pithy_Compress(reinterpret_cast<const char*>(in.data()), 600, reinterpret_cast<char*>(dst.data()),
                           dst.size(), 0),
            0u);
}

TEST(PithyCompress, LongMatchesAreSplitSoEveryLengthFitsItsField) {
  // A run of n zero bytes is one match of n - 1 at offset 1.
  for (size_t n : {65537, 65538, 65539, 65540, 200000}) {
    bytes in(n, 0);
    bytes s = compress(in, 5);
    size_t total = 0;
    for (const copy_piece& c : copies(s)) {
      EXPECT_GE(c.length, 4u);
      EXPECT_LE(c.length, 65535u);
      total += c.length;
    }
    EXPECT_EQ(total, n - 1) << n;
    bytes out(n);
    EXPECT_TRUE(decompress(s, out)) << n;
    EXPECT_EQ(out, in) << n;
  }
}

TEST(PithyDecompress, RejectsBadStreams) {
  const bytes text = fixtures::text(5000);
  const bytes good = compress(text);
  struct bad_case {
    const char* name;
    bytes stream;
    size_t capacity;
  };
  const bad_case cases[] = {
      {"declared length above the capacity", good, text.size() - 1},
      {"cut before the end", bytes(good.begin(), good.begin() + good.size() / 2), text.size()},
      {"header cut", bytes{0x80}, 10},
      {"fifth header byte above 15", bytes{0x80, 0x80, 0x80, 0x80, 0x10}, 1u << 20},
      {"offset before the start", bytes{8, 0x00, 'a', 0x01 | (3 << 2), 0x05, 0, 0, 0, 0}, 8},
      {"offset zero", bytes{8, 0x00, 'a', 0x01 | (3 << 2), 0x00, 0, 0, 0, 0}, 8},
      {"copy tag without its offset", bytes{8, 0x00, 'a', 0x02}, 8},
      {"three-byte offset cut", bytes{8, 0x00, 'a', 0x03, 0x01, 0x00}, 8},
      {"long literal length past the input", bytes{70, 0xF0, 69}, 70},
      {"length past the output", bytes{5, 0x00, 'a', 0x01 | (3 << 2), 0x01, 0, 0, 0, 0}, 5},
  };
  for (const bad_case& c : cases) {
    bytes out(c.capacity);
    EXPECT_FALSE(decompress(c.stream, out)) << c.name;
  }
  bytes out(text.size());
  EXPECT_TRUE(decompress(good, out));
  EXPECT_EQ(out, text);
}

TEST(PithyDecompress, TrailerAfterACompleteOutputIsHarmless) {
  // One literal 'a', a copy of 7 at offset 1, then four zero bytes.
  bytes s = {8, 0x00, 'a', 0x01 | (3 << 2), 0x01, 0, 0, 0, 0};
  bytes out(8);
  EXPECT_TRUE(decompress(s, out));
  EXPECT_EQ(out, bytes(8, 'a'));
}

}  // namespace
