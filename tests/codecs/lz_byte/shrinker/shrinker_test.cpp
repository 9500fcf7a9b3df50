// shrinker: worked streams, the fields of the sequence layout, the size rules
// of the compressor (it writes nothing at or beyond its input size), and the
// decoder's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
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

// Given the input, every match must agree with it at its distance.
std::vector<sequence> parse(const bytes& s, const bytes* in = nullptr) {
  std::vector<sequence> seqs;
  size_t i = 0, pos = 0;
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
    pos += q.literals;
    if (in)
      EXPECT_TRUE(fixtures::match_agrees(*in, pos, q.match, q.offset + 1))
          << "match at " << pos << ", length " << q.match << ", distance " << q.offset + 1;
    pos += q.match;
  }
  EXPECT_EQ(s.size(), i);
  return seqs;
}

using fixtures::cat;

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
    const std::vector<sequence> seqs = parse(packed, &c.input);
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

// The compressor's rules written out plainly, one step at a time and without
// any bound on the output: the fast compressor must give the same result and,
// when it succeeds, the same bytes.
int plain_compress(const bytes& in, bytes& out) {
  const size_t n = in.size();
  out.clear();
  if (n < 32 || n > (size_t(1) << 27) - 1) return -1;
  std::vector<uint32_t> table(32768, 0);
  auto word = [&](size_t i) {
    return uint32_t(in[i]) | uint32_t(in[i + 1]) << 8 | uint32_t(in[i + 2]) << 16 | uint32_t(in[i + 3]) << 24;
  };
  auto slot = [&](size_t i) -> uint32_t& { return table[(word(i) * 21788233u) >> 17]; };
  auto enter = [&](size_t i) { slot(i) = uint32_t(in[i] & 31) << 27 | uint32_t(i); };
  auto extension = [&](size_t excess) {
    for (; excess >= 255; excess -= 255) out.push_back(255);
    out.push_back(uint8_t(excess));
  };
  const size_t scan_end = n - 12;
  size_t q = 0, r = 0;
  while (q < scan_end && out.size() < n - 12) {
    const uint32_t e = slot(q);
    enter(q);
    const size_t s = e & ((1u << 27) - 1);
    if ((e >> 27) != (in[q] & 31u) || s >= q || q - s > 65535 || word(s) != word(q)) {
      ++q;
      continue;
    }
    size_t a = q + 4;
    while (a < scan_end && word(a) == word(a - (q - s))) a += 4;
    if (a < scan_end && in[a] == in[a - (q - s)] && in[a + 1] == in[a + 1 - (q - s)]) a += 2;
    if (in[a] == in[a - (q - s)]) ++a;
    const size_t lits = q - r, m = a - q, o = q - s - 1;
    out.push_back(uint8_t(std::min<size_t>(lits, 7) << 5 | (o > 255 ? 0x10 : 0) | std::min<size_t>(m - 4, 15)));
    if (lits >= 7) extension(lits - 7);
    if (m >= 19) extension(m - 19);
    out.push_back(uint8_t(o));
    if (o > 255) out.push_back(uint8_t(o >> 8));
    out.insert(out.end(), in.begin() + ptrdiff_t(r), in.begin() + ptrdiff_t(q));
    enter(q + 1);
    enter(q + 3);
    q = r = a;
  }
  if (out.size() + 3 >= q) return -1;
  const size_t lits = n - r;
  out.push_back(uint8_t(std::min<size_t>(lits, 7) << 5 | 0x10 | 7));
  if (lits >= 7) extension(lits - 7);
  out.push_back(0xFF);
  out.push_back(0xFF);
  out.insert(out.end(), in.begin() + ptrdiff_t(r), in.end());
  return out.size() <= n - 12 ? int(out.size()) : -1;
}

// Random bytes with copies of earlier stretches at chosen distances.
bytes with_repeats(size_t n, uint32_t seed, std::initializer_list<size_t> distances) {
  bytes b = fixtures::random_bytes(n, seed);
  size_t at = 64;
  for (size_t d : distances) {
    for (; at < d; at += 97) {}
    if (at + 40 > n) break;
    std::copy(b.begin() + ptrdiff_t(at - d), b.begin() + ptrdiff_t(at - d + 24), b.begin() + ptrdiff_t(at));
    at += 200;
  }
  return b;
}

