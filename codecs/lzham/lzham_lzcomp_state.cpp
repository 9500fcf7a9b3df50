// The encoder's coding state: LZ state machine, rep distances, bit and
// Huffman models, the coding of one decision and the prices of decisions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "lzham_assert.h"
#include "lzham_lzcomp_internal.h"

namespace lzham {

namespace {

// -log2(i / 2048) in units of 2^-24 bit, rounded to the nearest integer:
// log2(i) = k + ln(m) / ln 2 with i = m 2^k, m in [1, 2), and
// ln(m) = 2 atanh((m - 1) / (m + 1)) summed as its series (the ratio is at
// most 1/3, so 40 terms are far below double precision).
constexpr double kLn2 = 0.693147180559945309417232121458176568;

// The loop runs for n = 1, 3 up to 79, with term holding z^n. For m = 1.5, z is 0.2 and the first
// terms 2 * (0.2 + 0.008 / 3) already give 0.4053 of the true 0.4055. At m = 1 the sum is zero, so
// powers of two get exact prices.
constexpr double ln_1_to_2(double m) {
  const double z = (m - 1.0) / (m + 1.0);
  const double z2 = z * z;
  double term = z, sum = 0.0;
  for (int n = 1; n < 80; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2.0 * sum;
}

// Index i stands for the probability i / 2048. Entry 0 keeps the value 0 because the logarithm of
// zero does not exist, so it is no usable price. For i = 1536, k is 10 and m is 1.5, which gives 1
// - 0.585 = 0.415 bit.
constexpr std::array<uint32_t, 2048> make_prob_cost() {
  std::array<uint32_t, 2048> t{};
  for (uint32_t i = 1; i < 2048; ++i) {
    uint32_t k = 0;
    while ((i >> (k + 1)) != 0) ++k;
    const double m = double(i) / double(1u << k);
    const double bits = double(11 - k) - ln_1_to_2(m) / kLn2;
    t[i] = uint32_t(bits * double(cBitCostScale) + 0.5);
  }
  return t;
}

constexpr std::array<uint32_t, 2048> k_prob_cost = make_prob_cost();
// Pins both ends of the table and an exact power of two at build time: 1 / 2048 costs 11 * 2^24
// and one half costs 2^24. A change to the series or the rounding that moves these prices stops
// the build.
static_assert(k_prob_cost[1] == 184549376u && k_prob_cost[1024] == 16777216u && k_prob_cost[2047] == 11821u);

using lzdecision = lzcompressor::lzdecision;

// Huffman prices are whole bits, while bit models price in fractions, so the shift brings both to
// the same unit before they are added.
inline uint64_t huff_cost(const quasi_adaptive_huffman_data_model& model, uint32_t sym) {
  return uint64_t(model.get_cost(sym)) << cBitCostScaleShift;
}

// Bits of a huge length (258 and up) after its model symbol: a prefix of
// 0, 10, 110 or 111 and 8, 10, 12 or 16 raw bits.
inline uint32_t huge_len_bits(uint32_t len, uint32_t& value) {
  // Prefix and raw bits are packed into one value, prefix on top, so that a single write sends
  // both. In this first range the prefix is a zero bit above 8 raw bits: 258 gives 0 and 513 gives
  // 255.
  const uint32_t k = len - 258;
  if (k < 256) {
    value = k;
    return 9;
  }
  if (k < 1280) {
    // 0x800 is the prefix 10 above ten raw bits. Lengths 514 to 1537 land here, so len - 514 stays
    // within 0 to 1023 and cannot disturb the prefix.
    value = 0x800 | (len - 514);
    return 12;
  }
  if (k < 5376) {
    // 0x6000 is the prefix 110 above twelve raw bits, for lengths 1538 to 5633.
    value = 0x6000 | (len - 1538);
    return 15;
  }
  // 0x70000 is the prefix 111 above sixteen raw bits. The length must not exceed 5634 + 65535 =
  // 71169, or the value would run into the prefix.
  value = 0x70000 | (len - 5634);
  return 19;
}

// Pricing needs only the number of bits; sharing the function keeps the price equal to what is
// written.
inline uint32_t huge_len_bit_count(uint32_t len) {
  uint32_t v;
  return huge_len_bits(len, v);
}

// Codes decisions into a block.
struct encoding_coder {
  symbol_codec& codec;
  bool bit(uint32_t b, adaptive_bit_model& m) { return codec.encode(b, m); }
  bool sym(uint32_t s, quasi_adaptive_huffman_data_model& m) { return codec.encode(s, m); }
  bool bits(uint32_t v, uint32_t n) { return codec.encode_bits(v, n); }
};

// Adapts the models exactly as coding would, writing nothing.
struct advancing_coder {
  bool bit(uint32_t b, adaptive_bit_model& m) {
    m.update(b);
    return true;
  }
  bool sym(uint32_t s, quasi_adaptive_huffman_data_model& m) { return m.update_sym(s); }
  // Raw bits belong to no model, so there is nothing to adapt.
  bool bits(uint32_t, uint32_t) { return true; }
};

}  // namespace

// Declared with the symbol codec; the bit models price decisions with it.
#define LZHAM_C1(i) k_prob_cost[i]
#define LZHAM_C8(i) LZHAM_C1(i), LZHAM_C1(i + 1), LZHAM_C1(i + 2), LZHAM_C1(i + 3), LZHAM_C1(i + 4), LZHAM_C1(i + 5), \
                    LZHAM_C1(i + 6), LZHAM_C1(i + 7)
#define LZHAM_C64(i) LZHAM_C8(i), LZHAM_C8(i + 8), LZHAM_C8(i + 16), LZHAM_C8(i + 24), LZHAM_C8(i + 32), \
                     LZHAM_C8(i + 40), LZHAM_C8(i + 48), LZHAM_C8(i + 56)
#define LZHAM_C512(i) LZHAM_C64(i), LZHAM_C64(i + 64), LZHAM_C64(i + 128), LZHAM_C64(i + 192), LZHAM_C64(i + 256), \
                      LZHAM_C64(i + 320), LZHAM_C64(i + 384), LZHAM_C64(i + 448)
// The elements are constant expressions, so the table is filled before any dynamic initialiser
// runs and other sources may price from it at any time.
const uint32_t g_prob_cost[2048] = {LZHAM_C512(0), LZHAM_C512(512), LZHAM_C512(1024), LZHAM_C512(1536)};
#undef LZHAM_C512
#undef LZHAM_C64
#undef LZHAM_C8
#undef LZHAM_C1


// Repeats the state and distance changes of code_decision without touching a model, which lets a
// parse path carry just this small part of the state. The two must stay in step, or paths would be
// priced from states that coding does not reach.
void lzcompressor::state_base::partial_advance(const lzdecision& lzdec) {
  if (lzdec.is_lit()) {
    m_lz_state = s_literal_next_state[m_lz_state];
  } else if (lzdec.is_full_match()) {
    // The oldest distance drops out. The new one is pushed even when the history already holds it,
    // so duplicates are possible.
    m_rep_dist[3] = m_rep_dist[2];
    m_rep_dist[2] = m_rep_dist[1];
    m_rep_dist[1] = m_rep_dist[0];
    m_rep_dist[0] = uint32_t(lzdec.m_dist);
    // The test looks at the state before this match: 7 follows a literal state and 10 follows a
    // match state.
    m_lz_state = m_lz_state < cNumLitStates ? 7 : 10;
  } else {
    const uint32_t r = lzdec.get_rep_index();
    if (r == 0) {
      // A single byte at rep 0 gets its own state, 9, only after a literal state; after a match
      // state both kinds of rep lead to 11.
      if (lzdec.m_len == 1)
        m_lz_state = m_lz_state < cNumLitStates ? 9 : 11;
      else
        m_lz_state = m_lz_state < cNumLitStates ? 8 : 11;
    } else {
      // The chosen distance is read before the shifts overwrite its slot, then goes to the front.
      // With distances 10, 20, 30, 40 and r = 2 the result is 30, 10, 20, 40; with r = 3 it is 40,
      // 10, 20, 30.
      const uint32_t d = m_rep_dist[r];
      if (r == 1) {
        m_rep_dist[1] = m_rep_dist[0];
      } else if (r == 2) {
        m_rep_dist[2] = m_rep_dist[1];
        m_rep_dist[1] = m_rep_dist[0];
      } else {
        m_rep_dist[3] = m_rep_dist[2];
        m_rep_dist[2] = m_rep_dist[1];
        m_rep_dist[1] = m_rep_dist[0];
      }
      m_rep_dist[0] = d;
      m_lz_state = m_lz_state < cNumLitStates ? 8 : 11;
    }
  }
  // get_len() counts a literal as 1 although its m_len is 0, so a literal still moves the position
  // on by one byte.
  m_next_pos = uint32_t(lzdec.m_pos) + lzdec.get_len();
}

lzcompressor::state::state() { clear(); }

// Clears the Huffman models but leaves the bit models alone; reset() is what clears those. init()
// has to run again before the Huffman models can code.
void lzcompressor::state::clear() {
  m_next_pos = 0;
  m_lz_state = 0;
  m_block_start_pos = 0;
  for (uint32_t& d : m_rep_dist) d = 1;
  m_literal_model.clear();
  m_delta_literal_model.clear();
  m_main_model.clear();
  m_rep_len_model[0].clear();
  m_rep_len_model[1].clear();
  m_large_len_model[0].clear();
  m_large_len_model[1].clear();
  m_low_dist_model.clear();
}

// Stops at the first model that cannot be set up, leaving the later ones untouched, so a state
// whose init() failed must not be used. Bit models and m_block_start_pos are not set here.
bool lzcompressor::state::init(CLZBase& lzbase, uint32_t table_max_update_interval,
                               uint32_t table_update_interval_slow_rate) {
  m_next_pos = 0;
  m_lz_state = 0;
  const uint32_t iv = table_max_update_interval, rate = table_update_interval_slow_rate;
  if (!m_rep_len_model[0].init2(true, cRepLenSyms, iv, rate)) return false;
  // The two length models of a pair, one for after a literal and one for after a match, have the
  // same size and rates, so the second is copied from the first.
  m_rep_len_model[1] = m_rep_len_model[0];
  if (!m_large_len_model[0].init2(true, cLZXNumSecondaryLengths, iv, rate)) return false;
  m_large_len_model[1] = m_large_len_model[0];
  // The alphabet is the special codes followed by 8 symbols for each usable slot. The 8 has to
  // match cLZXNumPrimaryLengths, the stride code_decision uses to form a symbol. The slot count
  // must be known in lzbase before this call.
  if (!m_main_model.init2(true, cLZXNumSpecialLengths + (lzbase.m_num_lzx_slots - cLZXLowestUsableMatchSlot) * 8,
                          iv, rate))
    return false;
  if (!m_low_dist_model.init2(true, 1u << cLZXLowDistBits, iv, rate)) return false;
  if (!m_literal_model.init2(true, 256, iv, rate)) return false;
  if (!m_delta_literal_model.init2(true, 256, iv, rate)) return false;
  for (uint32_t& d : m_rep_dist) d = 1;
  return true;
}

// Starts the statistics afresh, bit models included, while the model sizes chosen by init() stay
// in force. start_of_block() and reset_state_partial() reset far less.
void lzcompressor::state::reset() {
  m_next_pos = 0;
  m_lz_state = 0;
  m_block_start_pos = 0;
  for (uint32_t& d : m_rep_dist) d = 1;
  for (uint32_t i = 0; i < cNumStates; ++i) {
    m_is_match_model[i].clear();
    m_is_rep_model[i].clear();
    m_is_rep0_model[i].clear();
    m_is_rep0_single_byte_model[i].clear();
    m_is_rep1_model[i].clear();
    m_is_rep2_model[i].clear();
  }
  m_literal_model.reset();
  m_delta_literal_model.reset();
  m_main_model.reset();
  m_rep_len_model[0].reset();
  m_rep_len_model[1].reset();
  m_large_len_model[0].reset();
  m_large_len_model[1].reset();
  m_low_dist_model.reset();
}

// The models are not touched, so what they learned in earlier blocks carries over. Only distances,
// state and positions start anew, and m_block_start_pos becomes the limit for get_pred_char().
void lzcompressor::state::start_of_block(const search_accelerator&, uint32_t cur_ofs, uint32_t) {
  for (uint32_t& d : m_rep_dist) d = 1;
  m_lz_state = 0;
  m_next_pos = cur_ofs;
  m_block_start_pos = cur_ofs;
}

// Positions and models stay as they are, so this can take place in the middle of a block.
void lzcompressor::state::reset_state_partial() {
  for (uint32_t& d : m_rep_dist) d = 1;
  m_lz_state = 0;
}

// Covers the Huffman models only; the bit models have no part in it.
void lzcompressor::state::reset_update_rate() {
  m_literal_model.reset_update_rate();
  m_delta_literal_model.reset_update_rate();
  m_main_model.reset_update_rate();
  m_rep_len_model[0].reset_update_rate();
  m_rep_len_model[1].reset_update_rate();
  m_large_len_model[0].reset_update_rate();
  m_large_len_model[1].reset_update_rate();
  m_low_dist_model.reset_update_rate();
}

// One body serves encode() and advance(), so both adapt the models in the same way. The order of
// bits and symbols is the stream format, and the decoder must read them in that order. A failure
// returns at once without undoing the models already adapted, so the state cannot be used to go on
// coding.
template <typename Coder>
bool lzcompressor::state::code_decision(Coder& coder, CLZBase& lzbase, const search_accelerator& dict,
                                        const lzdecision& lzdec) {
  // The state before the decision picks the models throughout; m_lz_state changes only once the
  // symbols are coded.
  const uint32_t s = m_lz_state;
  const uint32_t pos = uint32_t(lzdec.m_pos);
  const bool after_match = s >= cNumLitStates;
  if (lzdec.is_lit()) {
    if (!coder.bit(0, m_is_match_model[s])) return false;
    const uint32_t lit = dict[pos];
    if (!after_match) {
      if (!coder.sym(lit, m_literal_model)) return false;
    } else {
      // After a match the literal is usually close to the byte at the last
      // distance: code their difference.
      const uint32_t rep_lit = dict[pos - m_rep_dist[0]];
      // Equal bytes give 0 and bytes that differ in one bit give a single set bit, such as 0x61
      // against 0x41 giving 0x20. get_cost() and get_lit_cost() have to form the same value.
      if (!coder.sym(lit ^ rep_lit, m_delta_literal_model)) return false;
    }
    m_lz_state = s_literal_next_state[s];
  } else {
    if (!coder.bit(1, m_is_match_model[s])) return false;
    const uint32_t len = uint32_t(lzdec.m_len);
    if (lzdec.is_rep()) {
      if (!coder.bit(1, m_is_rep_model[s])) return false;
      const uint32_t r = lzdec.get_rep_index();
      // Lengths up to cMaxMatchLen have a symbol of their own. The last symbol is an escape that
      // says the raw bits of a huge length follow.
      auto code_rep_len = [&]() {
        quasi_adaptive_huffman_data_model& model = m_rep_len_model[after_match];
        if (len <= cMaxMatchLen) return coder.sym(len - cMinMatchLen, model);
        uint32_t v;
        const uint32_t n = huge_len_bits(len, v);
        return coder.sym(cRepLenSyms - 1, model) && coder.bits(v, n);
      };
      if (r == 0) {
        if (!coder.bit(1, m_is_rep0_model[s])) return false;
        // Length 1 exists only at rep 0, where one bit says it all. At the other distances a
        // length below cMinMatchLen would wrap in len - cMinMatchLen, so callers must not pass
        // one.
        if (len == 1) {
          if (!coder.bit(1, m_is_rep0_single_byte_model[s])) return false;
          m_lz_state = after_match ? 11 : 9;
        } else {
          if (!coder.bit(0, m_is_rep0_single_byte_model[s])) return false;
          if (!code_rep_len()) return false;
          m_lz_state = after_match ? 11 : 8;
        }
      } else {
        if (!coder.bit(0, m_is_rep0_model[s])) return false;
        // The length goes out before the bits that pick the distance. Those bits are 1 for rep 1,
        // then 0 1 for rep 2 and 0 0 for rep 3.
        if (!code_rep_len()) return false;
        const uint32_t d = m_rep_dist[r];
        if (r == 1) {
          if (!coder.bit(1, m_is_rep1_model[s])) return false;
          m_rep_dist[1] = m_rep_dist[0];
        } else {
          if (!coder.bit(0, m_is_rep1_model[s])) return false;
          if (r == 2) {
            if (!coder.bit(1, m_is_rep2_model[s])) return false;
            m_rep_dist[2] = m_rep_dist[1];
            m_rep_dist[1] = m_rep_dist[0];
          } else {
            if (!coder.bit(0, m_is_rep2_model[s])) return false;
            m_rep_dist[3] = m_rep_dist[2];
            m_rep_dist[2] = m_rep_dist[1];
            m_rep_dist[1] = m_rep_dist[0];
          }
        }
        m_rep_dist[0] = d;
        m_lz_state = after_match ? 11 : 8;
      }
    } else {
      if (!coder.bit(0, m_is_rep_model[s])) return false;
      const uint32_t dist = uint32_t(lzdec.m_dist);
      uint32_t slot, ofs;
      lzbase.compute_lzx_position_slot(dist, slot, ofs);
      // With a shortest match of 2 and 8 primary lengths, lengths 2 to 8 give codes 0 to 6, and 9
      // or more all give code 7, which sends the reader on to the large length model.
      const uint32_t len_code = std::min(len - cMinMatchLen, uint32_t(cLZXNumPrimaryLengths - 1));
      const uint32_t main_sym =
          cLZXNumSpecialLengths + (slot - cLZXLowestUsableMatchSlot) * cLZXNumPrimaryLengths + len_code;
      if (!coder.sym(main_sym, m_main_model)) return false;
      if (len_code == cLZXNumPrimaryLengths - 1) {
        // Counting starts again at the first length the main symbol cannot hold, so length 9 is
        // symbol 0 here. The last symbol is the escape for huge lengths.
        quasi_adaptive_huffman_data_model& model = m_large_len_model[after_match];
        if (len <= cMaxMatchLen) {
          if (!coder.sym(len - (cMinMatchLen + cLZXNumPrimaryLengths - 1), model)) return false;
        } else {
          uint32_t v;
          const uint32_t n = huge_len_bits(len, v);
          if (!coder.sym(cLZXNumSecondaryLengths - 1, model) || !coder.bits(v, n)) return false;
        }
      }
      const uint32_t extra = m_lzx_position_extra_bits[slot];
      // Short offsets are sent raw. From 3 bits on, the low 4 bits go through a model, as they
      // tend to follow patterns, and only the bits above them are raw. With 6 extra bits and ofs
      // 45, the raw part is 2 in two bits and the modelled part is 13.
      if (extra < 3) {
        if (!coder.bits(ofs, extra)) return false;
      } else {
        if (extra > 4 && !coder.bits(ofs >> cLZXLowDistBits, extra - cLZXLowDistBits)) return false;
        if (!coder.sym(ofs & cLZXLowDistBitMask, m_low_dist_model)) return false;
      }
      // The history moves only after the offset is coded, in the same way as in partial_advance().
      m_rep_dist[3] = m_rep_dist[2];
      m_rep_dist[2] = m_rep_dist[1];
      m_rep_dist[1] = m_rep_dist[0];
      m_rep_dist[0] = dist;
      m_lz_state = after_match ? 10 : 7;
    }
  }
  m_next_pos = pos + lzdec.get_len();
  return true;
}

bool lzcompressor::state::encode(symbol_codec& codec, CLZBase& lzbase, const search_accelerator& dict,
                                 const lzdecision& lzdec) {
  encoding_coder coder{codec};
  return code_decision(coder, lzbase, dict, lzdec);
}

// Lets a caller bring the models to where encode() would leave them without producing output.
// Literals are read from dict, so the bytes must already be there.
bool lzcompressor::state::advance(CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec) {
  advancing_coder coder;
  return code_decision(coder, lzbase, dict, lzdec);
}

// The end of a block looks like a full match up to the main symbol, where a special code stands in
// place of a slot and length. The models adapt, but m_lz_state and the distances do not change.
bool lzcompressor::state::encode_eob(symbol_codec& codec, const search_accelerator&, uint32_t) {
  const uint32_t s = m_lz_state;
  return codec.encode(1, m_is_match_model[s]) && codec.encode(0, m_is_rep_model[s]) &&
         codec.encode(cLZXSpecialCodeEndOfBlockCode, m_main_model);
}

// Sent the same way as the end of block. The reset comes last because the code itself must be
// written with the models of the old state.
bool lzcompressor::state::encode_reset_state_partial(symbol_codec& codec, const search_accelerator&) {
  const uint32_t s = m_lz_state;
  if (!codec.encode(1, m_is_match_model[s]) || !codec.encode(0, m_is_rep_model[s]) ||
      !codec.encode(cLZXSpecialCodePartialStateReset, m_main_model))
    return false;
  reset_state_partial();
  return true;
}

// Adds up the price of exactly the symbols code_decision would send, so a change there needs the
// same change here. Nothing adapts, so the price holds for the models as they stand now.
uint64_t lzcompressor::state::get_cost(CLZBase& lzbase, const search_accelerator& dict,
                                       const lzdecision& lzdec) const {
  const uint32_t s = m_lz_state;
  const bool after_match = s >= cNumLitStates;
  const uint32_t pos = uint32_t(lzdec.m_pos);
  if (lzdec.is_lit()) {
    uint64_t cost = m_is_match_model[s].get_cost(0);
    const uint32_t lit = dict[pos];
    if (!after_match)
      cost += huff_cost(m_literal_model, lit);
    else
      cost += huff_cost(m_delta_literal_model, lit ^ dict[pos - m_rep_dist[0]]);
    return cost;
  }
  uint64_t cost = m_is_match_model[s].get_cost(1);
  const uint32_t len = uint32_t(lzdec.m_len);
  if (lzdec.is_rep()) {
    cost += m_is_rep_model[s].get_cost(1);
    const uint32_t r = lzdec.get_rep_index();
    auto rep_len_cost = [&]() -> uint64_t {
      const quasi_adaptive_huffman_data_model& model = m_rep_len_model[after_match];
      if (len <= cMaxMatchLen) return huff_cost(model, len - cMinMatchLen);
      return huff_cost(model, cRepLenSyms - 1) + (uint64_t(huge_len_bit_count(len)) << cBitCostScaleShift);
    };
    if (r == 0) {
      cost += m_is_rep0_model[s].get_cost(1);
      if (len == 1) return cost + m_is_rep0_single_byte_model[s].get_cost(1);
      return cost + m_is_rep0_single_byte_model[s].get_cost(0) + rep_len_cost();
    }
    cost += m_is_rep0_model[s].get_cost(0) + rep_len_cost();
    if (r == 1) return cost + m_is_rep1_model[s].get_cost(1);
    // Rep 2 and rep 3 share the 0 bit of the rep1 model and differ only in the rep2 bit.
    return cost + m_is_rep1_model[s].get_cost(0) + m_is_rep2_model[s].get_cost(r == 2 ? 1 : 0);
  }
  cost += m_is_rep_model[s].get_cost(0);
  uint32_t slot, ofs;
  lzbase.compute_lzx_position_slot(uint32_t(lzdec.m_dist), slot, ofs);
  const uint32_t len_code = std::min(len - cMinMatchLen, uint32_t(cLZXNumPrimaryLengths - 1));
  cost += huff_cost(m_main_model,
                    cLZXNumSpecialLengths + (slot - cLZXLowestUsableMatchSlot) * cLZXNumPrimaryLengths + len_code);
  if (len_code == cLZXNumPrimaryLengths - 1) {
    const quasi_adaptive_huffman_data_model& model = m_large_len_model[after_match];
    if (len <= cMaxMatchLen)
      cost += huff_cost(model, len - (cMinMatchLen + cLZXNumPrimaryLengths - 1));
    else
      cost += huff_cost(model, cLZXNumSecondaryLengths - 1) +
              (uint64_t(huge_len_bit_count(len)) << cBitCostScaleShift);
  }
  // Raw bits cost one bit each. With 3 or 4 extra bits there is no raw part, and the low distance
  // symbol carries the whole offset.
  const uint32_t extra = m_lzx_position_extra_bits[slot];
  if (extra < 3) return cost + (uint64_t(extra) << cBitCostScaleShift);
  if (extra > 4) cost += uint64_t(extra - cLZXLowDistBits) << cBitCostScaleShift;
  return cost + huff_cost(m_low_dist_model, ofs & cLZXLowDistBitMask);
}

// The caller picks the model of the match bit, but m_lz_state still decides between plain and
// delta literal. When the index equals m_lz_state, the result is that of get_cost() for a literal.
uint64_t lzcompressor::state::get_lit_cost(CLZBase&, const search_accelerator& dict, uint32_t dict_pos, uint32_t,
                                           uint32_t is_match_model_index) const {
  uint64_t cost = m_is_match_model[is_match_model_index].get_cost(0);
  const uint32_t lit = dict[dict_pos];
  if (m_lz_state < cNumLitStates)
    cost += huff_cost(m_literal_model, lit);
  else
    cost += huff_cost(m_delta_literal_model, lit ^ dict[dict_pos - m_rep_dist[0]]);
  return cost;
}

// Length 2 is length code 0, the first symbol of its slot, so no large length symbol needs
// pricing.
uint64_t lzcompressor::state::get_len2_match_cost(CLZBase& lzbase, uint32_t, uint32_t len2_match_dist,
                                                  uint32_t is_match_model_index) const {
  uint32_t slot, ofs;
  lzbase.compute_lzx_position_slot(len2_match_dist, slot, ofs);
  uint64_t cost = m_is_match_model[is_match_model_index].get_cost(1) + m_is_rep_model[m_lz_state].get_cost(0);
  cost += huff_cost(m_main_model, cLZXNumSpecialLengths + (slot - cLZXLowestUsableMatchSlot) * cLZXNumPrimaryLengths);
  const uint32_t extra = m_lzx_position_extra_bits[slot];
  if (extra < 3) return cost + (uint64_t(extra) << cBitCostScaleShift);
  if (extra > 4) cost += uint64_t(extra - cLZXLowDistBits) << cBitCostScaleShift;
  return cost + huff_cost(m_low_dist_model, ofs & cLZXLowDistBitMask);
}

// Fills pBitcosts[len] for each length from min_len to max_len. The index is the length itself, so
// the array needs max_len + 1 entries, and those below min_len are left as they were.
void lzcompressor::state::get_rep_match_costs(uint32_t, uint64_t* pBitcosts, uint32_t match_hist_index,
                                              int32_t min_len, int32_t max_len,
                                              uint32_t is_match_model_index) const {
  const uint32_t s = m_lz_state;
  const quasi_adaptive_huffman_data_model& model = m_rep_len_model[s >= cNumLitStates];
  // Reading the code lengths directly lets the loop add just one table entry per length to a base
  // that is the same for all of them.
  const uint8_t* lengths = model.get_code_lengths();
  uint64_t base = m_is_match_model[is_match_model_index].get_cost(1) + m_is_rep_model[s].get_cost(1);
  if (match_hist_index == 0) {
    base += m_is_rep0_model[s].get_cost(1);
    // The single byte has no length symbol, so it is priced apart and the loop then starts at 2.
    // For the other distances min_len must be at least cMinMatchLen, or the table index below
    // would turn negative.
    if (min_len == 1) {
      pBitcosts[1] = base + m_is_rep0_single_byte_model[s].get_cost(1);
      ++min_len;
    }
    base += m_is_rep0_single_byte_model[s].get_cost(0);
  } else {
    base += m_is_rep0_model[s].get_cost(0);
    if (match_hist_index == 1)
      base += m_is_rep1_model[s].get_cost(1);
    else
      base += m_is_rep1_model[s].get_cost(0) + m_is_rep2_model[s].get_cost(match_hist_index == 2 ? 1 : 0);
  }
  for (int32_t len = min_len; len <= max_len; ++len) {
    if (len <= int32_t(cMaxMatchLen))
      pBitcosts[len] = base + (uint64_t(lengths[len - cMinMatchLen]) << cBitCostScaleShift);
    else
      pBitcosts[len] = base + (uint64_t(lengths[cRepLenSyms - 1] + huge_len_bit_count(uint32_t(len)))
                               << cBitCostScaleShift);
  }
}

// For one distance only the length part of the price varies, so the match bits, slot extras and
// low distance symbol are summed once. min_len must be at least cMinMatchLen. The prices agree
// with get_cost() when the index equals m_lz_state.
void lzcompressor::state::get_full_match_costs(CLZBase& lzbase, uint32_t, uint64_t* pBitcosts,
                                               uint32_t match_dist, int32_t min_len, int32_t max_len,
                                               uint32_t is_match_model_index) const {
  const uint32_t s = m_lz_state;
  uint32_t slot, ofs;
  lzbase.compute_lzx_position_slot(match_dist, slot, ofs);
  uint64_t base = m_is_match_model[is_match_model_index].get_cost(1) + m_is_rep_model[s].get_cost(0);
  const uint32_t extra = m_lzx_position_extra_bits[slot];
  if (extra < 3) {
    base += uint64_t(extra) << cBitCostScaleShift;
  } else {
    if (extra > 4) base += uint64_t(extra - cLZXLowDistBits) << cBitCostScaleShift;
    base += huff_cost(m_low_dist_model, ofs & cLZXLowDistBitMask);
  }
  const uint8_t* main_lengths = m_main_model.get_code_lengths();
  const uint8_t* large_lengths = m_large_len_model[s >= cNumLitStates].get_code_lengths();
  const uint32_t main_base = cLZXNumSpecialLengths + (slot - cLZXLowestUsableMatchSlot) * cLZXNumPrimaryLengths;
  // Lengths from 9 up share this main symbol and differ only in what follows it.
  const uint32_t large_main = main_lengths[main_base + cLZXNumPrimaryLengths - 1];
  for (int32_t len = min_len; len <= max_len; ++len) {
    uint64_t bits;
    if (len < int32_t(cMinMatchLen + cLZXNumPrimaryLengths - 1))
      bits = main_lengths[main_base + len - cMinMatchLen];
    else if (len <= int32_t(cMaxMatchLen))
      bits = large_main + large_lengths[len - (cMinMatchLen + cLZXNumPrimaryLengths - 1)];
    else
      bits = large_main + large_lengths[cLZXNumSecondaryLengths - 1] + huge_len_bit_count(uint32_t(len));
    pBitcosts[len] = base + (bits << cBitCostScaleShift);
  }
}

uint32_t lzcompressor::state::get_pred_char(const search_accelerator& dict, int32_t pos,
                                            int32_t backward_ofs) const {
  // Bytes before the start of the block count as 0. With a block start of 100 and backward_ofs 2,
  // position 101 gives 0, while position 102 reads the byte at 100.
  if (int32_t(uint32_t(pos) - m_block_start_pos) < backward_ofs) return 0;
  return dict[uint32_t(pos - backward_ofs)];
}

// The same push as for a full match, but m_lz_state and m_next_pos stay unchanged.
void lzcompressor::state::update_match_hist(uint32_t match_dist) {
  m_rep_dist[3] = m_rep_dist[2];
  m_rep_dist[2] = m_rep_dist[1];
  m_rep_dist[1] = m_rep_dist[0];
  m_rep_dist[0] = match_dist;
}

int32_t lzcompressor::state::find_match_dist(uint32_t match_dist) const {
  // With duplicates the lowest index wins: right after start_of_block() all four distances are 1,
  // so a search for 1 returns 0.
  for (int32_t i = 0; i < int32_t(cMatchHistSize); ++i)
    if (m_rep_dist[i] == match_dist) return i;
  return -1;
}

// Prices and describes the decision from the current state without advancing it, so the call
// belongs before the decision is encoded.
void lzcompressor::state::print(symbol_codec&, CLZBase& lzbase, const search_accelerator& dict,
                                const lzdecision& lzdec) const {
  const uint32_t s = m_lz_state;
  const uint32_t pos = uint32_t(lzdec.m_pos);
  const uint32_t is_match = lzdec.is_match() ? 1 : 0;
  const double cost = double(get_cost(lzbase, dict, lzdec)) / double(cBitCostScale);
  std::printf("  pos: %u, state: %u, match_pred: %u, is_match_model_index: %u, is_match: %u, cost: %f\n", pos, s,
              0u, s, is_match, cost);
  if (lzdec.is_lit()) {
    const uint32_t lit = dict[pos];
    if (s < cNumLitStates) {
      std::printf("---Regular lit: %u '%c'\n", lit, (lit >= 32 && lit <= 127) ? int(lit) : '.');
    } else {
      const uint32_t rep_lit = dict[pos - m_rep_dist[0]];
      std::printf("***Delta lit: %u '%c', Mismatch: %u '%c', Delta: 0x%02X\n", lit,
                  (lit >= 32 && lit <= 127) ? int(lit) : '.', rep_lit, (rep_lit >= 32 && rep_lit <= 127) ? int(rep_lit) : '.',
                  lit ^ rep_lit);
    }
    return;
  }
  const uint32_t len = uint32_t(lzdec.m_len);
  // Stays equal to len for rep matches, so the truncation line at the end can appear only for full
  // matches.
  uint32_t actual_len = len;
  if (lzdec.is_full_match()) {
    uint32_t slot, ofs;
    lzbase.compute_lzx_position_slot(uint32_t(lzdec.m_dist), slot, ofs);
    std::printf("^^^Full match Len %u Dist %u, Slot %u, ExtraBits: %u", len, uint32_t(lzdec.m_dist), slot,
                uint32_t(m_lzx_position_extra_bits[slot]));
    if (m_lzx_position_extra_bits[slot] >= 3)
      std::printf("  (Low 4 bits: %u vs. %u)", ofs & cLZXLowDistBitMask, ofs & cLZXLowDistBitMask);
    std::printf("\n");
    actual_len = 0;
    const uint32_t dist = uint32_t(lzdec.m_dist);
    while (actual_len < cMaxMatchLen && dict[pos + actual_len] == dict[pos + actual_len - dist]) ++actual_len;
  } else {
    const uint32_t r = lzdec.get_rep_index();
    if (r == 0 && len == 1)
      std::printf("!!!Rep 0 len1\n");
    else if (r == 0)
      std::printf("!!!Rep 0 full len %u\n", len);
    else
      std::printf("!!!Rep %u full len %u\n", r, len);
  }
  if (actual_len > len)
    std::printf("  TRUNCATED match, actual len is %u, shortened by %u\n", actual_len, actual_len - len);
}

// ---- Statistics -------------------------------------------------------------

void lzcompressor::coding_stats::sample::add(double v) {
  ++m_count;
  m_total += v;
  // Keeping the sum of squares lets print() work out the deviation without storing the samples.
  m_total2 += v * v;
  m_min = std::min(m_min, v);
  m_max = std::max(m_max, v);
}

void lzcompressor::coding_stats::sample::print(const char* name) const {
  // An empty sample still holds the start values of m_min and m_max, which would be meaningless in
  // print.
  if (!m_count) return;
  const double n = double(m_count);
  // This is n squared times the variance, hence the division by n after the root. Samples 1 and 3
  // give 2 * 10 - 16 = 4, and 2 / 2 = 1. Rounding can push it slightly below zero, which is shown
  // as 0.
  const double var = n * m_total2 - m_total * m_total;
  std::printf("%s: Total: %llu, Avg: %f, Std Dev: %f, Min: %f, Max: %f\n", name, (unsigned long long)m_count,
              m_total / n, var > 0 ? std::sqrt(var) / n : 0.0, m_min, m_max);
}

void lzcompressor::coding_stats::clear() {
  m_total_cost = sample();
  m_is_match = sample();
  m_lit = sample();
  m_delta_lit = sample();
  m_rep0_len1 = sample();
  m_rep0_len2_plus = sample();
  for (sample& r : m_rep) r = sample();
  for (sample& f : m_full_match) f = sample();
  m_near_len2 = sample();
  m_far_len2 = sample();
  m_max_len2_dist = 0;
  m_total_truncated_matches = 0;
  for (uint32_t& h : m_match_truncation_len_hist) h = 0;
}

// cur_state must be the state before the decision, since it selects the match model and tells
// plain from delta literals. Prices are turned into bits first.
void lzcompressor::coding_stats::update(const lzdecision& lzdec, const state& cur_state,
                                        const search_accelerator& dict, uint64_t cost) {
  const double bits = double(cost) / double(cBitCostScale);
  m_total_cost.add(bits);
  m_is_match.add(double(cur_state.m_is_match_model[cur_state.m_lz_state].get_cost(lzdec.is_match())) /
                 double(cBitCostScale));
  if (lzdec.is_lit()) {
    (cur_state.m_lz_state < cNumLitStates ? m_lit : m_delta_lit).add(bits);
    return;
  }
  const uint32_t len = uint32_t(lzdec.m_len);
  if (lzdec.is_rep()) {
    const uint32_t r = lzdec.get_rep_index();
    // Rep 0 is counted twice: here split by length, and below in m_rep[0] with all its lengths
    // together.
    if (r == 0) (len == 1 ? m_rep0_len1 : m_rep0_len2_plus).add(bits);
    m_rep[r].add(bits);
    return;
  }
  const uint32_t dist = uint32_t(lzdec.m_dist);
  // Huge lengths share the last entry, which keeps the index inside the array.
  m_full_match[std::min(len, uint32_t(cMaxMatchLen))].add(bits);
  if (len == 2) {
    (dist > 512 ? m_far_len2 : m_near_len2).add(bits);
    m_max_len2_dist = std::max(m_max_len2_dist, dist);
  }
  // Measures how far the match could have run at this distance, up to cMaxMatchLen.
  uint32_t actual = 0;
  const uint32_t pos = uint32_t(lzdec.m_pos);
  while (actual < cMaxMatchLen && dict[pos + actual] == dict[pos + actual - dist]) ++actual;
  // Huge matches are exempt because the scan stops at cMaxMatchLen and cannot confirm their full
  // length.
  if (len > actual && len <= cMaxMatchLen)
    lzham_assert("match_len <= actual_match_len", "lzham/lzham_lzcomp_state", 1342);
  if (actual > len) {
    ++m_total_truncated_matches;
    ++m_match_truncation_len_hist[std::min(actual - len, uint32_t(cMaxMatchLen))];
  }
}

void lzcompressor::coding_stats::print() const {
  std::printf("Coding statistics:\n");
  m_total_cost.print("Total");
  m_is_match.print("Is match");
  m_lit.print("Literals");
  m_delta_lit.print("Delta literals");
  m_rep0_len1.print("Rep 0 len 1");
  m_rep0_len2_plus.print("Rep 0 len 2+");
  char name[64];
  for (uint32_t i = 0; i < cMatchHistSize; ++i) {
    std::snprintf(name, sizeof(name), "Rep %u", i);
    m_rep[i].print(name);
  }
  // Lengths that did not occur print nothing, since sample::print() skips empty samples.
  for (uint32_t i = cMinMatchLen; i <= cMaxMatchLen; ++i) {
    std::snprintf(name, sizeof(name), "Full match len %u", i);
    m_full_match[i].print(name);
  }
  m_near_len2.print("Near len 2");
  m_far_len2.print("Far len 2");
  std::printf("Max len 2 distance: %u\n", m_max_len2_dist);
  std::printf("Total truncated matches: %u\n", m_total_truncated_matches);
}

}  // namespace lzham
