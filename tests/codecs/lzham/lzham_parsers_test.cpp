// LZHAM parsers through a small driver: pieces of a block are parsed, the
// decisions checked against the window and re-priced, coded into blocks
// framed by hand, and the stream decoded back to the input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lzham_checksum.h"
#include "lzham_lzcomp_internal.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using lzham::lzcompressor;
using lzdecision = lzcompressor::lzdecision;

enum class parser { optimal, extreme, greedy };

struct driver_result {
  bytes stream;
  size_t decisions = 0;
  size_t longest = 0;
  size_t blocks = 0;
  // Prices of the coded decisions, each taken from the live coding state
  // just before it is coded, in units of 2^-24 bit.
  uint64_t live_price = 0;
};

// Codes `in` in blocks of at most `block_size` bytes, each parsed in pieces
// of at most `piece` bytes by the chosen parser, and checks every piece.
driver_result drive(const bytes& in, uint32_t dict_log2, uint32_t level, parser which, uint32_t piece = 3072,
                    uint32_t block_size = 32768) {
  driver_result res;
  auto comp = std::make_unique<lzcompressor>();
  lzcompressor::init_params params;
  params.m_dict_size_log2 = dict_log2;
  params.m_compression_level = level;
  params.m_table_max_update_interval = 64;
  params.m_table_update_interval_slow_rate = 64;
  if (which == parser::extreme) params.m_compress_flags = lzham_comp_flag_extreme_parsing;
  params.m_total_input_size = in.size();
  EXPECT_TRUE(comp->init(params));
  lzcompressor& c = *comp;
  auto& codec = c.m_codec;
  const uint32_t mask = (1u << dict_log2) - 1;

  for (size_t at = 0; at < in.size();) {
    const uint32_t len = uint32_t(std::min<size_t>({block_size, in.size() - at, c.m_accel.get_max_add_bytes()}));
    EXPECT_TRUE(c.m_accel.add_bytes_begin(len, in.data() + at));
    uint32_t cur = c.m_accel.get_lookahead_pos() & mask;
    EXPECT_TRUE(codec.start_encoding(len * 2 + 64));
    EXPECT_TRUE(codec.encode_bits(lzham::CLZDecompBase::cCompBlock, 2));
    EXPECT_TRUE(codec.encode_arith_init());
    c.m_state.start_of_block(c.m_accel, cur, 0);
    EXPECT_TRUE(codec.encode_bits(0, 2));

    uint32_t left = len;
    while (left) {
      lzcompressor::parse_thread_state& ps = c.m_parse_slots[which == parser::greedy ? 1 : 0];
      ps.m_work_state = c.m_state;
      ps.m_work_state.m_next_pos = cur;
      ps.m_piece_start = cur;
      ps.m_piece_len = std::min(left, which == parser::greedy ? 65536u : piece);
      ps.m_greedy_limit = 0xFFFFFFFFu;
      const lzcompressor::state_base start = ps.m_work_state;
      bool ok = false;
      uint64_t path_cost = 0;
      if (which == parser::greedy) {
        ok = c.greedy_parse(ps);
      } else if (which == parser::extreme) {
        ok = c.extreme_parse(ps);
        path_cost = ps.m_lattice[ps.m_piece_len].m_paths[0].m_cost;
      } else {
        ok = c.optimal_parse(ps);
        path_cost = reinterpret_cast<const lzcompressor::path_entry*>(ps.m_lattice.data())[ps.m_piece_len].m_cost;
      }
      EXPECT_TRUE(ok);
      if (!ok) return res;

      std::vector<lzdecision> decs(ps.m_chosen.begin(), ps.m_chosen.end());
      if (ps.m_chosen_reversed) std::reverse(decs.begin(), decs.end());
      // The decisions cover the piece exactly, agree with the window, and
      // their prices along the path add up to the path's cost.
      lzcompressor::state pricing = c.m_state;
      static_cast<lzcompressor::state_base&>(pricing) = start;
      uint64_t priced = 0;
      uint32_t pos = cur;
      for (const lzdecision& d : decs) {
        EXPECT_EQ(int32_t(pos), d.m_pos);
        if (which != parser::greedy) EXPECT_LE(d.m_len, 257);
        if (d.is_match()) {
          const uint32_t dist = d.is_rep() ? pricing.m_rep_dist[d.get_rep_index()] : uint32_t(d.m_dist);
          EXPECT_LE(dist, pos - (c.m_accel.get_lookahead_pos() & mask) + c.m_accel.get_cur_dict_size());
          for (int32_t k = 0; k < d.m_len; ++k)
            if (c.m_accel[pos + k] != c.m_accel[pos + k - dist]) {
              ADD_FAILURE() << "match bytes differ at " << pos + k;
              return res;
            }
        }
        priced += pricing.get_cost(c, c.m_accel, d);
        pricing.partial_advance(d);
        pos += d.get_len();
        res.longest = std::max<size_t>(res.longest, d.get_len());
      }
      EXPECT_EQ(cur + ps.m_piece_len, pos);
      if (which != parser::greedy) EXPECT_EQ(path_cost, priced);

      for (const lzdecision& d : decs) {
        res.live_price += c.m_state.get_cost(c, c.m_accel, d);
        EXPECT_TRUE(c.m_state.encode(codec, c, c.m_accel, d));
        c.m_accel.advance_bytes(d.get_len());
      }
      res.decisions += decs.size();
      cur += ps.m_piece_len;
      left -= ps.m_piece_len;
    }
    EXPECT_TRUE(c.m_state.encode_eob(codec, c.m_accel, cur));
    EXPECT_TRUE(codec.stop_encoding(true));
    res.stream.insert(res.stream.end(), codec.get_encoding_buf().begin(), codec.get_encoding_buf().end());
    ++res.blocks;
    at += len;
  }
  // End block: type 3, align, the Adler-32 of the input.
  EXPECT_TRUE(codec.start_encoding(16));
  EXPECT_TRUE(codec.encode_bits(lzham::CLZDecompBase::cEOFBlock, 2));
  EXPECT_TRUE(codec.encode_align_to_byte());
  EXPECT_TRUE(codec.encode_bits(lzham::adler32(in.data(), in.size()), 32));
  EXPECT_TRUE(codec.stop_encoding(true));
  res.stream.insert(res.stream.end(), codec.get_encoding_buf().begin(), codec.get_encoding_buf().end());
  return res;
}

