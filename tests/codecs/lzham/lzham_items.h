// Test-only LZHAM stream writer: builds streams from tables of items with the
// symbol codec and encoding models, writing the fields of each item in the
// stream's order, and keeps the bytes a decoder must produce.
#pragma once

#include <cstdint>
#include <vector>

#include "lzham_checksum.h"
#include "lzham_lzdecompbase.h"
#include "lzham_symbol_codec.h"

namespace lzham_items {

using bytes = std::vector<uint8_t>;

// One LZ item: a literal byte (coded as a delta literal in states 7-11), a
// full match, a rep match at rep distance `rep` (length 1 only at rep 0), or
// a partial state reset.
struct item {
  enum kind_t { kLiteral, kMatch, kRep, kPartialReset } kind;
  uint32_t value;  // literal byte, match distance, or rep index 0-3
  uint32_t len;
};
inline item lit(uint8_t c) { return {item::kLiteral, c, 0}; }
inline item match(uint32_t len, uint32_t dist) { return {item::kMatch, dist, len}; }
inline item rep(uint32_t index, uint32_t len) { return {item::kRep, index, len}; }
inline item partial_reset() { return {item::kPartialReset, 0, 0}; }
// Literals for every byte of a text.
inline std::vector<item> lits(const char* s) {
  std::vector<item> v;
  for (; *s; ++s) v.push_back(lit(uint8_t(*s)));
  return v;
}

class stream_writer {
 public:
  using model = lzham::quasi_adaptive_huffman_data_model;
  using base = lzham::CLZDecompBase;

  explicit stream_writer(uint32_t dict_size_log2, uint32_t max_update_interval = 64, uint32_t slow_rate = 64) {
    lz.init_position_slots(dict_size_log2);
    lit_model.init2(true, 256, max_update_interval, slow_rate);
    delta_model = lit_model;
    main_model.init2(true, 2 + (lz.m_num_lzx_slots - 1) * 8, max_update_interval, slow_rate);
    rep_len[0].init2(true, 257, max_update_interval, slow_rate);
    rep_len[1] = rep_len[0];
    large_len[0].init2(true, 250, max_update_interval, slow_rate);
    large_len[1] = large_len[0];
    low_dist.init2(true, 16, max_update_interval, slow_rate);
  }

  // The zlib-style header: method 14, FDICT with the seed bytes' Adler-32.
  void zlib_header(const bytes* seeds = nullptr, uint32_t level_bits = 0) {
    const uint32_t cmf = ((lz.m_dict_size_log2 - 15) << 4) | 14;
    uint32_t flg = (level_bits << 6) | (seeds ? 0x20 : 0);
    flg |= (31 - (cmf * 256 + flg) % 31) % 31;
    stream.push_back(uint8_t(cmf));
    stream.push_back(uint8_t(flg));
    if (seeds) {
      const uint32_t a = lzham::adler32(seeds->data(), seeds->size());
      for (int s = 24; s >= 0; s -= 8) stream.push_back(uint8_t(a >> s));
    }
  }

  // A compressed block of the items, ended by the end-of-block symbol.
  void comp_block(const std::vector<item>& items, uint32_t reset_kind = 0) {
    begin();
    put_bits(base::cCompBlock, 2);
    ok &= codec.encode_arith_init();
    put_bits(reset_kind, 2);
    apply_reset(reset_kind);
    state = 0;
    reps[0] = reps[1] = reps[2] = reps[3] = 1;
    for (const item& it : items) encode(it);
    bit(1, is_match[state]);
    bit(0, is_rep[state]);
    ok &= codec.encode(base::cLZXSpecialCodeEndOfBlockCode, main_model);
    end();
  }

  void raw_block(const bytes& data) {
    const uint32_t n = uint32_t(data.size() - 1);
    begin();
    put_bits(base::cRawBlock, 2);
    put_bits(n, 24);
    put_bits((n ^ (n >> 8) ^ (n >> 16)) & 0xFF, 8);
    ok &= codec.encode_align_to_byte();
    for (uint8_t c : data) put_bits(c, 8);
    out.insert(out.end(), data.begin(), data.end());
    end();
  }

  void sync_block(uint32_t reset_kind) {
    begin();
    put_bits(base::cSyncBlock, 2);
    put_bits(reset_kind, 2);
    ok &= codec.encode_align_to_byte();
    put_bits(0x0000, 16);
    put_bits(0xFFFF, 16);
    apply_reset(reset_kind);
    end();
  }

  // The end block with the Adler-32 of everything output (or a given one).
  void end_block() { end_block(lzham::adler32(out.data(), out.size())); }
  void end_block(uint32_t adler) {
    begin();
    put_bits(base::cEOFBlock, 2);
    ok &= codec.encode_align_to_byte();
    put_bits(adler, 32);
    end();
  }

  bytes stream;  // the stream so far
  bytes out;     // what a decoder outputs
  bool ok = true;  // every codec call succeeded

  // Models and state, as the stream's reader keeps them.
  base lz;
  lzham::symbol_codec codec;
  model lit_model, delta_model, main_model, rep_len[2], large_len[2], low_dist;
  lzham::adaptive_bit_model is_match[12], is_rep[12], is_rep0[12], is_rep0_single[12], is_rep1[12], is_rep2[12];
  uint32_t state = 0;
  uint32_t reps[4] = {1, 1, 1, 1};

