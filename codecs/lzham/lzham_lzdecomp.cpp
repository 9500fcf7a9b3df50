/*
 * Decodes an LZ stream made of compressed, raw, sync and end blocks, as a state machine that can
 * stop between units and go on in the next call. The entry points check parameters, own the window
 * and choose one of two instantiations: buffered, which decodes into a ring window and copies runs
 * from it to the caller, or unbuffered, which decodes straight into the caller's buffer. Registers
 * live in locals during a call and are stored back before input is accounted for. Near the end of
 * input each unit is first proved complete, so a unit is never left half decoded.
 */
#include "lzham_lzdecomp.h"

#include <cstring>
#include <new>

#include "lzham_checksum.h"
#include "lzham_mem.h"
#include "common/mem.h"

#define LZHAM_INLINE inline __attribute__((always_inline))

namespace lzham {

namespace {

// The checksum of a handed-over run is advanced in pieces of at most this many bytes.
constexpr uint32_t kFlushPieceSize = 8192;

// The registers of the symbol decoder, kept in locals while decoding.
struct reader {
  // Unread bits are aligned to the top, and the bits below the held ones must be zero, because new
  // bytes are ORed in without clearing. The left shift in remove() keeps this true.
  uint64_t buf;
  int32_t count;  // bits held at the top of buf
  // The arithmetic decoder's position inside its interval and the width of that interval. It takes
  // its bytes from the same bit buffer as the Huffman codes and raw fields, so the order of reads
  // is part of the format.
  uint32_t arith_value;
  uint32_t arith_range;
  const uint8_t* next;
  const uint8_t* end;
  // Counts the zero bytes supplied past the end of input, so that bytes_consumed() does not give
  // back bytes that were never in the input.
  uint32_t phantom;
  bool eof;
  bool short_input;  // a checking pass ran out of input

