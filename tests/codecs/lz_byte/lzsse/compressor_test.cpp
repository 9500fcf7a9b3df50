// LZSSE compressors: the stored form and refusals, the invariants every
// stream keeps, the match finder's probes and limits, the end rule as the
// compressors meet it, and the pruned optimal parse against the full one.
#include <gtest/gtest.h>

#include <algorithm>

#include "fast_parse.h"
#include "lzsse_support.h"
#include "optimal_parse.h"
#include "support/fixtures.h"

namespace lzsse_test {
namespace {

template <class V>
class LzsseCompressor : public testing::Test {};
TYPED_TEST_SUITE(LzsseCompressor, Variants, variant_names);

// The parses each variant has: optimal levels, and -1 for the fast parse.
template <class V>
std::vector<int> parses(std::initializer_list<int> levels) {
  std::vector<int> p(levels);
  if (api<V>::kHasFast) p.push_back(-1);
  return p;
}

template <class V>
size_t compress_into(const bytes& in, int level, uint8_t* out, size_t cap) {
  if (level < 0) return api<V>::fast(in.data(), in.size(), out, cap);
  return api<V>::optimal(in.data(), in.size(), out, cap, unsigned(level));
}

TYPED_TEST(LzsseCompressor, InputsBelow32BytesAreStored) {
  using V = TypeParam;
  for (int level : parses<V>({0, 16, 17})) {
    for (size_t n = 0; n < 32; ++n) {
      bytes in(n, 'z');
      EXPECT_TRUE(compress<V>(in, level) == in) << level << " " << n;
    }
  }
}

// 32 bytes leave no room: 8 x 32 bits minus the 256 the tail and the last
// block's spare nibbles may take is 0. The fast parse stores up to 36 (LZSSE4)
// or 40 (LZSSE8) bytes: its data cursor starts 16 bytes past the head.
TYPED_TEST(LzsseCompressor, ShortestInputsThatCannotShrinkAreStored) {
  using V = TypeParam;
  for (int level : {0, 16, 17}) EXPECT_TRUE(compress<V>(bytes(32, 0), level) == bytes(32, 0)) << level;
  if (api<V>::kHasFast) {
    for (size_t n = 32; n <= V::kHead + 32; ++n) EXPECT_TRUE(compress<V>(bytes(n, 0), -1) == bytes(n, 0)) << n;
  }
  EXPECT_LT(compress<V>(bytes(200, 0), 0).size(), 200u);
}

TYPED_TEST(LzsseCompressor, RefusesAnOutputShorterThanTheInput) {
  using V = TypeParam;
  const bytes in = fixtures::text(3000);
  for (int level : parses<V>({0, 17})) {
    bytes out(in.size() - 1, 0xA5);
    EXPECT_EQ(0u, compress_into<V>(in, level, out.data(), out.size())) << level;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; })) << "output touched";
  }
}

TYPED_TEST(LzsseCompressor, RefusesAnInputLongerThanTheState) {
  using V = TypeParam;
  const bytes in = fixtures::text(3000);
  bytes out(2 * in.size(), 0xA5);
  lzsse::optimal_state* s = lzsse::make_optimal_state(in.size() - 1);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0u, lzsse::compress_optimal<V>(s, in.data(), in.size(), out.data(), out.size(), 5));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; })) << "output touched";
  EXPECT_GT(in.size(), lzsse::compress_optimal<V>(s, in.data(), in.size() - 1, out.data(), out.size(), 5));
  lzsse::free_optimal_state(s);
}

TYPED_TEST(LzsseCompressor, IncompressibleInputIsStored) {
  using V = TypeParam;
  const bytes in = fixtures::random_bytes(5000, 9);
  for (int level : parses<V>({0, 17})) EXPECT_TRUE(compress<V>(in, level) == in) << level;
}

// The output may be exactly as long as the input: a compressed stream is
// always shorter, and every write stays inside.
TYPED_TEST(LzsseCompressor, CompressesIntoAnOutputAsLongAsTheInput) {
  using V = TypeParam;
  for (const bytes& in : {fixtures::text(4000), fixtures::periodic(3000, 20)}) {
    for (int level : parses<V>({0, 17})) {
      std::unique_ptr<uint8_t[]> out(new uint8_t[in.size()]);
      size_t n = compress_into<V>(in, level, out.get(), in.size());
      ASSERT_LT(n, in.size()) << level;
      bytes stream(out.get(), out.get() + n);
      EXPECT_EQ(in.size(), decode_both<V>(stream, in.size()));
      EXPECT_TRUE(decode<V>(stream, in.size(), true).out == in);
    }
  }
}