 private:
  void begin() { ok &= codec.start_encoding(1024); }
  void end() {
    ok &= codec.stop_encoding(true);
    stream.insert(stream.end(), codec.get_encoding_buf().begin(), codec.get_encoding_buf().end());
  }
  void put_bits(uint32_t v, uint32_t n) { ok &= codec.encode_bits(v, n); }
  void bit(uint32_t b, lzham::adaptive_bit_model& m) { ok &= codec.encode(b, m); }

  void apply_reset(uint32_t kind) {
    model* all[] = {&lit_model, &delta_model, &main_model, &rep_len[0], &rep_len[1], &large_len[0], &large_len[1], &low_dist};
    if (kind == base::cFlushUpdateRates) {
      for (model* m : all) m->reset_update_rate();
    } else if (kind == base::cFlushResetAll) {
      for (model* m : all) ok &= m->reset();
      for (auto* set : {is_match, is_rep, is_rep0, is_rep0_single, is_rep1, is_rep2})
        for (int i = 0; i < 12; ++i) set[i].clear();
    }
  }

  // Huge lengths: prefix 0, 10, 110 or 111, then 8, 10, 12 or 16 raw bits.
  void huge(uint32_t len) {
    uint32_t k = 3;
    while (k > 0 && len < lzham::s_huge_match_base_len[k]) --k;
    for (uint32_t i = 0; i < k; ++i) put_bits(1, 1);
    if (k < 3) put_bits(0, 1);
    put_bits(len - lzham::s_huge_match_base_len[k], lzham::s_huge_match_code_len[k]);
  }
  void rep_length(uint32_t len, model& m) {
    if (len <= 257) {
      ok &= codec.encode(len - 2, m);
    } else {
      ok &= codec.encode(256, m);
      huge(len);
    }
  }

  void copy_out(uint32_t len, uint32_t dist) {
    // A distance before the start (a stream meant to be refused) copies zeros.
    for (uint32_t i = 0; i < len; ++i) out.push_back(dist <= out.size() ? out[out.size() - dist] : 0);
  }

  void encode(const item& it) {
    const uint32_t s = state;
    const bool after_match = s >= base::cNumLitStates;
    if (it.kind == item::kLiteral) {
      bit(0, is_match[s]);
      if (!after_match)
        ok &= codec.encode(it.value, lit_model);
      else
        ok &= codec.encode(it.value ^ out[out.size() - reps[0]], delta_model);
      out.push_back(uint8_t(it.value));
      state = lzham::s_literal_next_state[s];
      return;
    }
    bit(1, is_match[s]);
    if (it.kind == item::kPartialReset) {
      bit(0, is_rep[s]);
      ok &= codec.encode(base::cLZXSpecialCodePartialStateReset, main_model);
      state = 0;
      reps[0] = reps[1] = reps[2] = reps[3] = 1;
      return;
    }
    if (it.kind == item::kMatch) {
      bit(0, is_rep[s]);
      const uint32_t dist = it.value, len = it.len;
      uint32_t slot = lz.m_num_lzx_slots - 1;
      while (slot > 1 && base::m_lzx_position_base[slot] > dist) --slot;
      const uint32_t code = len - 2 < 7 ? len - 2 : 7;
      ok &= codec.encode(2 + (slot - 1) * 8 + code, main_model);
      if (code == 7) {
        model& m = large_len[after_match];
        if (len <= 257) {
          ok &= codec.encode(len - 9, m);
        } else {
          ok &= codec.encode(249, m);
          huge(len);
        }
      }
      const uint32_t extra = dist - base::m_lzx_position_base[slot];
      const uint32_t eb = base::m_lzx_position_extra_bits[slot];
      if (eb < 3) {
        put_bits(extra, eb);
      } else if (eb < 5) {
        ok &= codec.encode(extra, low_dist);
      } else {
        put_bits(extra >> 4, eb - 4);
        ok &= codec.encode(extra & 15, low_dist);
      }
      reps[3] = reps[2];
      reps[2] = reps[1];
      reps[1] = reps[0];
      reps[0] = dist;
      state = after_match ? 10 : 7;
      copy_out(len, dist);
      return;
    }
    bit(1, is_rep[s]);
    const uint32_t r = it.value, len = it.len;
    if (r == 0) {
      bit(1, is_rep0[s]);
      if (len == 1) {
        bit(1, is_rep0_single[s]);
        state = after_match ? 11 : 9;
      } else {
        bit(0, is_rep0_single[s]);
        rep_length(len, rep_len[after_match]);
        state = after_match ? 11 : 8;
      }
    } else {
      bit(0, is_rep0[s]);
      rep_length(len, rep_len[after_match]);
      bit(r == 1, is_rep1[s]);
      if (r >= 2) bit(r == 2, is_rep2[s]);
      const uint32_t d = reps[r];
      for (uint32_t i = r; i > 0; --i) reps[i] = reps[i - 1];
      reps[0] = d;
      state = after_match ? 11 : 8;
    }
    copy_out(len, reps[0]);
  }
};

}  // namespace lzham_items