  // Loads bytes until n bits are held. Past the end of input a zero byte is
  // supplied when no more input will come; otherwise loading stops short.
  LZHAM_INLINE void need(int32_t n) {
    // Bytes go in whole, so count & 7 is always the number of bits left in the current byte in a
    // normal pass; the alignment steps after blocks and headers rely on that.
    while (count < n) {
      if (next < end) {
        // With 10 bits held, the next byte is shifted left by 46 and lands directly below them.
        buf |= uint64_t(*next++) << (56 - count);
      } else if (eof) {
        ++phantom;
      } else {
        return;
      }
      count += 8;
    }
  }
  // Before a Huffman code: 32 bits at once when the input allows.
  LZHAM_INLINE void top_up() {
    // Up to 23 held bits leave room for 32 more: with 10 held, the word is shifted left by 22 and
    // 42 bits are then held. Near the end of input 16 bits are enough, since symbol() looks at no
    // more than the top 16.
    if (count <= 23) {
      if (end - next > 4) {
        buf |= uint64_t(mem::load_be32(next)) << (32 - count);
        next += 4;
        count += 32;
      } else {
        need(16);
      }
    }
  }
  // The caller must know that n bits are held; nothing is checked here, and count would go
  // negative otherwise.
  LZHAM_INLINE void remove(uint32_t n) {
    buf <<= n;
    count -= int32_t(n);
  }
  // n from 0 to 32, most significant first.
  template <bool kCheck>
  LZHAM_INLINE uint32_t bits(uint32_t n) {
    // Wide fields are read in two parts so that the buffer never needs more than 24 bits at once.
    // For n = 32 this takes 16 high bits and 16 low bits, for n = 25 it takes 9 and 16.
    if (n > 24) {
      const uint32_t high = bits24<kCheck>(n - 16);
      return (high << 16) | bits24<kCheck>(16);
    }
    return bits24<kCheck>(n);
  }
  // Reads at most 24 bits, most significant first.
  template <bool kCheck>
  LZHAM_INLINE uint32_t bits24(uint32_t n) {
    // A zero width must return early, because shifting a 64-bit value by 64 is undefined.
    if (!n) return 0;
    need(int32_t(n));
    if (kCheck && count < int32_t(n)) {
      short_input = true;
      // Pretends that the missing bits are there as zeros, so the checking pass runs on to the end
      // of the item with a count that is not negative. Its values are then meaningless, and the
      // caller drops them once short_input is set.
      count = int32_t(n);
    }
    const uint32_t v = uint32_t(buf >> (64 - n));
    remove(n);
    return v;
  }
  // Decodes one adaptive binary decision. The interval is split in proportion to the model's
  // probability of a 0, and the part that holds arith_value becomes the new interval.
  template <bool kCheck>
  LZHAM_INLINE uint32_t bit(adaptive_bit_model& model) {
    // Widening comes before the split, a byte at a time, so that the shifted range still has
    // enough precision when it is multiplied by the probability.
    if (arith_range < cSymbolCodecArithMinLen) {
      do {
        arith_value = (arith_value << 8) | bits<kCheck>(8);
        arith_range <<= 8;
      } while (arith_range < cSymbolCodecArithMinLen);
    }
    const uint32_t p = model.m_bit_0_prob;
    const uint32_t x = (arith_range >> cSymbolCodecArithProbBits) * p;
    if (arith_value < x) {
      arith_range = x;
      // Each outcome moves the probability a fixed fraction of the way towards itself. A checking
      // pass must not do this, or the real pass that follows would split the interval differently.
      if (!kCheck) model.m_bit_0_prob = uint16_t(p + ((cSymbolCodecArithProbScale - p) >> cSymbolCodecArithProbMoveBits));
      return 0;
    }
    arith_value -= x;
    arith_range -= x;
    if (!kCheck) model.m_bit_0_prob = uint16_t(p - (p >> cSymbolCodecArithProbMoveBits));
    return 1;
  }
  // One Huffman symbol; an index outside the alphabet decodes as the first
  // sorted symbol and its length is consumed. A checking pass leaves the
  // model as it was.
  template <bool kCheck>
  LZHAM_INLINE uint32_t symbol(quasi_adaptive_huffman_data_model& model, bool& failed) {
    top_up();
    const prefix_coding::decoder_tables* t = model.m_decoder;
    // The key is the top 16 bits plus one, so that comparing it with a stored limit tells whether
    // the code lies below that limit.
    const uint32_t k = uint32_t(buf >> 48) + 1;
    uint32_t sym, len;
    if (k <= t->m_lookup_max_key) {
      // A table entry packs the code length above the symbol: 0x00050041 would mean symbol 0x41
      // with a code of 5 bits.
      const uint32_t e = t->m_lookup[buf >> (64 - t->m_lookup_bits)];
      sym = e & 0xFFFF;
      len = e >> 16;
    } else {
      // Codes too long for the table: the length grows until its limit covers the key, then the
      // code value plus that length's offset gives the position among the sorted symbols. The sum
      // is signed because the offset may take it below zero.
      len = t->m_first_slow_length;
      while (t->m_length_limits[len - 1] < k) ++len;
      const int64_t index = int64_t(buf >> (64 - len)) + t->m_length_offsets[len - 1];
      sym = (index < 0 || uint64_t(index) >= model.m_sym_count) ? t->m_sorted_symbols[0]
                                                                 : t->m_sorted_symbols[index];
    }
    if (kCheck) {
      // The zeros below the held bits took part in the lookup, so a code longer than count was
      // completed by bits that have not arrived yet.
      if (int32_t(len) > count) {
        short_input = true;
        count = int32_t(len);
      }
      remove(len);
      return sym;
    }
    remove(len);
    // The frequency goes up before the countdown is tested, so a rebuild of the tables includes
    // the symbol just decoded. The rebuild takes effect from the next symbol of this model.
    model.m_freq[sym]++;
    if (--model.m_countdown == 0 && !model.update_tables()) failed = true;
    return sym;
  }
};

// One LZ item of a compressed block.
struct lz_item {
  // Both literal kinds must stay first: the item loop recognises them with a single comparison
  // against cDeltaLiteral.
  enum kind_t : uint32_t { cLiteral, cDeltaLiteral, cMatch, cEndOfBlock, cPartialReset } kind;
  uint32_t value;  // literal symbol
  uint32_t len;
  uint32_t dist;
};

// The four most recent match distances, newest first, and the state that selects the adaptive
// models. They are kept apart from the reader so that a checking pass can work on a copy of each.
struct lz_regs {
  uint32_t rep0, rep1, rep2, rep3, state;
};

// Copies a match whose source lies dist bytes before dst and may overlap it. Overlap has to repeat
// the pattern: with dist 3 and len 7, the bytes "abc" become "abcabca", which memcpy and memmove
// would not give.
LZHAM_INLINE void copy_forward(uint8_t* dst, const uint8_t* src, uint32_t len, uint32_t dist) {
  if (dist == 1) {
    // The whole match repeats one byte, so a fill gives the same result as copying byte by byte.
    std::memset(dst, *src, len);
  } else if (dist >= len) {
    // The ranges do not overlap when the distance is at least the length.
    std::memcpy(dst, src, len);
  } else if (dist >= 8) {
    // Each 8-byte step reads bytes already written.
    while (len >= 8) {
      mem::store64(dst, mem::load64(src));
      dst += 8;
      src += 8;
      len -= 8;
    }
    while (len--) *dst++ = *src++;
  } else {
    while (len--) *dst++ = *src++;
  }
}

}  // namespace

// Huge match length: up to three 1 bits pick the class (the 0 only after
// fewer than three), then its raw bits over the class's base.
template <bool kCheck>
static LZHAM_INLINE uint32_t huge_length(reader& r) {
  // Reading 1, 1, 0 gives class 2, while 1, 1, 1 gives class 3 without a closing 0.
  uint32_t k = 0;
  while (k < 3 && r.bits<kCheck>(1)) ++k;
  return s_huge_match_base_len[k] + r.bits<kCheck>(s_huge_match_code_len[k]);
}

// Decodes the decisions and symbols of one item; with kCheck nothing is
// adapted and running short of input sets short_input (each model is used at
// most once per item, so a checking pass sees the same values).
template <bool kCheck>
static LZHAM_INLINE bool decode_item(lzham_decompressor& d, reader& r, lz_regs& g, lz_item& item) {
  // Set by symbol() when a table rebuild fails. Decoding of the item still runs to its end, and
  // the caller then stops on the false result.
  bool failed = false;
  // The state on entry selects every model of this item, so it is kept in s while g.state is
  // already being replaced.
  const uint32_t s = g.state;
  if (!r.bit<kCheck>(d.m_is_match_model[s])) {
    // States below cNumLitStates take a plain literal; the others take a delta literal, which the
    // caller XORs with the byte at distance rep0.
    if (s < CLZDecompBase::cNumLitStates) {
      item.kind = lz_item::cLiteral;
      item.value = r.symbol<kCheck>(d.m_lit_table, failed);
    } else {
      item.kind = lz_item::cDeltaLiteral;
      item.value = r.symbol<kCheck>(d.m_delta_lit_table, failed);
    }
    g.state = s_literal_next_state[s];
    return !failed;
  }

  item.kind = lz_item::cMatch;
  if (!r.bit<kCheck>(d.m_is_rep_model[s])) {
    // One symbol carries both a length code and a distance slot, unless it is one of the special
    // codes at the start of the alphabet.
    const uint32_t m = r.symbol<kCheck>(d.m_main_table, failed);
    if (m < CLZDecompBase::cLZXNumSpecialLengths) {
      item.kind = m == CLZDecompBase::cLZXSpecialCodeEndOfBlockCode ? lz_item::cEndOfBlock : lz_item::cPartialReset;
      if (item.kind == lz_item::cPartialReset) {
        // A partial reset yields no output. The distances and the state go back to the values a
        // compressed block starts with, but the models keep what they have learned.
        g.rep0 = g.rep1 = g.rep2 = g.rep3 = 1;
        g.state = 0;
      }
      return !failed;
    }
    // The low three bits are the length code and the rest is the slot. For m = 23, m - 2 is 21, so
    // the code is 5 (length 7) and the slot is 2 + 1 = 3.
    const uint32_t code = (m - 2) & 7;
    const uint32_t slot = ((m - 2) >> 3) + 1;
    uint32_t len;
    if (code < 7) {
      len = code + 2;
    } else {
      // Code 7 means a length of 9 or more, with separate tables for the two groups of states. The
      // last symbol of the table leads on to a huge length; a symbol q below it means q + 9.
      const uint32_t q = r.symbol<kCheck>(d.m_large_len_table[s >= CLZDecompBase::cNumLitStates], failed);
      len = q < CLZDecompBase::cLZXNumSecondaryLengths - 1 ? q + 9 : huge_length<kCheck>(r);
    }
    // The slot gives a base distance and a number of extra bits. Short extras are raw and medium
    // ones are a single Huffman symbol. Long ones have raw high bits above a Huffman-coded low
    // nibble: 10 extra bits are 6 raw bits shifted left by 4 plus the symbol. The raw part has to
    // be read first.
    const uint32_t extra_bits = CLZDecompBase::m_lzx_position_extra_bits[slot];
    uint32_t extra;
    if (extra_bits < 3) {
      extra = r.bits<kCheck>(extra_bits);
    } else if (extra_bits < 5) {
      extra = r.symbol<kCheck>(d.m_dist_lsb_table, failed);
    } else {
      extra = r.bits<kCheck>(extra_bits - 4) << 4;
      extra += r.symbol<kCheck>(d.m_dist_lsb_table, failed);
    }
    // A new distance pushes the older ones down and drops the oldest. Unlike a repeat match, it
    // does not look for the same distance already in the list.
    g.rep3 = g.rep2;
    g.rep2 = g.rep1;
    g.rep1 = g.rep0;
    g.rep0 = CLZDecompBase::m_lzx_position_base[slot] + extra;
    g.state = s < CLZDecompBase::cNumLitStates ? 7 : 10;
    item.len = len;
    item.dist = g.rep0;
    return !failed;
  }

  // Selects between the repeat-length tables in the same way as for large lengths: 0 for literal
  // states, 1 for the others.
  const uint32_t table = s >= CLZDecompBase::cNumLitStates;
  if (r.bit<kCheck>(d.m_is_rep0_model[s])) {
    if (r.bit<kCheck>(d.m_is_rep0_single_byte_model[s])) {
      // This decision codes a match of one byte, the only way to a length of 1. No length symbol
      // follows.
      item.len = 1;
      g.state = s < CLZDecompBase::cNumLitStates ? 9 : 11;
    } else {
      const uint32_t q = r.symbol<kCheck>(d.m_rep_len_table[table], failed);
      item.len = q < CLZDecompBase::cRepLenSyms - 1 ? q + 2 : huge_length<kCheck>(r);
      g.state = s < CLZDecompBase::cNumLitStates ? 8 : 11;
    }
  } else {
    // The length comes before the decisions that choose among the older distances. Swapping these
    // reads would take the wrong bits from the stream.
    const uint32_t q = r.symbol<kCheck>(d.m_rep_len_table[table], failed);
    item.len = q < CLZDecompBase::cRepLenSyms - 1 ? q + 2 : huge_length<kCheck>(r);
    if (r.bit<kCheck>(d.m_is_rep1_model[s])) {
      // The chosen distance moves to the front and those ahead of it move down one place. With
      // distances 10, 20, 30, 40, picking rep2 gives 30, 10, 20, 40.
      const uint32_t t = g.rep1;
      g.rep1 = g.rep0;
      g.rep0 = t;
    } else if (r.bit<kCheck>(d.m_is_rep2_model[s])) {
      const uint32_t t = g.rep2;
      g.rep2 = g.rep1;
      g.rep1 = g.rep0;
      g.rep0 = t;
    } else {
      const uint32_t t = g.rep3;
      g.rep3 = g.rep2;
      g.rep2 = g.rep1;
      g.rep1 = g.rep0;
      g.rep0 = t;
    }
    g.state = s < CLZDecompBase::cNumLitStates ? 8 : 11;
  }
  item.dist = g.rep0;
  return !failed;
}

// ---- Set-up ----------------------------------------------------------------

void lzham_decompressor::init() {
  // Puts the object at the start of a new stream. m_params must be set before, as the position
  // slots depend on the dictionary size. The window and its size are left alone, which lets reinit
  // keep them, and the Huffman models are set up only by the first call that brings input.
  init_position_slots(m_params.dict_size_log2);
  m_resume = cResumeStart;
  m_status = lzham_decomp_status_not_finished;
  m_adler32 = cInitAdler32;
  m_in_buf = nullptr;
  m_in_buf_size = nullptr;
  m_out_buf = nullptr;
  m_out_buf_size = nullptr;
  m_no_more_input = false;
  m_orig_out_buf = nullptr;
  m_orig_out_buf_size = 0;
  m_dst_ofs = m_dst_highwater_ofs = 0;
  m_match_hist0 = m_match_hist1 = m_match_hist2 = m_match_hist3 = 1;
  m_cur_state = 0;
  m_flush_src = nullptr;
  m_flush_remaining = m_flush_piece = 0;
  m_seed_bytes_to_ignore_when_flushing = 0;
  m_copy_src = m_copy_remaining = m_raw_remaining = m_file_src_adler32 = 0;
  m_bit_buf = 0;
  m_bit_count = 0;
  m_arith_value = m_arith_range = 0;
  m_phantom_bytes = 0;
  m_in_next = m_in_end = m_caller_next = m_caller_end = m_mirror_caller = nullptr;
  m_mirror_start = 0;
  m_mirror_valid = false;
  m_on_stage = false;
  m_z_last_status = 0;
  m_z_has_flushed = false;
}

// Sets up the Huffman models from the update settings in the parameters. If either the interval or
// the slow rate is non-zero, both are used as given; the rate table is consulted only when both
// are zero.
bool lzham_decompressor::init_models() {
  uint32_t max_interval = m_params.table_max_update_interval;
  uint32_t slow_rate = m_params.table_update_interval_slow_rate;
  if (!max_interval && !slow_rate) {
    const uint32_t rate = m_params.table_update_rate;
    // Rates count from 1 and rows from 0: rate 0 takes the default, rate 7 uses row 6, and rate 25
    // is cut to 20 and uses row 19.
    const uint32_t row = rate == 0 ? cDefaultTableUpdateRate - 1 : (rate > 20 ? 20 : rate) - 1;
    max_interval = g_table_update_settings[row].m_max_update_interval;
    slow_rate = g_table_update_settings[row].m_slow_rate;
  }
  if (!m_lit_table.init2(false, 256, max_interval, slow_rate)) return false;
  if (!m_delta_lit_table.assign(m_lit_table)) return false;
  // The alphabet is the special codes plus eight length codes for each usable slot, matching the
  // way decode_item splits the symbol.
  if (!m_main_table.init2(false, cLZXNumSpecialLengths + (m_num_lzx_slots - cLZXLowestUsableMatchSlot) * 8,
                          max_interval, slow_rate))
    return false;
  if (!m_rep_len_table[0].init2(false, cRepLenSyms, max_interval, slow_rate)) return false;
  if (!m_rep_len_table[1].assign(m_rep_len_table[0])) return false;
  if (!m_large_len_table[0].init2(false, cLZXNumSecondaryLengths, max_interval, slow_rate)) return false;
  if (!m_large_len_table[1].assign(m_large_len_table[0])) return false;
  return m_dist_lsb_table.init2(false, 1u << cLZXLowDistBits, max_interval, slow_rate);
}

bool lzham_decompressor::reset_huff_tables() {
  // After the first failure the remaining tables are not reset, so a false result means the models
  // are in a mixed state and decoding must end.
  bool ok = m_lit_table.reset() && m_delta_lit_table.reset() && m_main_table.reset();
  for (auto& t : m_rep_len_table) ok = ok && t.reset();
  for (auto& t : m_large_len_table) ok = ok && t.reset();
  return ok && m_dist_lsb_table.reset();
}

void lzham_decompressor::reset_arith_tables() {
  // Each decision has one model per state, indexed by the state held when an item begins.
  for (uint32_t i = 0; i < cNumStates; ++i) {
    m_is_match_model[i].clear();
    m_is_rep_model[i].clear();
    m_is_rep0_model[i].clear();
    m_is_rep0_single_byte_model[i].clear();
    m_is_rep1_model[i].clear();
    m_is_rep2_model[i].clear();
  }
}

// Full reset asked for by a block header. Only the Huffman part can fail, since it has tables to
// rebuild.
bool lzham_decompressor::reset_all_tables() {
  reset_arith_tables();
  return reset_huff_tables();
}

// Unlike a reset, this calls only reset_update_rate() on each model; the arithmetic models are not
// touched.
void lzham_decompressor::reset_huffman_table_update_rates() {
  m_lit_table.reset_update_rate();
  m_delta_lit_table.reset_update_rate();
  m_main_table.reset_update_rate();
  for (auto& t : m_rep_len_table) t.reset_update_rate();
  for (auto& t : m_large_len_table) t.reset_update_rate();
  m_dist_lsb_table.reset_update_rate();
}

// ---- Input -------------------------------------------------------------------

// Makes the next unit's input contiguous where possible. True when it can be
// decoded without checks: cInputMargin bytes at hand, or no more input will
// come (zeros follow its end).
bool lzham_decompressor::prepare_input() {
  // Each round either decides or changes the source: it leaves the stage for the caller's buffer,
  // or tops the stage up from it, and then tests again.
  for (;;) {
    if (m_on_stage) {
      // While the stage holds a copy of the caller's bytes, both places have the same data. If 5
      // old bytes come first, stage byte 5 + i is caller byte i, so a read position at stage byte
      // 8 becomes caller byte 3. Staying on the stage would only cost more copying.
      if (m_in_next == m_in_end || (m_mirror_valid && m_in_next >= m_stage + m_mirror_start)) {
        // Everything before here came from earlier calls: go on in the
        // caller's buffer at the corresponding byte.
        m_in_next = m_in_next == m_in_end ? m_caller_next
                                          : m_mirror_caller + (m_in_next - (m_stage + m_mirror_start));
        m_in_end = m_caller_end;
        m_caller_next = m_caller_end;
        m_on_stage = false;
        m_mirror_valid = false;
        continue;
      }
      if (m_in_end - m_in_next >= cInputMargin) return true;
      if (m_caller_next < m_caller_end) {
        // Moves the unread bytes to the front of the stage and appends what fits of the caller's
        // input, so that a unit split between calls becomes contiguous. The mirror fields record
        // where the copy starts, both for the switch back and for bytes_consumed().
        const size_t unread = size_t(m_in_end - m_in_next);
        std::memmove(m_stage, m_in_next, unread);
        size_t take = size_t(m_caller_end - m_caller_next);
        if (take > cStageCapacity - unread) take = cStageCapacity - unread;
        std::memcpy(m_stage + unread, m_caller_next, take);
        m_mirror_start = uint32_t(unread);
        m_mirror_caller = m_caller_next;
        m_mirror_valid = true;
        m_caller_next += take;
        m_in_next = m_stage;
        m_in_end = m_stage + unread + take;
        continue;
      }
      // All input of this call is on the stage and it is still less than the margin. Unless the
      // input has ended, the caller must check that the unit is complete.
      return m_no_more_input;
    }
    // Off the stage the reader's end is the end of the caller's buffer, so there is nothing to
    // gather.
    return m_no_more_input || m_in_end - m_in_next >= cInputMargin;
  }
}

// The unit does not fit in this call's input: keep what is left of it.
void lzham_decompressor::stage_remaining_input() {
  // Callers come here with less than cInputMargin bytes unread, or with none. The source may be
  // the stage itself, hence memmove.
  const size_t unread = size_t(m_in_end - m_in_next);
  std::memmove(m_stage, m_in_next, unread);
  m_in_next = m_stage;
  m_in_end = m_stage + unread;
  m_on_stage = true;
  m_mirror_valid = false;
  m_caller_next = m_caller_end;
}

// Input bytes taken by a call that returns without needing more input (one
// that needs more takes all of it). Bytes of this call that decoding has not
// used are given back, so that no byte past the end of a stream is taken:
// those copied to the stage and not yet read (the stage drops them, or
// decoding goes on at the same byte of the caller's buffer), and whole bytes
// still held in the bit buffer. Unless the call is `final`, held bytes leave
// the bit buffer to be read again from the caller's next input; not when
// zeros were supplied past the end of input, which sit behind them.
size_t lzham_decompressor::bytes_consumed(bool final) {
  // Must run after the registers have been stored, since it works on the member copies and may
  // move the read position and shrink the bit buffer.
  if (m_on_stage && m_mirror_valid) {
    const uint8_t* mirror = m_stage + m_mirror_start;
    // Past the old bytes the position exists in the caller's buffer too, so the stage is dropped.
    // Before that point only the old bytes stay on the stage and the copied ones are given back.
    if (m_in_next >= mirror) {
      m_in_next = m_mirror_caller + (m_in_next - mirror);
      m_in_end = m_caller_end;
      m_on_stage = false;
    } else {
      m_in_end = mirror;
      m_caller_next = m_mirror_caller;
    }
    m_mirror_valid = false;
  }
  const size_t in_size = *m_in_buf_size;
  if (m_on_stage) {
    // Decoding reads only bytes of earlier calls.
    const size_t taken = size_t(m_caller_next - m_in_buf);
    return taken < in_size ? taken : in_size;
  }
  size_t taken = m_in_next ? size_t(m_in_next - m_in_buf) : 0;
  // With 19 bits held, 2 whole bytes can go back and 3 bits stay. Supplied zeros are always the
  // last bytes loaded, so subtracting their number leaves the real ones.
  const uint32_t held = uint32_t(m_bit_count > 0 ? m_bit_count : 0) / 8;
  size_t back = held - (m_phantom_bytes < held ? m_phantom_bytes : held);
  // Bytes that an earlier call already reported as taken cannot be given back to this call's
  // buffer.
  if (back > taken) back = taken;
  if (!final) {
    if (m_phantom_bytes) back = 0;
    m_bit_count -= int32_t(8 * back);
    // Clears the bits of the returned bytes, because need() ORs them in again later. An empty
    // buffer is a separate case, as a shift by 64 would be undefined.
    m_bit_buf = m_bit_count > 0 ? m_bit_buf & (~uint64_t(0) << (64 - m_bit_count)) : 0;
    m_in_next -= back;
  }
  taken -= back;
  return taken < in_size ? taken : in_size;
}

// ---- Decoding ------------------------------------------------------------------

template <bool kUnbuffered>
lzham_decompress_status_t lzham_decompressor::decompress() {
  // The caller's output capacity is read now, because the same variable receives the number of
  // bytes produced on return.
  const size_t out_avail = *m_out_buf_size;
  const uint32_t flags = m_params.decompress_flags;

  // Once a stream has ended or failed, further calls repeat its status and take and produce
  // nothing.
  if (m_resume == cResumeFinal) {
    *m_in_buf_size = 0;
    *m_out_buf_size = 0;
    return m_status;
  }

  if (m_resume == cResumeStart) {
    // A first call without input leaves m_resume at the start, so a later call can still begin the
    // stream.
    if (!*m_in_buf_size) {
      *m_in_buf_size = 0;
      *m_out_buf_size = 0;
      return lzham_decomp_status_failed_init;
    }
    if (!kUnbuffered) {
      // Seed bytes fill the window as if already decoded, so that matches can reach back to them.
      // When they fill it completely, writing begins again at 0. Otherwise decoding continues
      // behind them, and their count is remembered so that they are not handed to the caller as
      // output.
      const uint32_t seeds = m_params.num_seed_bytes;
      if (seeds) std::memcpy(m_window, m_params.seed_bytes, seeds);
      m_dst_ofs = seeds < m_window_size ? seeds : 0;
      m_seed_bytes_to_ignore_when_flushing = m_dst_ofs;
    }
    m_dst_highwater_ofs = 0;
    m_bit_buf = 0;
    m_bit_count = 0;
    m_phantom_bytes = 0;
    m_on_stage = false;
    m_in_next = m_in_buf;
    m_in_end = m_in_buf;
    // Done once per stream, on its first call with input, so a reused object starts with models
    // set up from its current parameters.
    if (!init_models()) {
      *m_in_buf_size = 0;
      *m_out_buf_size = 0;
      return lzham_decomp_status_failed_init;
    }
    reset_arith_tables();
    m_resume = (flags & lzham_decomp_flag_read_zlib_header) ? cResumeZlibHeader : cResumeBlock;
  }

  // This call's input.
  m_caller_next = m_in_buf;
  m_caller_end = m_in_buf + *m_in_buf_size;
  m_mirror_valid = false;
  // Bytes left from an earlier call must be read first; without any, decoding reads the caller's
  // buffer directly.
  if (!m_on_stage) {
    m_in_next = m_in_buf;
    m_in_end = m_caller_end;
  }

  // Continue a pending hand-over first.
  if (!kUnbuffered && m_flush_remaining) goto hand_over;

  {
    // These locals sit in their own block because the goto above may not jump over initialised
    // variables within one scope.
    const uint32_t window_size = m_window_size;
    const uint32_t window_mask = window_size - 1;
    uint8_t* const window = m_window;
    // For the unbuffered form the output doubles as the match history, so it must hold everything
    // decoded since the start of the stream.
    uint8_t* const out = kUnbuffered ? m_orig_out_buf : window;
    // Positions are 32-bit: the unbuffered capacity is bounded below 4 GiB.
    const uint64_t out_cap = kUnbuffered ? unbuffered_output_limit(m_orig_out_buf_size) : 0;

    reader r;
    lz_regs g;
    uint32_t pos;
    uint32_t phase = m_resume;
    lzham_decompress_status_t fail = lzham_decomp_status_not_finished;

// Input counts as ended only when the reader's end is also the end of the caller's bytes.
// Otherwise zeros could be supplied while part of the caller's buffer is still waiting to be
// staged.
#define LZHAM_LOAD()                                                            \
  do {                                                                          \
    r.buf = m_bit_buf;                                                          \
    r.count = m_bit_count;                                                      \
    r.arith_value = m_arith_value;                                              \
    r.arith_range = m_arith_range;                                              \
    r.next = m_in_next;                                                         \
    r.end = m_in_end;                                                           \
    r.phantom = m_phantom_bytes;                                                \
    r.eof = m_no_more_input && (!m_on_stage || m_caller_next == m_caller_end);  \
    r.short_input = false;                                                      \
  } while (0)
// Stores the reader only. The distances, state and output position are written separately on each
// way out that can be resumed.
#define LZHAM_SAVE()                 \
  do {                               \
    m_bit_buf = r.buf;               \
    m_bit_count = r.count;           \
    m_arith_value = r.arith_value;   \
    m_arith_range = r.arith_range;   \
    m_in_next = r.next;              \
    m_in_end = r.end;                \
    m_phantom_bytes = r.phantom;     \
  } while (0)
// Makes the input of the next unit ready; `fits` tells whether it may be
// decoded without checks.
#define LZHAM_PREPARE(fits)                                                          \
  do {                                                                               \
    fits = r.eof || r.end - r.next >= cInputMargin;                                  \
    if (!fits || m_on_stage) {                                                       \
      LZHAM_SAVE();                                                                  \
      fits = prepare_input();                                                        \
      LZHAM_LOAD();                                                                  \
    }                                                                                \
  } while (0)

    // From here on the locals are authoritative, and the members are stale until the next save.
    LZHAM_LOAD();
    g = {m_match_hist0, m_match_hist1, m_match_hist2, m_match_hist3, m_cur_state};
    pos = m_dst_ofs;

    for (;;) {
      switch (phase) {
        case cResumeZlibHeader: {
          bool fits;
          LZHAM_PREPARE(fits);
          // Counted in bits, and the bits already held belong to the sum.
          const int64_t avail = int64_t(r.count) + 8 * int64_t(r.end - r.next);
          if (!fits && avail < 16) goto needs_input;
          // Kept so that the whole header can be read again if its seed checksum has not arrived
          // yet.
          const uint64_t saved_buf = r.buf;
          const int32_t saved_count = r.count;
          const uint8_t* saved_next = r.next;
          const uint32_t cmf = r.bits<false>(8);
          const uint32_t flg = r.bits<false>(8);
          // The two bytes, read as one big-endian number, must be a multiple of 31, and the low
          // four bits of the first must name the expected method.
          if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != cZlibMethod) {
            fail = lzham_decomp_status_bad_zlib_header;
            goto set_up_failure;
          }
          if (flg & cZlibFlagDict) {
            if (kUnbuffered || !m_params.num_seed_bytes) {
              fail = lzham_decomp_status_needs_seed_bytes;
              goto set_up_failure;
            }
            // With a preset dictionary the header is 16 + 32 bits. Resuming in the middle would
            // need a phase of its own, so the registers go back to its first byte.
            if (!fits && avail < 48) {
              r.buf = saved_buf;
              r.count = saved_count;
              r.next = saved_next;
              goto needs_input;
            }
            const uint32_t seed_adler = r.bits<false>(32);
            // The stream names its seed data by checksum; with different seeds, matches into them
            // would give wrong output.
            if (seed_adler != adler32(m_params.seed_bytes, m_params.num_seed_bytes)) {
              fail = lzham_decomp_status_bad_seed_bytes;
              goto set_up_failure;
            }
          }
          phase = cResumeBlock;
          break;
        }

        case cResumeBlock: {
          bool fits;
          LZHAM_PREPARE(fits);
          if (!fits) {
            // Nothing is consumed until the whole header is at hand.
            const int64_t avail = int64_t(r.count) + 8 * int64_t(r.end - r.next);
            if (avail < 2) goto needs_input;
            // Loads the type without removing it, so that the total length of this kind of header
            // is known before any bit is used.
            r.need(2);
            const uint32_t type = uint32_t(r.buf >> 62);
            const int32_t after_type = (r.count - 2) & 7;  // bits to the byte boundary after the type
            // Counts the type, the fields and the padding. With 8 bits held, a sync block has 2 +
            // 2 bits, 4 bits of padding and 32 marker bits, 40 in all. A compressed block needs 2
            // + 32 + 2. A raw block needs 34, as its final padding lies within the byte already
            // held.
            int64_t needed = 2;
            if (type == cSyncBlock) needed += 2 + ((r.count - 4) & 7) + 32;
            else if (type == cCompBlock) needed += 34;
            else if (type == cRawBlock) needed += 32;
            else needed += after_type + 32;
            if (avail < needed) goto needs_input;
          }
          const uint32_t type = r.bits<false>(cBlockHeaderBits);
          if (type == cCompBlock) {
            // Every compressed block starts the arithmetic decoder, the distances and the state
            // afresh; the adaptive models carry over unless the flush type says otherwise.
            r.arith_value = r.bits<false>(32);
            r.arith_range = cSymbolCodecArithMaxLen;
            g = {1, 1, 1, 1, 0};
            const uint32_t kind = r.bits<false>(cBlockFlushTypeBits);
            if (kind == cFlushUpdateRates) {
              reset_huffman_table_update_rates();
            } else if (kind == cFlushResetAll && !reset_all_tables()) {
              fail = lzham_decomp_status_failed_init;
              goto failure;
            }
            phase = cResumeItem;
          } else if (type == cRawBlock) {
            const uint32_t n = r.bits<false>(24);
            const uint32_t check = r.bits<false>(8);
            // The check byte is the XOR of the three bytes of n. For n = 0x000FFF it is 0xFF ^
            // 0x0F ^ 0x00 = 0xF0.
            if (check != ((n ^ (n >> 8) ^ (n >> 16)) & 0xFF)) {
              fail = lzham_decomp_status_bad_raw_block;
              goto failure;
            }
            r.remove(uint32_t(r.count & 7));
            // The size is stored less one, so a raw block holds from 1 to 2^24 bytes.
            m_raw_remaining = n + 1;
            phase = cResumeRaw;
          } else if (type == cSyncBlock) {
            const uint32_t kind = r.bits<false>(cBlockFlushTypeBits);
            // The markers start on a byte boundary; the bits up to it are skipped whatever their
            // value.
            r.remove(uint32_t(r.count & 7));
            const uint32_t m0 = r.bits<false>(16);
            const uint32_t m1 = r.bits<false>(16);
            if (m0 != cSyncBlockMarker0 || m1 != cSyncBlockMarker1) {
              fail = lzham_decomp_status_bad_sync_block;
              goto failure;
            }
            if (kind == cFlushUpdateRates) {
              reset_huffman_table_update_rates();
            } else if (kind == cFlushResetAll && !reset_all_tables()) {
              fail = lzham_decomp_status_failed_init;
              goto failure;
            }
            if (kind == cFlushResetAll || kind == cFlushSync) {
              // Everything decoded so far goes to the caller.
              if (kUnbuffered) {
                // Only bytes not yet reported are counted. The high-water mark is an offset into
                // the caller's whole buffer here, and an offset into the window in the buffered
                // form.
                const uint32_t produced = pos - m_dst_highwater_ofs;
                m_dst_highwater_ofs = pos;
                // The save must come before bytes_consumed(), which works on the members.
                LZHAM_SAVE();
                m_resume = cResumeBlock;
                *m_in_buf_size = bytes_consumed(false);
                *m_out_buf_size = produced;
                goto store_regs_and_return_not_finished;
              }
              // The run to hand over begins after the seeds or after the last hand-over. At most
              // one of the two terms is non-zero: once the mark moves to pos it already covers the
              // seeds, and their count is cleared.
              const uint32_t start = m_seed_bytes_to_ignore_when_flushing + m_dst_highwater_ofs;
              m_seed_bytes_to_ignore_when_flushing = 0;
              m_dst_highwater_ofs = pos;
              if (pos > start) {
                m_flush_src = window + start;
                m_flush_remaining = pos - start;
                phase = cResumeBlock;
                goto save_and_hand_over;
              }
              if (pos == 0) {
                LZHAM_SAVE();
                m_resume = cResumeBlock;
                *m_in_buf_size = bytes_consumed(false);
                *m_out_buf_size = 0;
                goto store_regs_and_return_not_finished;
              }
            }
          } else {
            r.remove(uint32_t(r.count & 7));
            // The stream's own checksum of the decoded data, compared only in the end phase, after
            // the last run has been delivered and added to m_adler32.
            m_file_src_adler32 = r.bits<false>(32);
            m_status = lzham_decomp_status_success;
            // Set before the hand-over so that the next calls deliver the rest of the window and
            // then finish in the end phase.
            phase = cResumeEnd;
            if (!kUnbuffered) {
              const uint32_t start = m_seed_bytes_to_ignore_when_flushing + m_dst_highwater_ofs;
              m_seed_bytes_to_ignore_when_flushing = 0;
              m_dst_highwater_ofs = pos;
              if (pos > start) {
                m_flush_src = window + start;
                m_flush_remaining = pos - start;
                goto save_and_hand_over;
              }
            }
          }
          break;
        }

        case cResumeItem: {
          for (;;) {
            bool fits;
            LZHAM_PREPARE(fits);
            lz_item item;
            if (!fits) {
              // Near the end of this call's input: decode only an item that
              // is wholly there.
              reader check = r;
              lz_regs check_regs = g;
              decode_item<true>(*this, check, check_regs, item);
              if (check.short_input) goto needs_input;
            }
            if (!decode_item<false>(*this, r, g, item)) {
              fail = lzham_decomp_status_failed_init;
              goto failure;
            }
            if (item.kind <= lz_item::cDeltaLiteral) {
              uint32_t c = item.value;
              if (kUnbuffered) {
                if (pos >= out_cap) {
                  fail = lzham_decomp_status_output_buf_too_small;
                  goto failure;
                }
                if (item.kind == lz_item::cDeltaLiteral) c ^= out[pos - g.rep0];
                out[pos++] = uint8_t(c);
              } else {
                // The mask wraps the distance round the ring: with a window of 65536, position 3
                // and rep0 of 5, the byte comes from offset 65534.
                if (item.kind == lz_item::cDeltaLiteral) c ^= window[(pos - g.rep0) & window_mask];
                window[pos] = uint8_t(c);
                if (++pos == window_size) {
                  // The literal is already written, so decoding resumes with the next item.
                  phase = cResumeItem;
                  goto window_full;
                }
              }
              continue;
            }
            if (item.kind == lz_item::cMatch) {
              const uint32_t len = item.len, dist = item.dist;
              if (kUnbuffered) {
                // The first test refuses a distance that reaches before the start of the output,
                // the second a match that does not fit. The sum is taken in 64 bits so that it
                // cannot wrap.
                if (dist > pos || uint64_t(pos) + len > out_cap) {
                  fail = lzham_decomp_status_bad_code;
                  goto failure;
                }
                copy_forward(out + pos, out + pos - dist, len, dist);
                pos += len;
              } else {
                const uint32_t src = (pos - dist) & window_mask;
                // Strictly below the end on both sides: a match that would fill the window exactly
                // also takes the slow way, so the hand-over of a full window is handled there and
                // pos never stays at window_size.
                if (pos + len < window_size && src + len < window_size) {
                  // A source ahead of the destination holds the previous
                  // round of the ring, read before it is overwritten.
                  if (src < pos)
                    copy_forward(window + pos, window + src, len, dist);
                  else
                    std::memmove(window + pos, window + src, len);
                  pos += len;
                } else {
                  // The copy is set down in members because it can be interrupted by a full
                  // window. The break leaves the item loop, and the outer loop then enters the
                  // copying phase.
                  m_copy_src = src;
                  m_copy_remaining = len;
                  phase = cResumeMatchCopy;
                  break;
                }
              }
              continue;
            }
            if (item.kind == lz_item::cEndOfBlock) {
              // Whatever follows a compressed block starts on a byte boundary.
              r.remove(uint32_t(r.count & 7));
              phase = cResumeBlock;
              break;
            }
            // Partial state reset: handled in decode_item.
          }
          break;
        }

        case cResumeMatchCopy: {
          // Byte by byte across the end of the window.
          uint32_t src = m_copy_src, n = m_copy_remaining;
          // The source wraps by the mask, while the destination stops at the end of the window so
          // that it can be handed over. The rest of the match then goes on at position 0 in a
          // later call, reading the bytes that are still in the window.
          while (n) {
            window[pos] = window[src];
            src = (src + 1) & window_mask;
            --n;
            if (++pos == window_size) {
              m_copy_src = src;
              m_copy_remaining = n;
              // If the last byte of the match also filled the window, there is nothing left to
              // copy and the next item follows.
              phase = n ? cResumeMatchCopy : cResumeItem;
              goto window_full;
            }
          }
          m_copy_remaining = 0;
          phase = cResumeItem;
          break;
        }

        case cResumeRaw: {
          uint32_t n = m_raw_remaining;
          // Whole bytes still held in the bit buffer come first.
          while (n && r.count >= 8) {
            if (kUnbuffered && pos >= out_cap) {
              m_raw_remaining = n;
              fail = lzham_decomp_status_output_buf_too_small;
              goto failure;
            }
            // The header left the buffer on a byte boundary, so its top 8 bits are the next byte
            // of the block.
            const uint8_t c = uint8_t(r.buf >> 56);
            r.remove(8);
            if (kUnbuffered) {
              out[pos++] = c;
            } else {
              window[pos] = c;
              if (++pos == window_size) {
                m_raw_remaining = n - 1;
                phase = n - 1 ? cResumeRaw : cResumeBlock;
                goto window_full;
              }
            }
            --n;
          }
          while (n) {
            // Raw data needs no contiguous unit, so it can be taken from the stage and the
            // caller's buffer in turn, without prepare_input().
            if (r.next == r.end) {
              LZHAM_SAVE();
              if (m_on_stage || m_caller_next < m_caller_end) {
                // Go on in whatever input this call still has.
                if (!m_on_stage || m_in_next == m_in_end) {
                  // When the stage is used up, the first caller byte not copied to it follows.
                  // Starting at the beginning of the caller's buffer would repeat the copied
                  // bytes.
                  m_in_next = m_on_stage ? m_caller_next : m_in_next;
                  m_in_end = m_caller_end;
                  m_caller_next = m_caller_end;
                  m_on_stage = false;
                  m_mirror_valid = false;
                }
                LZHAM_LOAD();
                if (r.next != r.end) continue;
              }
              m_raw_remaining = n;
              if (m_no_more_input) {
                fail = lzham_decomp_status_raw_block_truncated;
                goto failure;
              }
              phase = cResumeRaw;
              goto needs_input;
            }
            // The smallest of three limits: the input at hand, what is left of the block, and the
            // room in the output, which is applied below.
            uint32_t take = uint32_t(r.end - r.next < n ? r.end - r.next : n);
            if (kUnbuffered) {
              if (pos >= out_cap) {
                m_raw_remaining = n;
                fail = lzham_decomp_status_output_buf_too_small;
                goto failure;
              }
              // Copies what fits; if part of the block is left, the next round finds the output
              // full and fails.
              if (take > out_cap - pos) take = uint32_t(out_cap - pos);
              std::memcpy(out + pos, r.next, take);
              pos += take;
            } else {
              if (take > window_size - pos) take = window_size - pos;
              std::memcpy(window + pos, r.next, take);
              pos += take;
            }
            r.next += take;
            n -= take;
            if (!kUnbuffered && pos == window_size) {
              m_raw_remaining = n;
              // The window may fill exactly as the block ends; the next phase is then a block
              // header rather than more raw bytes.
              phase = n ? cResumeRaw : cResumeBlock;
              goto window_full;
            }
          }
          m_raw_remaining = 0;
          phase = cResumeBlock;
          break;
        }

        case cResumeEnd: {
          // The unbuffered output is summed here in one go, since all of it is still in place. The
          // buffered sum was built up during the hand-overs and only needs comparing.
          if (flags & lzham_decomp_flag_compute_adler32) {
            if (kUnbuffered) m_adler32 = adler32(out, pos);
            if (m_adler32 != m_file_src_adler32) m_status = lzham_decomp_status_adler32_mismatch;
          } else {
            // Without checking, the value stored in the stream becomes the result, so deinit
            // returns it instead.
            m_adler32 = m_file_src_adler32;
          }
          LZHAM_SAVE();
          m_dst_ofs = pos;
          *m_in_buf_size = bytes_consumed(true);
          *m_out_buf_size = kUnbuffered ? pos - m_dst_highwater_ofs : 0;
          m_dst_highwater_ofs = pos;
          // Entered after the counts are final; a mismatch is kept in m_status as well and is
          // repeated by later calls.
          m_resume = cResumeFinal;
          return m_status;
        }

        default:
          fail = lzham_decomp_status_failed_init;
          goto failure;
      }
    }

  window_full:
    // The window is full: hand it over and start again at its beginning.
    {
      // Hands over from the last delivered position to the end: with a window of 65536 and a mark
      // at 40000, that is 25536 bytes. Position and mark then both restart at 0.
      const uint32_t start = m_seed_bytes_to_ignore_when_flushing + m_dst_highwater_ofs;
      m_flush_src = window + start;
      m_flush_remaining = window_size - start;
      m_seed_bytes_to_ignore_when_flushing = 0;
      m_dst_highwater_ofs = 0;
      pos = 0;
    }
  save_and_hand_over:
    LZHAM_SAVE();
    m_match_hist0 = g.rep0;
    m_match_hist1 = g.rep1;
    m_match_hist2 = g.rep2;
    m_match_hist3 = g.rep3;
    m_cur_state = g.state;
    m_dst_ofs = pos;
    // Each goto that leads here sets phase first, so decoding goes on at the right step once the
    // run has been delivered.
    m_resume = phase;
    goto hand_over;

  needs_input:
    // The unit does not fit in this call's input: keep its bytes and wait.
    LZHAM_SAVE();
    // The saved registers point to the first byte not yet loaded; bits already held stay in the
    // bit buffer for the next call.
    stage_remaining_input();
    m_match_hist0 = g.rep0;
    m_match_hist1 = g.rep1;
    m_match_hist2 = g.rep2;
    m_match_hist3 = g.rep3;
    m_cur_state = g.state;
    m_dst_ofs = pos;
    m_resume = phase;
    // Every byte of this call is staged or held in the bit buffer: the
    // stream goes on past them.
    *m_out_buf_size = 0;
    return lzham_decomp_status_needs_more_input;

  set_up_failure:
    // A refused header: nothing is kept; the object is only fit for a new
    // start.
    LZHAM_SAVE();
    *m_in_buf_size = bytes_consumed(true);
    *m_out_buf_size = 0;
    // Back to the start phase, so a new call with input sets up everything again, including the
    // models.
    m_resume = cResumeStart;
    m_on_stage = false;
    return fail;

  failure:
    LZHAM_SAVE();
    m_dst_ofs = pos;
    *m_in_buf_size = bytes_consumed(true);
    *m_out_buf_size = 0;
    m_status = fail;
    // A failure within the stream is lasting: the status is kept and no later call decodes
    // further. Output not yet reported stays unreported.
    m_resume = cResumeFinal;
    return fail;

  store_regs_and_return_not_finished:
    m_match_hist0 = g.rep0;
    m_match_hist1 = g.rep1;
    m_match_hist2 = g.rep2;
    m_match_hist3 = g.rep3;
    m_cur_state = g.state;
    m_dst_ofs = pos;
    return lzham_decomp_status_not_finished;

#undef LZHAM_LOAD
#undef LZHAM_SAVE
#undef LZHAM_PREPARE
  }

hand_over : {
  // One piece of the pending run to the start of the caller's buffer.
  size_t piece = m_flush_remaining < out_avail ? m_flush_remaining : out_avail;
  // An empty piece means that the caller gave no room, as a run is always pending here.
  if (piece) {
    std::memcpy(m_out_buf, m_flush_src, piece);
    if (flags & lzham_decomp_flag_compute_adler32) {
      for (size_t done = 0; done < piece;) {
        // The checksum follows the delivered bytes, so it advances in step with the output and
        // never includes seed bytes.
        const size_t n = piece - done < kFlushPieceSize ? piece - done : kFlushPieceSize;
        m_adler32 = adler32(m_flush_src + done, n, m_adler32);
        done += n;
      }
    }
    m_flush_src += piece;
    m_flush_remaining -= piece;
  }
  // A call that only continues a run has read none of its input, and bytes_consumed() then yields
  // 0. Even the piece that completes the run returns not_finished; the next call resumes decoding
  // or reports the end.
  m_flush_piece = piece;
  *m_in_buf_size = bytes_consumed(false);
  *m_out_buf_size = piece;
  return piece ? lzham_decomp_status_not_finished : lzham_decomp_status_has_more_output;
}
}

