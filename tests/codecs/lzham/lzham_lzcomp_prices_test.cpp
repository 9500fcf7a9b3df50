// LZHAM coding state without a decoder: the decision price table, the
// range price functions against the single-decision price, and the model
// and state changes of advance and partial_advance against encode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lzham_lzcomp_internal.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using lzham::lzcompressor;
using lzdecision = lzcompressor::lzdecision;

// Entries of -log2(i / 2048) x 2^24, rounded, as python's math.log2 gives
// them, and a running hash of all 2048 (h = h x 1000003 + entry, mod 2^61).
TEST(LzhamPrices, ProbabilityCostTable) {
  // Entry i is the cost of a probability of i in 2048, in units of 1/2^24 bit. Probability 1024 of
  // 2048 costs one bit, 16777216, and 1 of 2048 costs eleven, 11 x 16777216 = 184549376. Entry 0
  // has no logarithm and is held at 0.
  const struct {
    uint32_t i, cost;
  } cases[] = {{0, 0},         {1, 184549376}, {2, 167772160}, {3, 157958118},  {100, 73083966},
               {1000, 17351260}, {1024, 16777216}, {1500, 7537218}, {2047, 11821}};
  for (const auto& c : cases) EXPECT_EQ(c.cost, lzham::g_prob_cost[c.i]) << c.i;
  // The sum needs 64 bits, as it is far past 2^32. The product in the hash can wrap at 2^64, which
  // does no harm: 2^61 divides 2^64, so the remainder is the same as without the wrap.
  uint64_t h = 0, sum = 0;
  for (uint32_t i = 0; i < 2048; ++i) {
    h = (h * 1000003u + lzham::g_prob_cost[i]) % (uint64_t(1) << 61);
    sum += lzham::g_prob_cost[i];
  }
  // The sum alone would miss two swapped entries; the hash depends on their order.
  EXPECT_EQ(49456106082u, sum);
  EXPECT_EQ(771018083449393156u, h);
}

// A coding state whose models have adapted to a few thousand decisions.
struct trained_state {
  lzham::CLZBase base;
  lzham::search_accelerator accel;
  lzcompressor::state st;
  bytes data = fixtures::text(8192);

  // EXPECT is used because gtest's fatal ASSERT macros cannot be used in a constructor. The text
  // must be in the accelerator before the loop, whose decisions refer to positions in it.
  explicit trained_state(uint32_t dict_log2) {
    base.init_position_slots(dict_log2);
    EXPECT_TRUE(accel.init(&base, nullptr, 0, 1u << 15, 1, false, 2));
    EXPECT_TRUE(accel.add_bytes_begin(uint32_t(data.size()), data.data()));
    EXPECT_TRUE(st.init(base, 64, 64));
    uint32_t x = 99;
    for (int i = 0; i < 6000; ++i) {
      x = x * 1103515245u + 12345u;
      // Positions run from 300 to 6299. Distances stay at or below 250 and lengths at or below
      // 301, so a copy starts after the first byte of the text and ends by 6600, inside its 8192
      // bytes.
      const int32_t pos = int32_t(300 + (x >> 8) % 6000);
      const uint32_t kind = (x >> 24) % 8;
      // Length 0 makes a literal, a positive distance a full match, and a negative one a rep match
      // with index r stored as -1 - r. Kinds 0 and 4 to 7 keep the literal, five of the eight.
      lzdecision d(pos, 0, 0);
      if (kind == 1) d = lzdecision(pos, int32_t(2 + (x >> 4) % 40), int32_t(1 + (x >> 12) % 250));
      if (kind == 2) d = lzdecision(pos, int32_t(2 + (x >> 4) % 300), -1 - int32_t((x >> 16) % 4));
      if (kind == 3) d = lzdecision(pos, 1, -1);
      EXPECT_TRUE(st.advance(base, accel, d));
    }
  }
};