// What the decoders rely on: offsets at least the variant's smallest (so a
// literal run never reads its own output), a match at an offset of 16 or less
// never longer than its offset, offsets below 64 KiB (65,534 at most in the
// fast parse), and a token section that ends exactly 16 bytes before both ends;
// and every match agrees with the input at its offset.
TYPED_TEST(LzsseCompressor, StreamsKeepTheEncoderInvariants) {
  using V = TypeParam;
  for (const fixtures::fixture& fx : fixtures::round_trip_table()) {
    if (fx.data.size() < 1000) continue;
    for (int level : parses<V>({0, 1, 16, 17})) {
      SCOPED_TRACE(fx.name + " level " + std::to_string(level));
      const bytes stream = compress<V>(fx.data, level);
      if (stream.size() == fx.data.size()) continue;
      bool complete;
      const auto steps = walk<V>(stream, fx.data.size(), &complete);
      ASSERT_TRUE(complete);
      for (const whole_match& m : matches(steps)) {
        ASSERT_GE(m.offset, V::kMinOffset) << m.out;
        ASSERT_LE(m.offset, level < 0 ? 65534u : 65535u) << m.out;
        if (m.offset <= 16) {
          ASSERT_LE(m.length, m.offset) << m.out;
        }
        ASSERT_GE(m.length, lzsse::kMinMatch<V>) << m.out;
        // The match is real: its bytes are those at its offset.
        ASSERT_LE(m.offset, m.out);
        ASSERT_LE(m.length, fx.data.size() - m.out);
        for (size_t i = 0; i < m.length; ++i)
          ASSERT_EQ(fx.data[m.out + i], fx.data[m.out + i - m.offset]) << m.out << " + " << i;
      }
    }
  }
}

// A run of one byte: the short offsets are cut to their own length, then the
// probe at offset 32 reaches to the end of the run.
TYPED_TEST(LzsseCompressor, RunOfOneByteIsCoveredByOffset32Matches) {
  using V = TypeParam;
  const bytes in(5000, 'a');
  for (int level : {0, 16, 17}) {
    const bytes stream = compress<V>(in, level);
    bool complete;
    const auto m = matches(walk<V>(stream, in.size(), &complete));
    ASSERT_TRUE(complete);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(32u, m.back().offset) << level;
    EXPECT_EQ(in.size() - 16, m.back().out + m.back().length) << level;
    EXPECT_LT(stream.size(), in.size() / 10) << level;
  }
}

// Period 32 whose pattern repeats a 4-byte string inside itself: the one
// candidate of level 0 is then the wrong one, and the probe finds the period.
TYPED_TEST(LzsseCompressor, Period32IsFoundByTheProbe) {
  using V = TypeParam;
  bytes pattern = fixtures::random_bytes(32, 77);
  std::copy(pattern.begin(), pattern.begin() + 8, pattern.begin() + 12);
  bytes in;
  while (in.size() < 20000) in.insert(in.end(), pattern.begin(), pattern.end());
  const bytes stream = compress<V>(in, 0);
  bool complete;
  size_t covered = 0;
  for (const whole_match& m : matches(walk<V>(stream, in.size(), &complete)))
    if (m.offset == 32) covered += m.length;
  ASSERT_TRUE(complete);
  EXPECT_GT(covered, in.size() - 100);
}

// The optimal parse searches up to 65,535 bytes back; the fast parse takes
// offsets up to 65,534 only.
TYPED_TEST(LzsseCompressor, LongestOffsetOfEachParse) {
  using V = TypeParam;
  for (uint32_t distance : {65534u, 65535u}) {
    bytes in = fixtures::random_bytes(70000, 5);
    const bytes filler = fixtures::periodic(64000, 20);  // compressible, and nothing like the random bytes
    std::copy(filler.begin(), filler.end(), in.begin() + 2000);
    std::copy(in.begin() + 1000, in.begin() + 1040, in.begin() + 1000 + distance);
    for (int level : parses<V>({16})) {
      const bytes stream = compress<V>(in, level);
      bool complete;
      const auto m = matches(walk<V>(stream, in.size(), &complete));
      ASSERT_TRUE(complete);
      const bool used = std::any_of(m.begin(), m.end(), [&](const whole_match& x) { return x.offset == distance; });
      EXPECT_EQ(level >= 0 || distance == 65534u, used) << "level " << level << " distance " << distance;
    }
  }
}