// The body is defined only here, so both forms are instantiated explicitly for use elsewhere.
template lzham_decompress_status_t lzham_decompressor::decompress<false>();
template lzham_decompress_status_t lzham_decompressor::decompress<true>();

// ---- Entry points ------------------------------------------------------------------

namespace {

bool params_valid(const lzham_decompress_params* p) {
  // The caller fills in the structure's size, which catches a caller built with a different
  // layout.
  if (!p || p->struct_size != sizeof(lzham_decompress_params)) return false;
  if (p->dict_size_log2 < CLZDecompBase::cMinDictSizeLog2 || p->dict_size_log2 > CLZDecompBase::cMaxDictSizeLog2)
    return false;
  // Seeds live in the window, so the unbuffered form has no place for them, and they may at most
  // fill it. The shift relies on the range test above.
  if (p->num_seed_bytes) {
    if ((p->decompress_flags & lzham_decomp_flag_unbuffered) || !p->seed_bytes) return false;
    if (p->num_seed_bytes > (1u << p->dict_size_log2)) return false;
  }
  return true;
}

}  // namespace

lzham_decompress_state_ptr lzham_lib_decompress_init(const lzham_decompress_params* params) {
  if (!params_valid(params)) return nullptr;
  lzham_decompressor* d = lzham_new<lzham_decompressor>();
  if (!d) return nullptr;
  // The structure is copied, but the seed bytes are only pointed to. The caller must keep them
  // until the first decoding call has loaded them and any stream header has been checked against
  // them.
  d->m_params = *params;
  d->reset_arith_tables();
  if (!(params->decompress_flags & lzham_decomp_flag_unbuffered)) {
    d->m_window_size = 1u << params->dict_size_log2;
    // The 15 extra bytes leave room to round the start up to a multiple of 16: an address ending
    // in 0x8 moves up by 8. The raw pointer is kept as well, since only that one may be freed.
    d->m_raw_window = static_cast<uint8_t*>(lzham_malloc(size_t(d->m_window_size) + 15));
    if (!d->m_raw_window) {
      lzham_delete(d);
      return nullptr;
    }
    d->m_window = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d->m_raw_window) + 15) & ~uintptr_t(15));
  }
  d->init();
  return d;
}

