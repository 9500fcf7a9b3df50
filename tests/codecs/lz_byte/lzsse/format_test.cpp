// LZSSE format rules: nibble tables, match nibbles and costs, what one control
// block can do at most, and the writing rules including the end rule.
#include <gtest/gtest.h>

#include "lzsse_support.h"
#include "optimal_parse.h"

namespace lzsse_test {
namespace {

template <class V>
class LzsseFormat : public testing::Test {};
TYPED_TEST_SUITE(LzsseFormat, Variants, variant_names);

TEST(LzsseFormat, Lzsse8ShuffleTableHoldsLengthAndDataOfEveryNibble) {
  // Low 4 bits: bytes a non-continuation nibble produces; high 4 bits: data bytes it carries.
  const uint8_t expected[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  constexpr auto length = lzsse::length_table<variant8>();
  constexpr auto data = lzsse::data_table<variant8>();
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(expected[v], data[v] << 4 | length[v]) << v;
}

TEST(LzsseFormat, NibbleTablesOfLzsse2AndLzsse4) {
  constexpr auto l2 = lzsse::length_table<variant2>();
  constexpr auto d2 = lzsse::data_table<variant2>();
  constexpr auto l4 = lzsse::length_table<variant4>();
  constexpr auto d4 = lzsse::data_table<variant4>();
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(v + 1, l2[v]);  // literal runs of 1-2, matches of 3-16
    EXPECT_EQ(v < 2 ? v + 1 : 2, d2[v]);
    EXPECT_EQ(v < 4 ? v + 1 : v, l4[v]);  // literal runs of 1-4, matches of 4-15
    EXPECT_EQ(v < 4 ? v + 1 : 2, d4[v]);
  }
}

template <class V>
uint64_t stated_match_cost(uint64_t l) {
  if constexpr (std::is_same_v<V, variant2>) {
    return 20 + 4 * ((l - 1) / 15);
  } else if constexpr (std::is_same_v<V, variant4>) {
    return 20 + 4 * (l / 15);
  } else {
    return l <= 10 ? 20 : 24 + 4 * ((l - 11) / 15);
  }
}

// The costs the optimal parse uses, as stated for each variant, and the bits
// the writer really spends on a match: a 16-bit word and 4 bits per nibble.
TYPED_TEST(LzsseFormat, MatchCostFormulasMatchTheNibblesWritten) {
  using V = TypeParam;
  for (uint64_t l = lzsse::kMinMatch<V>; l <= 200; ++l) {
    const uint64_t stated = stated_match_cost<V>(l);
    ASSERT_EQ(stated, lzsse::match_cost<V>(l)) << l;

    // One match at offset 64 after 64 literal bytes; count its nibbles.
    std::vector<op> ops;
    for (unsigned i = 0; i < 64; i += V::kLiteralValues) ops.push_back(lit(V::kLiteralValues));
    ops.push_back(mat(l, 64));
    ops.push_back(lit(1));  // the walk stops when the output is complete: keep the match's last nibble inside
    auto [in, stream] = build<V>(ops);
    bool complete;
    auto steps = walk<V>(stream, in.size(), &complete);
    ASSERT_TRUE(complete) << l;
    size_t nibbles = 0;
    for (const step& s : steps) nibbles += s.kind != step::literal;
    EXPECT_EQ(stated, 16 + 4 * nibbles) << l;
  }
  EXPECT_EQ(4 + 8 * 3u, lzsse::literal_cost(3));
}

TEST(LzsseFormat, MatchNibblesFollowTheWritingRules) {
  struct example {
    int variant;
    size_t length;
    std::vector<unsigned> nibbles;
  };
  const example examples[] = {
      {2, 3, {2}}, {2, 15, {14}}, {2, 16, {15, 0}}, {2, 31, {15, 15, 0}}, {2, 30, {15, 14}},
      {4, 4, {4}}, {4, 14, {14}}, {4, 15, {15, 0}}, {4, 29, {15, 14}},    {4, 30, {15, 15, 0}},
      {8, 4, {8}}, {8, 10, {14}}, {8, 11, {15, 0}}, {8, 25, {15, 14}},    {8, 26, {15, 15, 0}},
  };
  for (const example& e : examples) {
    auto nibbles_of = [&](auto v) {
      using V = decltype(v);
      std::vector<op> ops;
      for (unsigned i = 0; i < 32; i += V::kLiteralValues) ops.push_back(lit(V::kLiteralValues));
      ops.push_back(mat(e.length, 32));
      ops.push_back(lit(1));
      auto [in, stream] = build<V>(ops);
      bool complete;
      std::vector<unsigned> got;
      for (const step& s : walk<V>(stream, in.size(), &complete))
        if (s.kind != step::literal) got.push_back(s.nibble);
      EXPECT_TRUE(complete);
      return got;
    };
    std::vector<unsigned> got = e.variant == 2   ? nibbles_of(variant2{})
                                : e.variant == 4 ? nibbles_of(variant4{})
                                                 : nibbles_of(variant8{});
    EXPECT_EQ(e.nibbles, got) << "LZSSE" << e.variant << " length " << e.length;
  }
}

// The optimal parse leaves out offers that cannot win; that rests on two
// matches always costing more than one match as long as both together.
TYPED_TEST(LzsseFormat, TwoMatchesCostMoreThanOneAsLongAsBoth) {
  using V = TypeParam;
  for (uint64_t a = lzsse::kMinMatch<V>; a < 400; ++a)
    for (uint64_t b = lzsse::kMinMatch<V>; b < 400; ++b)
      ASSERT_LT(lzsse::match_cost<V>(a + b), lzsse::match_cost<V>(a) + lzsse::match_cost<V>(b)) << a << "+" << b;
}

// A block of one 16-byte match start and 31 continuations of 15 produces 481
// bytes; LZSSE4 and LZSSE8 reach 480 (32 continuations of 15). The vector
// decoder's margins come from these bounds.
TEST(LzsseFormat, MostBytesOneControlBlockProduces) {
  EXPECT_EQ(481u, lzsse::block_output_bound<variant2>(32));
  EXPECT_EQ(480u, lzsse::block_output_bound<variant4>(32));
  EXPECT_EQ(480u, lzsse::block_output_bound<variant8>(32));
  EXPECT_EQ(466u, lzsse::block_output_bound<variant2>(31));
  // Output: 31 steps must stay below the token end, whose 16-byte stores then stay inside.
  EXPECT_EQ(466u + 1 + 16, lzsse::kVectorOutputMargin<variant2>);
  EXPECT_EQ(465u + 1 + 16, lzsse::kVectorOutputMargin<variant4>);
  // Input: control block, 31 steps of the most data, tail.
  EXPECT_EQ(16u + 31 * 2 + 16, lzsse::kVectorInputMargin<variant2>);
  EXPECT_EQ(16u + 31 * 4 + 16, lzsse::kVectorInputMargin<variant4>);
  EXPECT_EQ(16u + 31 * 8 + 16, lzsse::kVectorInputMargin<variant8>);
}

// End rule: when the zero nibble that ends the last match would open a new
// control block, the block is left out (the decoder stops before it).
TYPED_TEST(LzsseFormat, EndRuleDropsABlockHoldingOnlyTheLastZeroNibble) {
  using V = TypeParam;
  const size_t ends_with_zero = lzsse::kLongestSingleNibble<V> + 1;  // nibbles 15, 0
  // `nibbles` steps: 32 literal bytes in the longest runs, then one-nibble matches.
  auto steps_before = [](unsigned nibbles, size_t* data) {
    std::vector<op> ops;
    for (unsigned i = 0; i < 32; i += V::kLiteralValues) ops.push_back(lit(V::kLiteralValues));
    *data = 32;
    while (ops.size() < nibbles) {
      ops.push_back(mat(lzsse::kLongestSingleNibble<V>, 32));
      *data += 2;
    }
    return ops;
  };
  for (unsigned before : {30u, 31u}) {  // 31: the zero nibble would be the first of a new block
    size_t data;
    std::vector<op> ops = steps_before(before, &data);
    ops.push_back(mat(ends_with_zero, 32));
    auto [in, stream] = build<V>(ops);
    EXPECT_EQ(V::kHead + 16 + data + 2 + 16, stream.size()) << before;  // one control block either way
    EXPECT_EQ(in.size(), decode_both<V>(stream, in.size()));
    EXPECT_TRUE(decode<V>(stream, in.size(), true).out == in);
  }
  // A zero nibble that opens a block in the middle of the stream stays.
  size_t data;
  std::vector<op> ops = steps_before(31, &data);
  ops.push_back(mat(ends_with_zero, 32));
  ops.push_back(lit(1));
  auto [in, stream] = build<V>(ops);
  EXPECT_EQ(V::kHead + 32 + data + 2 + 1 + 16, stream.size());
  EXPECT_EQ(in.size(), decode_both<V>(stream, in.size()));
  EXPECT_TRUE(decode<V>(stream, in.size(), true).out == in);
}

}  // namespace
}  // namespace lzsse_test