TEST(LzhamPrices, RangePricesEqualSingleDecisionPrices) {
  for (uint32_t dict_log2 : {15u, 27u}) {
    trained_state t(dict_log2);
    lzcompressor::state& st = t.st;
    // Rep 0 at distance 1 gives delta literals at position 4000 a reference byte inside the text.
    st.m_rep_dist[0] = 1;
    st.m_rep_dist[1] = 7;
    st.m_rep_dist[2] = 300;
    st.m_rep_dist[3] = 5000;
    const int32_t pos = 4000;
    // The range functions store the price of length len at costs[len], not at an offset from the
    // minimum, so 600 entries are needed for lengths up to 599.
    uint64_t costs[600];
    for (uint32_t s = 0; s < 12; ++s) {
      // get_cost takes no state argument and reads the member, while the range functions are
      // handed s. Both must name the same state or the comparison means nothing.
      st.m_lz_state = s;
      EXPECT_EQ(st.get_cost(t.base, t.accel, lzdecision(pos, 0, 0)), st.get_lit_cost(t.base, t.accel, pos, 0, s));
      for (uint32_t r = 0; r < 4; ++r) {
        // Length 1 exists at rep 0 alone. The upper end of 599 passes 257, where lengths switch to
        // the escape symbol with raw bits, and also 514, where the second huge-length prefix
        // begins.
        const int32_t min_len = r ? 2 : 1, max_len = 599;
        st.get_rep_match_costs(pos, costs, r, min_len, max_len, s);
        for (int32_t len = min_len; len <= max_len; ++len)
          ASSERT_EQ(st.get_cost(t.base, t.accel, lzdecision(pos, len, -1 - int32_t(r))), costs[len])
              << "state " << s << " rep " << r << " len " << len;
      }
      std::vector<uint32_t> dists = {1, 2, 3, 4, 5, 8, 17, 100, 2047, 4096, 5000, 70000, 1u << 20};
      if (dict_log2 == 27) dists.insert(dists.end(), {(1u << 24) + 5, (1u << 25) + 99, 1u << 26, (1u << 27) - 1});
      for (uint32_t d : dists) {
        // With the 2^15 dictionary the main model has no symbols for the slots of distances such
        // as 70000, so they cannot be priced.
        if (lzham::CLZBase::get_slot(d) >= t.base.m_num_lzx_slots) continue;  // beyond this dictionary
        st.get_full_match_costs(t.base, pos, costs, d, 2, 599, s);
        for (int32_t len = 2; len <= 599; ++len)
          ASSERT_EQ(st.get_cost(t.base, t.accel, lzdecision(pos, len, int32_t(d))), costs[len])
              << "state " << s << " dist " << d << " len " << len;
        // The length 2 shortcut must agree with the first entry of the range.
        EXPECT_EQ(costs[2], st.get_len2_match_cost(t.base, pos, d, s)) << d;
      }
    }
  }
}

// The models' observable contents: bit probabilities, symbol counts and
// code lengths.
std::vector<uint32_t> snapshot(const lzcompressor::state& st) {
  // Two states compare equal when these lists do, so whatever coding changes has to be in here.
  // The countdown is included so that models with equal counts but a different countdown still
  // differ.
  std::vector<uint32_t> v = {st.m_next_pos, st.m_lz_state};
  for (uint32_t d : st.m_rep_dist) v.push_back(d);
  for (const auto* models : {st.m_is_match_model, st.m_is_rep_model, st.m_is_rep0_model,
                             st.m_is_rep0_single_byte_model, st.m_is_rep1_model, st.m_is_rep2_model})
    for (int i = 0; i < 12; ++i) v.push_back(models[i].m_bit_0_prob);
  for (const auto* m : {&st.m_literal_model, &st.m_delta_literal_model, &st.m_main_model, &st.m_rep_len_model[0],
                        &st.m_rep_len_model[1], &st.m_large_len_model[0], &st.m_large_len_model[1],
                        &st.m_low_dist_model}) {
    v.push_back(m->m_countdown);
    // The count and code length share one word, with the length in the low eight bits.
    for (uint32_t i = 0; i < m->m_sym_count; ++i) v.push_back(m->m_freq[i] << 8 | m->m_code_lengths[i]);
  }
  return v;
}

TEST(LzhamPrices, AdvanceAndPartialAdvanceFollowEncode) {
  trained_state t(15);
  // Both copies start from the same trained models, so a difference at the end comes from the
  // calls below.
  lzcompressor::state by_encode = t.st, by_advance = t.st;
  lzham::symbol_codec codec;
  ASSERT_TRUE(codec.start_encoding(4096));
  ASSERT_TRUE(codec.encode_arith_init());
  uint32_t x = 5;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    // Positions go up by one whatever the length, so decisions overlap. Distances reach 900 at
    // most and positions start at 1000, which keeps sources inside the text.
    const int32_t pos = int32_t(1000 + i);
    lzdecision d(pos, 0, 0);
    switch ((x >> 24) % 6) {
      case 1: d = lzdecision(pos, int32_t(2 + (x >> 4) % 300), int32_t(1 + (x >> 12) % 900)); break;
      case 2: d = lzdecision(pos, int32_t(2 + (x >> 4) % 600), -1 - int32_t((x >> 16) % 4)); break;
      case 3: d = lzdecision(pos, 1, -1); break;
      default: break;
    }
    // This copies just the base part of the state, without the models, and has to happen before
    // encode moves by_encode on.
    lzcompressor::state_base partial = by_encode;
    partial.partial_advance(d);
    ASSERT_TRUE(by_encode.encode(codec, t.base, t.accel, d));
    ASSERT_TRUE(by_advance.advance(t.base, t.accel, d));
    ASSERT_EQ(partial.m_next_pos, by_encode.m_next_pos);
    ASSERT_EQ(partial.m_lz_state, by_encode.m_lz_state);
    ASSERT_EQ(0, std::memcmp(partial.m_rep_dist, by_encode.m_rep_dist, sizeof(partial.m_rep_dist)));
  }
  // Models are compared once, after 3000 decisions, since a difference in adaptation would carry
  // forward into the counts.
  EXPECT_EQ(snapshot(by_encode), snapshot(by_advance));
  EXPECT_TRUE(codec.stop_encoding(true));
}

}  // namespace