lzham_decompress_state_ptr lzham_lib_decompress_reinit(lzham_decompress_state_ptr state,
                                                       const lzham_decompress_params* params) {
  if (!state) return lzham_lib_decompress_init(params);
  // A refusal returns null but does not free the state, which the caller still owns.
  if (!params_valid(params)) return nullptr;
  lzham_decompressor* d = static_cast<lzham_decompressor*>(state);
  if (!(params->decompress_flags & lzham_decomp_flag_unbuffered)) {
    const uint32_t size = 1u << params->dict_size_log2;
    // A window that is large enough is kept. The size recorded is the one in use, not the one
    // allocated, so going from a large window to a small one and back calls the allocator again.
    if (!d->m_raw_window || d->m_window_size < size) {
      uint8_t* raw = static_cast<uint8_t*>(lzham_realloc(d->m_raw_window, size_t(size) + 15));
      if (!raw) return nullptr;
      d->m_raw_window = raw;
      d->m_window_size = size;
      // The block may have moved, so the aligned start is worked out anew. Its old contents do not
      // matter, because a new stream begins.
      d->m_window = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
    }
    d->m_window_size = size;
  } else {
    // The unbuffered form uses no window, so its memory is released at once.
    lzham_free(d->m_raw_window);
    d->m_raw_window = d->m_window = nullptr;
    d->m_window_size = 0;
  }
  // Stored only after the window has been obtained, so a failed allocation leaves the old
  // parameters together with the old window.
  d->m_params = *params;
  d->init();
  d->reset_arith_tables();
  return d;
}