TEST(Shrinker, CompressorFollowsThePlainRules) {
  std::vector<fixtures::fixture> inputs;
  for (size_t n = 32; n <= 160; ++n) {
    inputs.push_back({"text" + std::to_string(n), fixtures::text(n)});
    inputs.push_back({"period3_" + std::to_string(n), fixtures::periodic(n, 3)});
  }
  for (size_t period : {1, 2, 4, 7, 13, 40})
    inputs.push_back({"period" + std::to_string(period), fixtures::periodic(5000, period)});
  inputs.push_back({"zeros70000", bytes(70000, 0)});
  inputs.push_back({"repeats", with_repeats(140000, 3, {1, 2, 255, 256, 257, 4096, 65534, 65535, 65536, 65537})});
  // A chunk repeated exactly at the window's edge, with zeros between that
  // touch only one slot, so the chunk's entries survive until then.
  for (size_t d : {65535, 65536}) {
    const bytes chunk = fixtures::random_bytes(24, 11);
    inputs.push_back({"window_edge" + std::to_string(d), cat(cat(cat(chunk, bytes(d - 24, 0)), chunk), bytes(40, 0))});
  }
  inputs.push_back({"long_literals", cat(fixtures::random_bytes(900, 9), fixtures::random_bytes(900, 9))});
  for (const char* name : {"alice29.txt", "urls.10K", "kppkn.gtb", "html", "geo.protodata", "paper-100k.pdf"})
    inputs.push_back({name, fixtures::sample_prefix(name, 40000)});
  inputs.push_back({"jpeg", fixtures::sample_prefix("fireworks.jpeg", 4000)});
  // A first match after a long stretch without any, at each place of a group
  // of four positions.
  for (size_t shift = 0; shift < 4; ++shift) {
    bytes late = fixtures::random_bytes(3000, 5);
    std::copy(late.begin() + 100, late.begin() + 124, late.begin() + ptrdiff_t(2000 + shift));
    inputs.push_back({"late_match" + std::to_string(shift), late});
  }
  // Matches that run into the last 12 bytes, and sequences that reach the
  // output limit before the input ends.
  for (size_t n : {44, 45, 46, 47, 48, 300}) {
    bytes tail = fixtures::random_bytes(n, uint32_t(n));
    std::copy(tail.begin(), tail.begin() + 20, tail.end() - 20);
    inputs.push_back({"tail" + std::to_string(n), tail});
    bytes sparse = fixtures::random_bytes(n, uint32_t(n + 1));
    for (size_t i = 16; i + 8 < n; i += 37) std::copy(sparse.begin(), sparse.begin() + 5, sparse.begin() + ptrdiff_t(i));
    inputs.push_back({"sparse" + std::to_string(n), sparse});
  }
  for (const fixtures::fixture& f : inputs) {
    SCOPED_TRACE(f.name);
    bytes expect;
    const int expect_n = plain_compress(f.data, expect);
    bytes out(f.data.size() + 16, 0xA5);
    const int n = shrinker_compress(f.data.data(), out.data(), int(f.data.size()));
    ASSERT_EQ(expect_n, n);
    for (size_t i = f.data.size(); i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
    if (n < 0) continue;
    ASSERT_EQ(expect, bytes(out.begin(), out.begin() + n));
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
      // Long enough for the decoder's wide loop, with extension bytes.
      {"extended_distance_before_start", cat(cat({0xFF, 100, 10, 0x00, 0x10}, bytes(107, 'x')), {0x17, 0xFF, 0xFF}),
       1000},
      {"extended_literals_beyond_output", cat(cat({0xE0, 200, 0x00}, bytes(207, 'x')), {0x17, 0xFF, 0xFF}), 100},
      {"cut_inside_extension_after_a_sequence", cat({0xC0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 0xE0}, bytes(20, 0xFF)),
       100000},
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