bytes decode(const bytes& stream, size_t size, uint32_t dict_log2) {
  lzham_decompress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = dict_log2;
  p.table_max_update_interval = 64;
  p.table_update_interval_slow_rate = 64;
  p.decompress_flags = lzham_decomp_flag_compute_adler32;
  bytes out(size);
  size_t out_len = out.size();
  const auto st = lzham::lzham_lib_decompress_memory(&p, out.data(), &out_len, stream.data(), stream.size(), nullptr);
  EXPECT_EQ(lzham_decomp_status_success, st);
  out.resize(out_len);
  return out;
}

TEST(LzhamParsers, DriverRoundTripsEveryLevel) {
  // Dictionary log2 26 (its larger main alphabet) only on two of the inputs.
  const std::vector<std::pair<std::string, bytes>> inputs = {
      {"run", bytes(5000, 'z')},
      {"text", fixtures::text(20000)},
      {"random", fixtures::random_bytes(3000, 4)},
      {"periodic", fixtures::periodic(9000, 37)},
      {"pdf", fixtures::sample_prefix("paper-100k.pdf", 24000)},
      {"html", fixtures::sample_prefix("html", 16000)},
  };
  for (const auto& [name, in] : inputs) {
    for (uint32_t dict_log2 : {15u, 26u}) {
      if (dict_log2 == 26 && name != "text" && name != "pdf") continue;
      for (uint32_t level = 0; level <= 4; ++level) {
        SCOPED_TRACE(name + " dict " + std::to_string(dict_log2) + " level " + std::to_string(level));
        const driver_result r = drive(in, dict_log2, level, parser::optimal);
        EXPECT_EQ(in, decode(r.stream, in.size(), dict_log2));
        // The parsers choose by price, so a price that strays from what the
        // coder writes costs size that no round trip shows. Each block adds
        // its header, end-of-block symbol and coder flush (a few bytes).
        const double priced_bytes = double(r.live_price) / double(uint64_t(1) << 24) / 8.0;
        EXPECT_NEAR(double(r.stream.size()), priced_bytes, 0.002 * priced_bytes + 8.0 * double(r.blocks + 1));
      }
      SCOPED_TRACE(name + " extreme dict " + std::to_string(dict_log2));
      const driver_result r = drive(in, dict_log2, 4, parser::extreme);
      EXPECT_EQ(in, decode(r.stream, in.size(), dict_log2));
    }
  }
}