uint32_t lzham_lib_decompress_deinit(lzham_decompress_state_ptr state) {
  if (!state) return 0;
  lzham_decompressor* d = static_cast<lzham_decompressor*>(state);
  // Read before the object is destroyed. It is the checksum of the output when checking was asked
  // for, otherwise the value stored in the stream once its end was reached.
  const uint32_t adler = d->m_adler32;
  lzham_free(d->m_raw_window);
  lzham_delete(d);
  return adler;
}

lzham_decompress_status_t lzham_lib_decompress(lzham_decompress_state_ptr state, const uint8_t* in_buf,
                                               size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                               uint32_t no_more_input_bytes_flag) {
  lzham_decompressor* d = static_cast<lzham_decompressor*>(state);
  const auto refuse = [&]() {
    // A refused call produces nothing.
    if (in_buf_size) *in_buf_size = 0;
    if (out_buf_size) *out_buf_size = 0;
    return lzham_decomp_status_invalid_parameter;
  };
  // Both size pointers carry the available bytes in and the used bytes out, so they are required
  // even when a buffer is empty.
  if (!d || !d->m_params.dict_size_log2 || !in_buf_size || !out_buf_size) return refuse();
  // A null buffer is accepted only with a size of zero.
  if ((*in_buf_size && !in_buf) || (*out_buf_size && !out_buf)) return refuse();

  // These pointers are renewed on each call; nothing may rely on the caller's buffers after the
  // call, which is why unread input is moved to the stage.
  d->m_in_buf = in_buf;
  d->m_in_buf_size = in_buf_size;
  d->m_out_buf = out_buf;
  d->m_out_buf_size = out_buf_size;
  d->m_no_more_input = no_more_input_bytes_flag != 0;

  if (!(d->m_params.decompress_flags & lzham_decomp_flag_unbuffered)) return d->decompress<false>();
  // The unbuffered form reads its history from the output, so the first call fixes the buffer and
  // its capacity. Since each call overwrites the size with the bytes produced, the caller must set
  // it back to the full capacity before the next one.
  if (!d->m_orig_out_buf && !d->m_orig_out_buf_size && d->m_resume == lzham_decompressor::cResumeStart) {
    d->m_orig_out_buf = out_buf;
    d->m_orig_out_buf_size = *out_buf_size;
  } else if (out_buf != d->m_orig_out_buf || *out_buf_size != d->m_orig_out_buf_size) {
    return refuse();
  }
  return d->decompress<true>();
}

