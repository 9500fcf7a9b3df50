// pithy stream layout, length splitting and the checking decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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
  size_t at;  // output position
};

// Walks the instructions after the header; returns the copies.
std::vector<copy_piece> copies(const bytes& s) {
  std::vector<copy_piece> out;
  size_t i = 0, pos = 0;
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
      pos += len;
    } else if ((t & 3) == 1) {
      out.push_back({size_t(((t >> 2) & 7) + 4), size_t(t >> 5) << 8 | s[i], pos});
      pos += out.back().length;
      i += 1;
    } else {
      int ob = t & 3;
      size_t off = s[i] | size_t(s[i + 1]) << 8 | (ob == 3 ? size_t(s[i + 2]) << 16 : 0);
      i += ob;
      size_t len = (t >> 2) + 1;
      if ((t >> 2) == 62) len = 63 + s[i++];
      if ((t >> 2) == 63) len = s[i] | size_t(s[i + 1]) << 8, i += 2;
      out.push_back({len, off, pos});
      pos += len;
    }
  }
  return out;
}

// Writes instructions in every form the format allows (including forms the
// compressor never picks) and keeps the bytes they decode to, copying byte
// by byte so that overlapping copies repeat their pattern.
class stream_builder {
 public:
  // A short tag when `length_bytes` is 0 and the run allows it, else a long
  // tag with at least `length_bytes` length bytes.
  void literal(const bytes& b, int length_bytes = 0) {
    size_t n = b.size() - 1;
    if (length_bytes == 0 && n < 60) {
      body_.push_back(uint8_t(n << 2));
    } else {
      length_bytes = std::max(length_bytes, n < 0x100 ? 1 : n < 0x10000 ? 2 : 3);
      body_.push_back(uint8_t((59 + length_bytes) << 2));
      for (int i = 0; i < length_bytes; ++i) body_.push_back(uint8_t(n >> (8 * i)));
    }
    body_.insert(body_.end(), b.begin(), b.end());
    expect_.insert(expect_.end(), b.begin(), b.end());
  }
  // kind 1: length 4 to 11, offset below 2,048. kind 2 or 3: `extended` 0 is
  // the short form (length 1 to 62), 1 the one-byte form (63 to 318), 2 the
  // 16-bit form.
  void copy(int kind, size_t offset, size_t length, int extended = 0) {
    if (kind == 1) {
      body_.push_back(uint8_t(1 | (length - 4) << 2 | (offset >> 8) << 5));
      body_.push_back(uint8_t(offset));
    } else {
      body_.push_back(uint8_t(kind | (extended == 0 ? (length - 1) << 2 : extended == 1 ? 250 : 254)));
      for (int i = 0; i < kind; ++i) body_.push_back(uint8_t(offset >> (8 * i)));
      if (extended == 1) body_.push_back(uint8_t(length - 63));
      if (extended == 2) {
        body_.push_back(uint8_t(length));
        body_.push_back(uint8_t(length >> 8));
      }
    }
    for (size_t i = 0; i < length && offset >= 1 && offset <= expect_.size(); ++i)
      expect_.push_back(expect_[expect_.size() - offset]);
  }
  size_t produced() const { return expect_.size(); }
  const bytes& expected() const { return expect_; }
  // Header for `declared` bytes (default: what the instructions produce),
  // the instructions, the four zero bytes of the trailer.
  bytes stream(size_t declared = SIZE_MAX) const {
    size_t v = declared == SIZE_MAX ? expect_.size() : declared;
    bytes s;
    do {
      s.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v);
    s.insert(s.end(), body_.begin(), body_.end());
    s.insert(s.end(), 4, 0);
    return s;
  }
  size_t body_end() const { return stream().size() - 4; }

 private:
  bytes body_, expect_;
};