TEST(LzhamParsers, SmallPiecesAndOneBytePieces) {
  const bytes in = fixtures::text(3000);
  for (uint32_t piece : {1u, 2u, 7u, 1536u}) {
    SCOPED_TRACE(piece);
    const driver_result r = drive(in, 15, 2, parser::optimal, piece);
    EXPECT_EQ(in, decode(r.stream, in.size(), 15));
    if (piece == 1) EXPECT_EQ(in.size(), r.decisions);
  }
}

TEST(LzhamParsers, GreedyDecisionsReachTheLongestLengths) {
  // 70,000 bytes of one byte: the greedy parser takes matches far longer
  // than 257, at most a piece of 65,536 bytes.
  const bytes in = fixtures::cat(bytes(1, 'q'), bytes(70000, 'a'));
  const driver_result r = drive(in, 17, 2, parser::greedy, 3072, 16384);
  EXPECT_EQ(in, decode(r.stream, in.size(), 17));
  EXPECT_GT(r.longest, 257u);
  const bytes big = fixtures::cat(bytes(1, 'q'), bytes(140000, 'b'));
  const driver_result r2 = drive(big, 18, 2, parser::greedy, 3072, 140001);
  EXPECT_EQ(65536u, r2.longest);
  EXPECT_EQ(big, decode(r2.stream, big.size(), 18));
}

TEST(LzhamParsers, GreedyGivesUpAtItsDecisionLimit) {
  auto comp = std::make_unique<lzcompressor>();
  lzcompressor::init_params params;
  params.m_dict_size_log2 = 15;
  ASSERT_TRUE(comp->init(params));
  bytes in(1000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  ASSERT_TRUE(comp->m_accel.add_bytes_begin(uint32_t(in.size()), in.data()));
  lzcompressor::parse_thread_state& ps = comp->m_parse_slots[1];
  ps.m_work_state = comp->m_state;
  ps.m_piece_start = 0;
  ps.m_piece_len = 3;
  ps.m_greedy_limit = 2;
  ps.m_greedy_gave_up = false;
  EXPECT_FALSE(comp->greedy_parse(ps));
  EXPECT_TRUE(ps.m_greedy_gave_up);
  EXPECT_EQ(2u, ps.m_chosen.size());
  EXPECT_EQ(2u, ps.m_greedy_bytes_coded);
  // The limit is checked even when the piece is covered.
  ps.m_work_state = comp->m_state;
  ps.m_piece_len = 2;
  ps.m_greedy_gave_up = false;
  EXPECT_FALSE(comp->greedy_parse(ps));
  EXPECT_TRUE(ps.m_greedy_gave_up);
}

TEST(LzhamParsers, ExtremeNodeKeepsTheCheaperOfOneStateAndAtMostFour) {
  lzcompressor::node n{};
  n.m_path_count = 0;
  lzcompressor::state_base parent;
  // Full matches at different distances end in different coding states;
  // distance 10 is offered three times.
  struct offer {
    int32_t dist;
    uint64_t cost;
    uint32_t complexity;
  };
  const offer offers[] = {{10, 500, 7}, {11, 400, 7}, {10, 300, 7}, {12, 450, 7}, {13, 350, 7},
                          {14, 200, 7}, {10, 300, 6}, {15, 900, 7}};
  for (const offer& o : offers) n.add_state(1, 0, lzdecision(5, 3, o.dist), parent, o.cost, o.complexity);
  ASSERT_EQ(4u, n.m_path_count);
  const uint64_t want_cost[] = {200, 300, 350, 400};
  const int32_t want_dist[] = {14, 10, 13, 11};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(want_cost[i], n.m_paths[i].m_cost) << i;
    EXPECT_EQ(uint32_t(want_dist[i]), n.m_paths[i].m_state_at.m_rep_dist[0]) << i;
  }
  // Distance 10's path was improved twice: cost 500 -> 300, then complexity 7 -> 6.
  EXPECT_EQ(6u, n.m_paths[1].m_complexity);
}

}  // namespace