lzham_decompress_status_t lzham_lib_decompress_memory(const lzham_decompress_params* params, uint8_t* dst,
                                                      size_t* dst_len, const uint8_t* src, size_t src_len,
                                                      uint32_t* adler32_out) {
  if (!params) {
    if (dst_len) *dst_len = 0;
    return lzham_decomp_status_invalid_parameter;
  }
  // Works on a copy so that the caller's flags stay as they are. With the unbuffered flag added,
  // parameters that carry seed bytes are refused by params_valid() and end as failed_init.
  lzham_decompress_params p = *params;
  p.decompress_flags |= lzham_decomp_flag_unbuffered;
  lzham_decompress_state_ptr state = lzham_lib_decompress_init(&p);
  if (!state) {
    if (dst_len) *dst_len = 0;
    return lzham_decomp_status_failed_init;
  }
  lzham_decompress_status_t status;
  if (!dst_len || (src_len && !src) || (*dst_len && !dst)) {
    if (dst_len) *dst_len = 0;
    status = lzham_decomp_status_invalid_parameter;
  } else {
    size_t in_size = src_len;
    lzham_decompressor* d = static_cast<lzham_decompressor*>(state);
    // The buffer is fixed in advance, so the call below takes the branch that compares it with its
    // arguments and finds them equal.
    d->m_orig_out_buf = dst;
    d->m_orig_out_buf_size = *dst_len;
    // All the input is passed at once and marked as the last. The number of bytes taken is
    // dropped, so the caller does not learn of bytes behind the end of the stream.
    status = lzham_lib_decompress(state, src, &in_size, dst, dst_len, true);
  }
  const uint32_t adler = lzham_lib_decompress_deinit(state);
  // Written whenever a state was created, even if decoding failed, but left alone on the two early
  // returns above.
  if (adler32_out) *adler32_out = adler;
  return status;
}

}  // namespace lzham