// A valid stream of `count` random instructions: literals of every length
// form, copies of every kind and length form, many with offsets below 16.
stream_builder random_stream(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
  stream_builder b;
  for (size_t i = 0; i < count; ++i) {
    const size_t roll = pick(0, 99);
    if (b.produced() == 0 || roll < 35) {
      const size_t r = pick(0, 9);
      const size_t n = r < 7 ? pick(1, 16) : r < 9 ? pick(17, 60) : pick(61, 400);
      b.literal(fixtures::random_bytes(n, uint32_t(seed * 1000 + i)), r == 9 ? int(pick(0, 3)) : 0);
      continue;
    }
    const size_t offset = roll < 60 ? pick(1, std::min<size_t>(15, b.produced())) : pick(1, b.produced());
    const size_t r = pick(0, 9);
    if (r < 3 && offset < 2048) {
      b.copy(1, offset, pick(4, 11));
    } else {
      const int kind = offset > 0xFFFF || r == 9 ? 3 : 2;
      const int extended = r < 7 ? 0 : r < 9 ? 1 : 2;
      const size_t length = extended == 0 ? pick(1, 62) : extended == 1 ? pick(63, 318) : pick(1, 3000);
      b.copy(kind, offset, length, extended);
    }
  }
  return b;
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

// Every copy the compressor writes repeats the input's bytes at its offset.
TEST(PithyCompress, EveryCopyAgreesWithTheInput) {
  const bytes in = fixtures::cat(fixtures::cat(fixtures::text(60000), fixtures::sample_prefix("kppkn.gtb", 40000)),
                                 fixtures::cat(fixtures::periodic(5000, 7), fixtures::random_bytes(5000, 9)));
  for (int level = 0; level <= 9; ++level) {
    size_t n = 0;
    for (const copy_piece& c : copies(compress(in, level))) {
      ASSERT_TRUE(fixtures::match_agrees(in, c.at, c.length, c.offset)) << "level " << level << " at " << c.at;
      ++n;
    }
    EXPECT_GT(n, 1000u) << level;
  }
}

TEST(PithyCompress, LongMatchesAreSplitSoEveryLengthFitsItsField) {
  // A run of n zero bytes is one match of n - 1 at offset 1.
  for (size_t n : {65537, 65538, 65539, 65540, 200000}) {
    bytes in(n, 0);
    bytes s = compress(in, 5);
    size_t total = 0;
    for (const copy_piece& c : copies(s)) {
      EXPECT_TRUE(fixtures::match_agrees(in, c.at, c.length, c.offset)) << c.at;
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

TEST(PithyDecompress, EveryInstructionFormDecodesLikeAByteCopy) {
  // Short streams run on the careful path only, long ones mostly on the fast
  // path and end on the careful one; overlapping copies of every short offset
  // meet both.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const stream_builder b = random_stream(seed % 10 == 0 ? 2000 : seed * 3, seed);
    bytes out(b.produced());
    ASSERT_TRUE(decompress(b.stream(), out)) << seed;
    ASSERT_EQ(out, b.expected()) << seed;
  }
}

TEST(PithyDecompress, WideMovesStayInsideBothBuffersNearTheirEnds) {
  // The longest reads and writes of the tags below 240 (a 60-byte literal, a
  // 60-byte copy with a short offset; longer ones have tags of 240 and up) at
  // every distance from both buffer ends; both buffers are exact heap blocks.
  struct widest {
    const char* name;
    int kind;  // 0: literal
    size_t offset, length;
  };
  const widest cases[] = {
      {"60-byte literal", 0, 0, 60},     {"16-byte literal", 0, 0, 16},     {"copy at offset 1", 2, 1, 60},
      {"copy at offset 3", 2, 3, 60},    {"copy at offset 15", 2, 15, 60},  {"copy at offset 16", 2, 16, 60},
      {"kind 1 copy at offset 3", 1, 3, 11}, {"62-byte copy at offset 3", 3, 3, 62},
  };
  for (const widest& c : cases)
    for (size_t after = 0; after <= 100; ++after) {
      stream_builder b;
      for (int i = 0; i < 10; ++i) b.literal(fixtures::random_bytes(16, uint32_t(i + 1)));
      if (c.kind == 0) {
        b.literal(fixtures::random_bytes(c.length, 77));
      } else {
        b.copy(c.kind, c.offset, c.length);
      }
      for (size_t i = 0; i < after; ++i) b.literal(bytes{uint8_t(i)});
      // No trailer puts the input's end close; a long run of zero bytes after
      // the instructions (ignored once the output is complete) only the output's.
      for (size_t trailer : {0, 200}) {
        bytes s = b.stream();
        s.resize(s.size() - 4 + trailer);
        bytes out(b.produced());
        ASSERT_TRUE(decompress(s, out)) << c.name << " " << after << " " << trailer;
        ASSERT_EQ(out, b.expected()) << c.name << " " << after << " " << trailer;
      }
    }
}

TEST(PithyDecompress, CutStreamsFailWithoutReadingPastTheInput) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const stream_builder b = random_stream(300, seed);
    const bytes s = b.stream();
    for (size_t cut = b.body_end() - 1; cut > 0; cut -= std::min<size_t>(cut, 1 + cut / 16)) {
      bytes out(b.produced());
      EXPECT_FALSE(decompress(bytes(s.begin(), s.begin() + cut), out)) << seed << " " << cut;
    }
  }
}

TEST(PithyDecompress, RejectsBadCopiesDeepInsideALongStream) {
  // 400 literal bytes before the copy and 400 after it keep it away from both
  // buffer ends, where the decoder checks the least.
  struct bad_copy {
    const char* name;
    int kind;
    size_t offset;  // added to the 400 bytes produced before the copy
    bool valid;
  };
  const bad_copy cases[] = {
      {"kind 1 offset zero", 1, 0 - size_t(400), false},
      {"kind 2 offset zero", 2, 0 - size_t(400), false},
      {"kind 3 offset zero", 3, 0 - size_t(400), false},
      {"kind 1 offset one past the output", 1, 1, false},
      {"kind 2 offset one past the output", 2, 1, false},
      {"kind 3 offset far past the output", 3, 0xFFFFFF - 400, false},
      {"offset reaching the first byte", 2, 0, true},
  };
  for (const bad_copy& c : cases) {
    stream_builder b;
    for (int i = 0; i < 25; ++i) b.literal(fixtures::random_bytes(16, uint32_t(i + 1)));
    const size_t offset = b.produced() + c.offset;
    b.copy(c.kind, offset, 8);
    const size_t copied = c.valid ? 8 : 0;
    for (int i = 0; i < 25; ++i) b.literal(fixtures::random_bytes(16, uint32_t(i + 100)));
    bytes out(b.produced() + 8 - copied);
    const bytes s = b.stream(out.size());
    EXPECT_EQ(decompress(s, out), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(out, b.expected()) << c.name;
    }
  }
}

TEST(PithyDecompress, ExtendedLengthMustFitTheOutput) {
  // A 16-bit copy length one past the declared length, deep in the stream.
  stream_builder b;
  for (int i = 0; i < 25; ++i) b.literal(fixtures::random_bytes(16, uint32_t(i + 1)));
  b.copy(2, 16, 1000, 2);
  for (int i = 0; i < 25; ++i) b.literal(fixtures::random_bytes(16, uint32_t(i + 100)));
  bytes fits(b.produced());
  EXPECT_TRUE(decompress(b.stream(), fits));
  stream_builder zero;
  for (int i = 0; i < 25; ++i) zero.literal(fixtures::random_bytes(16, uint32_t(i + 1)));
  zero.copy(2, 16, 0, 2);  // a zero length stops decoding
  for (int i = 0; i < 25; ++i) zero.literal(fixtures::random_bytes(16, uint32_t(i + 100)));
  bytes out(zero.produced());
  EXPECT_FALSE(decompress(zero.stream(), out));
}

TEST(PithyDecompress, TrailerAfterACompleteOutputIsHarmless) {
  // One literal 'a', a copy of 7 at offset 1, then four zero bytes.
  bytes s = {8, 0x00, 'a', 0x01 | (3 << 2), 0x01, 0, 0, 0, 0};
  bytes out(8);
  EXPECT_TRUE(decompress(s, out));
  EXPECT_EQ(out, bytes(8, 'a'));
}

}  // namespace
