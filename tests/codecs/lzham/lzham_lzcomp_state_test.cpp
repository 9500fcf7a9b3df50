// LZHAM coding state against the test stream writer: the same items coded by
// state::encode and by the writer give identical blocks, the state moves as
// the stream format says, and the blocks decode to the writer's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzham_items.h"
#include "lzham_lzcomp_internal.h"

namespace {

using lzham::lzcompressor;
using lzham_items::bytes;
using lzham_items::item;
using lzham_items::lit;
using lzham_items::lits;
using lzham_items::match;
using lzham_items::rep;
using lzdecision = lzcompressor::lzdecision;

// The first list is taken by value, so three_reps can be extended in several cases without
// changing.
std::vector<item> cat(std::vector<item> a, const std::vector<item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected values follow from the items alone: the state number and the four rep distances,
// most recent first.
struct state_case {
  const char* name;
  uint32_t dict_log2;
  std::vector<item> items;
  // The state after the last item.
  uint32_t lz_state;
  std::vector<uint32_t> reps;
  // False where a match reaches back before the start of the output; such a block is compared but
  // not decoded.
  bool decodable;
};

TEST(LzhamCodingState, EncodeEqualsTheStreamWriter) {
  // Three distinct distances in the rep history, most recent first: 40, 20, 10.
  const std::vector<item> three_reps = cat(lits("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH"),
                                           {match(3, 10), lit('x'), match(4, 20), lit('y'), match(5, 40), lit('z')});
  // After three_reps the history is 40, 20, 10, 1, the 1 being left from the start. Rep 2 takes
  // out 10 and shifts the ones before it down, giving 10, 40, 20, 1. The length cases sit on
  // coding borders: 9 is the first length in the large length model, 257 the last before the
  // escape symbol, and 513/514, 1537/1538 and 5633/5634 are the last and first lengths of
  // neighbouring huge prefixes. In the distance case the 5000 byte run makes the output long
  // enough for 4096 and 5000 to reach back into it.
  const std::vector<state_case> cases = {
      {"literal in state 8 is a delta literal", 15, cat(lits("abcd"), {rep(0, 3), lit('x')}), 5, {1, 1, 1, 1}, true},
      {"literal in state 10", 15, cat(lits("abcdabcd"), {match(4, 4), match(3, 2), lit('q')}), 4, {2, 4, 1, 1}, true},
      {"rep 0 length 1 in state 3", 15, cat(lits("ab"), {rep(0, 1), lit('c'), lit('d'), rep(0, 1)}), 9, {1, 1, 1, 1},
       true},
      {"rep 1 swaps", 15, cat(three_reps, {rep(1, 3)}), 8, {20, 40, 10, 1}, true},
      {"rep 2 moves to the front", 15, cat(three_reps, {rep(2, 3)}), 8, {10, 40, 20, 1}, true},
      {"rep 3 moves to the front", 15, cat(three_reps, {rep(3, 3)}), 8, {1, 40, 20, 10}, true},
      {"partial reset", 15, cat(three_reps, {lzham_items::partial_reset(), lit('k'), rep(0, 2)}), 8, {1, 1, 1, 1},
       true},
      {"lengths 9, 257, 258, 300", 15, {lit('a'), match(9, 1), match(257, 1), rep(0, 258), match(300, 1)}, 10,
       {1, 1, 1, 1}, true},
      {"huge lengths 513 to 5634", 15,
       {lit('a'), match(513, 1), match(514, 1), rep(0, 1537), match(1538, 1), rep(0, 5633), match(5634, 1),
        rep(0, 71169)},
       11, {1, 1, 1, 1}, true},
      {"distances 3, 4096, 5000", 15,
       cat(lits("some text to refer back to"), {match(3, 3), match(5000, 1), match(10, 4096), match(12, 5000)}), 10,
       {5000, 4096, 1, 3}, true},
      {"distance 2^26 (slot 52)", 27, {lit('a'), match(10, 1u << 26)}, 7, {1u << 26, 1, 1, 1}, false},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.name);
    lzham_items::stream_writer w(c.dict_log2);
    w.comp_block(c.items);
    ASSERT_TRUE(w.ok);
    // The block is copied now because end_block later appends to the same stream.
    const bytes writer_block = w.stream;
    const bytes out = w.out;

    // The same items as decisions over a window holding the output.
    lzham::CLZBase base;
    base.init_position_slots(c.dict_log2);
    lzham::search_accelerator accel;
    // The window depends on the output size and not on the dictionary size, so the 2^27 case stays
    // at 2^15. The huge length case outputs 86539 bytes and gets 2^17.
    uint32_t window_log2 = 15;
    while ((1u << window_log2) < out.size() + 1) ++window_log2;
    ASSERT_TRUE(accel.init(&base, nullptr, 0, 1u << window_log2, 1, false, 2));
    // Literals are read from the window by position, since a decision carries no byte value. The
    // writer's whole output therefore has to be there first.
    ASSERT_TRUE(accel.add_bytes_begin(uint32_t(out.size()), out.data()));
    lzcompressor::state st;
    ASSERT_TRUE(st.init(base, 64, 64));
    lzham::symbol_codec codec;
    ASSERT_TRUE(codec.start_encoding(1024));
    // The order of the header fields is that of comp_block: block type, arithmetic coder start,
    // then the reset kind. start_of_block is given no codec, so its place between them adds
    // nothing to the stream.
    ASSERT_TRUE(codec.encode_bits(lzham::CLZDecompBase::cCompBlock, 2));
    ASSERT_TRUE(codec.encode_arith_init());
    st.start_of_block(accel, 0, 0);
    ASSERT_TRUE(codec.encode_bits(0, 2));
    uint32_t pos = 0;
    for (const item& it : c.items) {
      // A partial reset outputs no bytes, so pos stays where it is.
      if (it.kind == item::kPartialReset) {
        ASSERT_TRUE(st.encode_reset_state_partial(codec, accel));
        continue;
      }
      lzdecision d(int32_t(pos), 0, 0);
      if (it.kind == item::kMatch) d = lzdecision(int32_t(pos), int32_t(it.len), int32_t(it.value));
      // The rep index r becomes the distance -1 - r, so rep(2, 3) is passed as -3.
      if (it.kind == item::kRep) d = lzdecision(int32_t(pos), int32_t(it.len), -1 - int32_t(it.value));
      ASSERT_TRUE(st.encode(codec, base, accel, d));
      // A literal is built with length 0 but must advance by one byte, or the next decision would
      // read the wrong place.
      pos += d.get_len();
      EXPECT_EQ(pos, st.m_next_pos);
    }
    ASSERT_TRUE(st.encode_eob(codec, accel, pos));
    ASSERT_TRUE(codec.stop_encoding(true));
    EXPECT_EQ(writer_block, bytes(codec.get_encoding_buf().begin(), codec.get_encoding_buf().end()));
    // These checks run after the end-of-block code, which must leave the state and the rep
    // distances as the last item set them.
    EXPECT_EQ(c.lz_state, st.m_lz_state);
    EXPECT_EQ(c.reps, std::vector<uint32_t>(st.m_rep_dist, st.m_rep_dist + 4));

    if (!c.decodable) continue;
    w.end_block();
    lzham_decompress_params p{};
    p.struct_size = sizeof(p);
    p.dict_size_log2 = c.dict_log2;
    p.decompress_flags = lzham_decomp_flag_compute_adler32;
    // The buffer has exactly the expected size, and n passes that capacity in.
    bytes back(out.size());
    size_t n = back.size();
    EXPECT_EQ(lzham_decomp_status_success,
              lzham::lzham_lib_decompress_memory(&p, back.data(), &n, w.stream.data(), w.stream.size(), nullptr));
    EXPECT_EQ(out, back);
  }
}

}  // namespace
