// LZSSE decoders: the vector decoder against the step-wise reference on
// compressed, crafted and damaged streams, always with buffers of exactly the
// stream's and the output's sizes.
#include <gtest/gtest.h>

#include "lzsse_support.h"
#include "support/fixtures.h"

namespace lzsse_test {
namespace {

template <class V>
class LzsseDecoder : public testing::Test {};
TYPED_TEST_SUITE(LzsseDecoder, Variants, variant_names);

// Literal runs that fill `bytes` output bytes with runs of the longest size.
template <class V>
void add_literals(std::vector<op>& ops, size_t n) {
  for (; n; n -= std::min<size_t>(n, V::kLiteralValues)) ops.push_back(lit(std::min<size_t>(n, V::kLiteralValues)));
}

TYPED_TEST(LzsseDecoder, StreamAsLongAsItsOutputIsCopied) {
  using V = TypeParam;
  for (size_t n = 0; n <= 40; ++n) {
    bytes s = fixtures::random_bytes(n, uint32_t(n));
    EXPECT_EQ(n, decode_both<V>(s, n));
    EXPECT_TRUE(decode<V>(s, n, true).out == s);
  }
}

TYPED_TEST(LzsseDecoder, LengthsNoEncoderProducesFail) {
  using V = TypeParam;
  const bytes s = fixtures::random_bytes(200, 3);
  for (size_t out_len : {0, 1, 20, 31}) EXPECT_EQ(0u, decode_both<V>(bytes(s.begin(), s.begin() + 40), out_len));
  const size_t too_short = V::kHead + 31;  // no room for head, one block and tail
  EXPECT_EQ(0u, decode_both<V>(bytes(s.begin(), s.begin() + too_short), 100));
  EXPECT_EQ(0u, decode_both<V>(s, 150));  // longer than its output
}

// The step-wise decoder stops when the output is complete; the vector decoder
// must never run the block that completes it with its spare steps. This
// LZSSE2 final block has 31 steps (17 match starts, 14 continuations) that
// produce exactly 465 bytes from 34 data bytes, and starts where a 480-byte
// output margin and a 64-byte input margin would let a whole block run.
TEST(LzsseDecoder, Lzsse2FinalBlockOf465BytesDecodes) {
  std::vector<op> ops;
  add_literals<variant2>(ops, 32);                          // 16 nibbles
  for (int i = 0; i < 16; ++i) ops.push_back(mat(15, 32));  // block 0 full
  for (int i = 0; i < 14; ++i) ops.push_back(mat(30, 32));  // 15, 14: 30 bytes each
  for (int i = 0; i < 3; ++i) ops.push_back(mat(15, 32));
  auto [in, stream] = build<variant2>(ops);
  const size_t block_in = 3 + 16 + 32 + 16 * 2, block_out = 3 + 32 + 16 * 15;
  ASSERT_EQ(block_in + 16 + 34 + 16, stream.size());
  ASSERT_EQ(block_out + 465 + 16, in.size());
  ASSERT_LT(block_in, stream.size() - 64);
  ASSERT_LT(block_out, in.size() - 480);
  EXPECT_EQ(in.size(), decode_both<variant2>(stream, in.size()));
  EXPECT_TRUE(decode<variant2>(stream, in.size(), true).out == in);
}

// Blocks that produce the most output (a long match: 480 bytes a block, 481
// in LZSSE2 when a 16-byte match start opens it) decoded into outputs that end
// anywhere inside them: the decoders fail without touching bytes past the
// output and agree on the result.
TYPED_TEST(LzsseDecoder, LargestBlocksNearTheOutputEndStayInside) {
  using V = TypeParam;
  std::vector<op> ops;
  add_literals<V>(ops, 32 * V::kLiteralValues);  // exactly one block, so the match opens the next
  ops.push_back(mat(3000, 32));
  ops.push_back(lit(1));
  auto [in, stream] = build<V>(ops);
  ASSERT_EQ(in.size(), decode_both<V>(stream, in.size()));
  const size_t block = V::kHead + 32 * V::kLiteralValues;  // output position of the match's first block
  for (size_t out_len = block; out_len < block + 3 * 481; ++out_len) {
    const size_t expected_below = out_len == stream.size() ? out_len + 1 : out_len;  // equal sizes: stored form
    EXPECT_GT(expected_below, decode_both<V>(stream, out_len)) << out_len;
    if (testing::Test::HasFailure()) return;
  }
}

// Blocks that read the most data (literal runs of the longest size), with
// the stream cut at every length: no read past its end, the same result.
TYPED_TEST(LzsseDecoder, LiteralBlocksNearTheInputEndStayInside) {
  using V = TypeParam;
  std::vector<op> ops;
  for (int block = 0; block < 6; ++block) {
    add_literals<V>(ops, 31 * V::kLiteralValues);
    ops.push_back(mat(400, 64));  // keeps the stream shorter than its output
  }
  auto [in, stream] = build<V>(ops);
  ASSERT_EQ(in.size(), decode_both<V>(stream, in.size()));
  for (size_t cut = 1; cut < stream.size() - V::kHead; ++cut) {
    bytes s(stream.begin(), stream.end() - cut);
    EXPECT_GT(in.size(), decode_both<V>(s, in.size())) << cut;
    if (testing::Test::HasFailure()) return;
  }
}

// Streams below begin with literal runs of n bytes in fewer than 32 nibbles,
// then a match: its offset word follows the literal data in the first block.
template <class V>
size_t first_match_word(size_t literal_bytes) {
  return V::kHead + lzsse::kBlockBytes + literal_bytes;
}

TYPED_TEST(LzsseDecoder, OffsetBeforeTheOutputStartFailsAtThatStep) {
  using V = TypeParam;
  std::vector<op> ops;
  add_literals<V>(ops, 60);
  ops.push_back(mat(20, 50));
  ops.push_back(mat(300, 50));  // keeps the stream shorter than its output
  auto [in, stream] = build<V>(ops);
  ASSERT_EQ(in.size(), decode_both<V>(stream, in.size()));
  stream[first_match_word<V>(60)] ^= uint8_t(50 ^ 100);  // the match now reaches 100 back from H + 60
  EXPECT_EQ(V::kHead + 60u, decode_both<V>(stream, in.size()));
}

// A step whose source overlaps its own output (offset below its length, also
// offset 0) is never written by an encoder; both decoders refuse it and
// return the bytes written before it.
TYPED_TEST(LzsseDecoder, StepsOverlappingTheirOwnOutputFail) {
  using V = TypeParam;
  std::vector<op> ops;
  add_literals<V>(ops, 40);
  ops.push_back(mat(16, 20));  // its first step copies 16, 15 or 11 bytes
  ops.push_back(mat(300, 20));
  auto [in, stream] = build<V>(ops);
  ASSERT_EQ(in.size(), decode_both<V>(stream, in.size()));
  for (uint32_t bad_offset : {0u, 1u, 3u, 10u}) {
    bytes s = stream;
    s[first_match_word<V>(40)] ^= uint8_t(20 ^ bad_offset);
    EXPECT_EQ(V::kHead + 40u, decode_both<V>(s, in.size())) << bad_offset;
  }
}

TEST(LzsseDecoder, Lzsse8LiteralRunLongerThanTheOffsetFails) {
  std::vector<op> ops;
  add_literals<variant8>(ops, 40);
  ops.push_back(mat(4, 4));  // a valid step, but offset 4 is below the longest literal run
  ops.push_back(lit(3));
  ops.push_back(lit(5));
  ops.push_back(mat(300, 40));
  auto [in, stream] = build<variant8>(ops);
  EXPECT_EQ(8u + 40 + 4 + 3, decode_both<variant8>(stream, in.size()));
}

// A match whose 15 is the last nibble of a block continues in the first
// nibble of the next block.
TYPED_TEST(LzsseDecoder, ContinuationOpeningANewBlock) {
  using V = TypeParam;
  for (size_t length : {200, 300, 1000}) {
    std::vector<op> ops;
    add_literals<V>(ops, 31 * V::kLiteralValues);  // 31 nibbles
    ops.push_back(mat(length, 64));
    add_literals<V>(ops, 40);
    auto [in, stream] = build<V>(ops);
    bool complete;
    auto steps = walk<V>(stream, in.size(), &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(step::match, steps[31].kind);
    ASSERT_EQ(15u, steps[31].nibble);
    ASSERT_EQ(step::continuation, steps[32].kind);
    ASSERT_EQ(0u, steps[32].index);
    EXPECT_EQ(in.size(), decode_both<V>(stream, in.size()));
    EXPECT_TRUE(decode<V>(stream, in.size(), true).out == in);
  }
}

// Every stream the compressors make from the round-trip fixtures, at every
// level: both decoders give the input back. Damaged forms of each (cut short,
// wrong output length, changed bytes) give the same result from both.
TYPED_TEST(LzsseDecoder, VectorAndReferenceAgreeOnEveryRoundTripStream) {
  using V = TypeParam;
  std::vector<int> levels;
  for (int l = 0; l <= 17; ++l) levels.push_back(l);
  if (api<V>::kHasFast) levels.push_back(-1);
  for (const fixtures::fixture& fx : fixtures::round_trip_table()) {
    for (int level : levels) {
      SCOPED_TRACE(fx.name + " level " + std::to_string(level));
      const bytes stream = compress<V>(fx.data, level);
      const size_t n = fx.data.size();
      ASSERT_EQ(n, decode_both<V>(stream, n));
      ASSERT_TRUE(decode<V>(stream, n, false).out == fx.data);
      if (stream.size() == n) continue;  // stored
      decode_both<V>(bytes(stream.begin(), stream.end() - 1), n);
      decode_both<V>(stream, n - 1);
      decode_both<V>(stream, n + 1);
      for (size_t at : {size_t(V::kHead), size_t(V::kHead) + 1, stream.size() / 2, stream.size() - 17}) {
        bytes damaged = stream;
        damaged[at] ^= 0x5A;
        decode_both<V>(damaged, n);
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace lzsse_test