// A final match whose last nibble 15 fills a control block would need a
// block holding only its zero nibble; the compressors leave it out. Input: a
// random head of 100 bytes, then that head repeated (one match to the end);
// the match length moves the zero nibble one slot per 15 bytes.
TYPED_TEST(LzsseCompressor, EndRuleDropsTheTrailingBlock) {
  using V = TypeParam;
  const bytes head = fixtures::random_bytes(100, 31);
  for (int level : parses<V>({0, 17})) {
    bool met = false;
    for (size_t j = 0; j < 32 && !met; ++j) {
      const size_t length = lzsse::kLongestSingleNibble<V> + 1 + 15 * (32 + j);  // ends with nibbles 15, 0
      bytes in;
      while (in.size() < head.size() + length + 16) in.push_back(head[in.size() % head.size()]);
      const bytes stream = compress<V>(in, level);
      bool complete;
      const auto steps = walk<V>(stream, in.size(), &complete);
      ASSERT_TRUE(complete) << level << " " << j;
      met = steps.back().nibble == 15 && steps.back().index == 31;
      ASSERT_EQ(in.size(), decode_both<V>(stream, in.size()));
      ASSERT_TRUE(decode<V>(stream, in.size(), true).out == in);
    }
    EXPECT_TRUE(met) << "level " << level;
  }
}

// Level 17 searches every position; level 16 skips past the inside of a
// match longer than 128 bytes, which then never enters the search tree. A
// copy of that inside, once the original has left the 64 KiB window, is found
// only at level 17.
TYPED_TEST(LzsseCompressor, Level17SearchesInsideLongMatches) {
  using V = TypeParam;
  const bytes a = fixtures::random_bytes(300, 41);
  const bytes filler = fixtures::periodic(60000, 20);
  bytes in(a);
  in.insert(in.end(), filler.begin(), filler.end());
  in.insert(in.end(), a.begin(), a.end());                      // a 300-byte match
  in.insert(in.end(), filler.begin(), filler.begin() + 10000);  // the original leaves the window
  in.insert(in.end(), a.begin() + 50, a.begin() + 250);         // inside the copy only
  in.insert(in.end(), filler.begin(), filler.begin() + 100);
  const bytes s16 = compress<V>(in, 16), s17 = compress<V>(in, 17);
  EXPECT_LT(s17.size() + 100, s16.size());
  EXPECT_EQ(in.size(), decode_both<V>(s16, in.size()));
  EXPECT_EQ(in.size(), decode_both<V>(s17, in.size()));
}

// Leaving out offers that cannot win changes nothing in the stream.
TYPED_TEST(LzsseCompressor, PrunedParseWritesTheSameStream) {
  using V = TypeParam;
  const std::vector<bytes> inputs = {fixtures::text(20000), bytes(5000, 'a'), fixtures::periodic(6000, 3),
                                     fixtures::periodic(8000, 32), fixtures::sample_prefix("geo.protodata", 20000)};
  lzsse::optimal_state* s = lzsse::make_optimal_state(20000);
  ASSERT_NE(nullptr, s);
  for (const bytes& in : inputs)
    for (unsigned level : {0u, 3u, 16u, 17u}) {
      bytes a(in.size()), b(in.size());
      const size_t na = lzsse::compress_optimal<V, true>(s, in.data(), in.size(), a.data(), a.size(), level);
      const size_t nb = lzsse::compress_optimal<V, false>(s, in.data(), in.size(), b.data(), b.size(), level);
      a.resize(na);
      b.resize(nb);
      EXPECT_TRUE(a == b) << "size " << in.size() << " level " << level;
    }
  lzsse::free_optimal_state(s);
}

}  // namespace
}  // namespace lzsse_test
