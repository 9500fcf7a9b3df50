// shrinker: worked streams, the fields of the sequence layout, the size rules
// of the compressor (it writes nothing at or beyond its input size), and the
// decoder's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shrinker.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

// One sequence as a reader of the layout sees it.
struct sequence {
  size_t literals, match, offset;
  bool long_offset;
};

std::vector<sequence> parse(const bytes& s) {
  std::vector<sequence> seqs;
  size_t i = 0;
  auto extension = [&](size_t& v) {
    uint8_t b;
    do {
      b = s.at(i++);
      v += b;
    } while (b == 255);
  };
  for (;;) {
    const uint8_t token = s.at(i++);
    sequence q{size_t(token >> 5), size_t(token & 15) + 4, 0, (token & 0x10) != 0};
    if (q.literals == 7) extension(q.literals);
    if (q.match == 19) extension(q.match);
    q.offset = s.at(i++);
    if (q.long_offset) q.offset |= size_t(s.at(i++)) << 8;
    i += q.literals;
    seqs.push_back(q);
    if (q.long_offset && q.offset == 0xFFFF) break;
  }
  EXPECT_EQ(s.size(), i);
  return seqs;
}

bytes cat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes pack(const bytes& in) {
  bytes out(in.size(), 0);
  int n = shrinker_compress(in.data(), out.data(), int(in.size()));
  EXPECT_GT(n, 0);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

bytes unpack(const bytes& packed, size_t n) {
  bytes out(n);
  EXPECT_EQ(int(n), shrinker_decompress(packed.data(), int(packed.size()), out.data(), int(n)));
  return out;
}

TEST(Shrinker, SixtyFourEqualBytesGiveEighteen) {
  const bytes in(64, 'a');
  // One literal and 53 bytes at distance 1 (field 15, extension 34), then
  // the end sequence: 10 literals (field 7, extension 3) behind offset 0xFFFF.
  const bytes expect = cat({0x2F, 34, 0x00, 'a', 0xF7, 3, 0xFF, 0xFF}, bytes(10, 'a'));
  EXPECT_EQ(expect, pack(in));
  EXPECT_EQ(in, unpack(expect, in.size()));
}

TEST(Shrinker, SizesOutsideTheRangeOrNoGainGiveMinusOne) {
  bytes out(64);
  const bytes in31(31, 'a');
  EXPECT_EQ(-1, shrinker_compress(in31.data(), out.data(), 31));
  bytes distinct(32);
  for (size_t i = 0; i < 32; ++i) distinct[i] = uint8_t(i * 5);
  EXPECT_EQ(-1, shrinker_compress(distinct.data(), out.data(), 32));
  EXPECT_EQ(-1, shrinker_compress(in31.data(), out.data(), 1 << 27));  // not read: refused by size
}

struct field_case {
  std::string name;
  bytes input;
  sequence first;
};

TEST(Shrinker, FieldsOfTheFirstSequence) {
  bytes seven = {'t', 'u', 'v', 'w', 'x', 'y', 'z'}, sevens;
  for (int i = 0; i < 8; ++i) sevens = cat(sevens, seven);
  const bytes r262 = fixtures::random_bytes(262, 262), r256 = fixtures::random_bytes(256, 256),
              r257 = fixtures::random_bytes(257, 257);
  auto repeat_head = [](const bytes& r) { return cat(cat(r, bytes(r.begin(), r.begin() + 40)), bytes(20, '-')); };
  const std::vector<field_case> table = {
      // Literal count 7: field 7 and one extension byte 0.
      {"seven_literals", sevens, {7, 0, 6, false}},
      // 262 literals: field 7, extension 255 and 0.
      {"262_literals", repeat_head(r262), {262, 0, 261, true}},
      // Distance 256 still fits one offset byte (255); 257 needs two.
      {"distance_256", repeat_head(r256), {256, 0, 255, false}},
      {"distance_257", repeat_head(r257), {257, 0, 256, true}},
  };
  for (const field_case& c : table) {
    SCOPED_TRACE(c.name);
    const bytes packed = pack(c.input);
    const std::vector<sequence> seqs = parse(packed);
    ASSERT_GE(seqs.size(), 2u);
    EXPECT_EQ(c.first.literals, seqs[0].literals);
    EXPECT_EQ(c.first.offset, seqs[0].offset);
    EXPECT_EQ(c.first.long_offset, seqs[0].long_offset);
    EXPECT_EQ(c.input, unpack(packed, c.input.size()));
  }
  // The extension bytes themselves, right after the token.
  const bytes packed7 = pack(sevens);
  EXPECT_EQ(7, packed7[0] >> 5);
  EXPECT_EQ(0, packed7[1]);
  const bytes packed262 = pack(repeat_head(r262));
  EXPECT_EQ(7, packed262[0] >> 5);
  EXPECT_EQ(255, packed262[1]);
  EXPECT_EQ(0, packed262[2]);
}

// The output buffer is exactly the input's size, followed by canaries: the
// compressor must keep within it whatever it returns.
TEST(Shrinker, CompressorWritesOnlyWithinTheInputSize) {
  std::vector<bytes> inputs;
  for (size_t n : {32, 33, 45, 100, 300, 1000}) {
    inputs.push_back(fixtures::random_bytes(n, uint32_t(n)));
    inputs.push_back(fixtures::text(n));
    // Mostly incompressible with a few matches: close to the give-up point.
    bytes mixed = fixtures::random_bytes(n, uint32_t(n + 1));
    for (size_t i = 16; i + 8 < n; i += 37) std::copy(mixed.begin(), mixed.begin() + 5, mixed.begin() + i);
    inputs.push_back(mixed);
  }
  for (const bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    bytes out(in.size() + 32, 0xA5);
    const int n = shrinker_compress(in.data(), out.data(), int(in.size()));
    for (size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
    if (n == -1) continue;
    ASSERT_LE(n, int(in.size()) - 12);
    EXPECT_EQ(in, unpack(bytes(out.begin(), out.begin() + n), in.size()));
  }
}

struct corruption {
  std::string name;
  bytes stream;
  size_t out_size;
};

TEST(Shrinker, DecoderFailures) {
  const bytes good = cat({0x2F, 34, 0x00, 'a', 0xF7, 3, 0xFF, 0xFF}, bytes(10, 'a'));  // 64 x 'a'
  const std::vector<corruption> table = {
      {"cut_by_one_byte", bytes(good.begin(), good.end() - 1), 64},
      {"cut_inside_offset", bytes(good.begin(), good.begin() + 7), 64},
      {"cut_inside_extension", {0xEF}, 64},
      {"no_end_marker", bytes(good.begin(), good.begin() + 4), 64},
      {"empty", {}, 64},
      {"output_one_byte_short", good, 63},
      {"match_beyond_output", good, 50},
      {"distance_before_start", {0x20, 0x01, 'a', 0xF0, 0xFF, 0xFF}, 64},
      {"distance_before_start_long", {0x30, 0x00, 0x01, 'a', 0x10, 0xFF, 0xFF}, 64},
  };
  for (const corruption& c : table) {
    SCOPED_TRACE(c.name);
    bytes out(c.out_size + 16, 0xA5);
    EXPECT_EQ(-1, shrinker_decompress(c.stream.data(), int(c.stream.size()), out.data(), int(c.out_size)));
    for (size_t i = c.out_size; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  }
}

TEST(Shrinker, ShortDistancesRepeatTheirPattern) {
  for (size_t period : {1, 2, 3, 5, 7, 8, 13, 16, 17}) {
    SCOPED_TRACE(period);
    const bytes in = fixtures::periodic(3000, period);
    EXPECT_EQ(in, unpack(pack(in), in.size()));
  }
}

}  // namespace
