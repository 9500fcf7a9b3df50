/*
 * Codes symbols into and out of one bit stream that mixes raw bits, adaptive Huffman codes and
 * arithmetic-coded decisions. While encoding, calls append records to m_out_symbols, and adaptive
 * bits also run through the arithmetic coder into m_arith_bytes; stop_encoding finishes that coder
 * and merges both into m_out_bytes. The models live outside the codec and are updated by encode
 * and decode in the same order, so both sides must start from equal models and make matching
 * calls. Arithmetic-coded bits need encode_arith_init before the first of them, matched by
 * start_arith_decoding when decoding.
 */
#include "lzham_symbol_codec.h"

#include "lzham_assert.h"
#include "lzham_huffman_codes.h"

namespace lzham {

// Each row is {interval multiplier, growth rate in 1/32}. The first row's rate of 32 keeps the
// rebuild interval constant, while the last row's 384 makes it 12 times longer at each rebuild
// until the cap is met.
const table_update_settings g_table_update_settings[20] = {
    {4, 32},     {5, 33},     {6, 34},     {7, 35},     {8, 36},     {16, 48},    {32, 72},
    {64, 64},    {98, 80},    {128, 96},   {192, 112},  {256, 128},  {512, 160},  {1024, 192},
    {2048, 224}, {2048, 256}, {2048, 288}, {2048, 320}, {2048, 352}, {2048, 384}};

// ---- Adaptive Huffman models -----------------------------------------------

raw_quasi_adaptive_huffman_data_model::raw_quasi_adaptive_huffman_data_model(
    bool encoding, uint32_t sym_count, uint32_t table_max_update_interval, uint32_t table_update_interval_slow_rate)
    : m_for_encoding(encoding) {
  // A constructor cannot return failure, so a failed allocation shows only as an empty model with
  // m_sym_count 0.
  if (sym_count && !init2(encoding, sym_count, table_max_update_interval, table_update_interval_slow_rate)) clear();
}

raw_quasi_adaptive_huffman_data_model::raw_quasi_adaptive_huffman_data_model(
    const raw_quasi_adaptive_huffman_data_model& other) {
  assign(other);
}

raw_quasi_adaptive_huffman_data_model& raw_quasi_adaptive_huffman_data_model::operator=(
    const raw_quasi_adaptive_huffman_data_model& other) {
  assign(other);
  return *this;
}

raw_quasi_adaptive_huffman_data_model::~raw_quasi_adaptive_huffman_data_model() { lzham_delete(m_decoder); }

bool raw_quasi_adaptive_huffman_data_model::assign(const raw_quasi_adaptive_huffman_data_model& other) {
  // Copying onto itself must stop here, before the arrays and decoder tables are overwritten from
  // themselves.
  if (this == &other) return true;
  m_sym_count = other.m_sym_count;
  m_update_interval_cap = other.m_update_interval_cap;
  m_update_interval = other.m_update_interval;
  m_countdown = other.m_countdown;
  m_freq_total = other.m_freq_total;
  // Growth here may not fail: the vectors' copy ends the process on OOM.
  m_initial_freq = other.m_initial_freq;
  m_freq = other.m_freq;
  m_codes = other.m_codes;
  m_code_lengths = other.m_code_lengths;
  if (!other.m_decoder) {
    lzham_delete(m_decoder);
    m_decoder = nullptr;
  } else {
    if (!m_decoder) m_decoder = lzham_new<prefix_coding::decoder_tables>();
    // By now the counts and lengths are already the other model's, so a failed table copy empties
    // the whole model rather than leave them paired with stale tables.
    if (!m_decoder || !m_decoder->assign(*other.m_decoder)) {
      clear();
      return false;
    }
  }
  m_lookup_bits_wanted = other.m_lookup_bits_wanted;
  m_for_encoding = other.m_for_encoding;
  m_table_max_update_interval = other.m_table_max_update_interval;
  m_table_update_interval_slow_rate = other.m_table_update_interval_slow_rate;
  return true;
}

void raw_quasi_adaptive_huffman_data_model::clear() {
  m_initial_freq.clear();
  m_freq.clear();
  m_codes.clear();
  m_code_lengths.clear();
  lzham_delete(m_decoder);
  m_decoder = nullptr;
  m_sym_count = 0;
  m_update_interval_cap = 0;
  m_update_interval = 0;
  m_countdown = 0;
  m_freq_total = 0;
  m_lookup_bits_wanted = 0;
  m_table_max_update_interval = 0;
  m_table_update_interval_slow_rate = 0;
}

// Sets sizes, direction, lookup width and interval cap before reset, which builds the first tables
// from all of them. A failed allocation clears the model. A sym_count of 0 is accepted and leaves
// a model without tables.
bool raw_quasi_adaptive_huffman_data_model::init2(bool encoding, uint32_t sym_count,
                                                  uint32_t table_max_update_interval,
                                                  uint32_t table_update_interval_slow_rate,
                                                  const uint16_t* initial_freq) {
  m_table_max_update_interval = uint16_t(table_max_update_interval);
  m_table_update_interval_slow_rate = uint16_t(table_update_interval_slow_rate);
  m_for_encoding = encoding;
  m_countdown = 0;
  if (!m_freq.try_resize(sym_count) || !m_code_lengths.try_resize(sym_count)) {
    clear();
    return false;
  }
  if (initial_freq) {
    if (!m_initial_freq.try_resize(sym_count)) {
      clear();
      return false;
    }
    for (uint32_t i = 0; i < sym_count; ++i) m_initial_freq[i] = initial_freq[i];
  } else {
    m_initial_freq.clear();
  }
  m_sym_count = sym_count;

  uint32_t log2_count = 0;
  while ((1u << log2_count) < sym_count) ++log2_count;  // ceil(log2)
  // One bit more than ceil(log2) of the alphabet, at most 11: 9 symbols give 5 bits, 256 give 9,
  // 1024 give 11. Alphabets below 9 symbols use 4.
  m_lookup_bits_wanted = uint8_t(sym_count < 9 ? 4 : (log2_count + 1 < 11 ? log2_count + 1 : 11));

  if (encoding) {
    lzham_delete(m_decoder);
    m_decoder = nullptr;
    if (!m_codes.try_resize(sym_count)) {
      clear();
      return false;
    }
  } else if (!m_decoder) {
    m_decoder = lzham_new<prefix_coding::decoder_tables>();
    if (!m_decoder) {
      clear();
      return false;
    }
  }

  const uint32_t m = table_max_update_interval ? table_max_update_interval : 64;
  // Alphabets below 24 symbols count as 24, and a multiplier of 0 counts as 64. With 64, 256
  // symbols give (256 + 6) * 64 = 16768, while 1024 give 65920, which is cut to 32767. The product
  // is taken in 64 bits so that a large multiplier cannot wrap.
  const uint64_t cap = uint64_t((sym_count > 24 ? sym_count : 24) + 6) * m;
  m_update_interval_cap = uint32_t(cap < cMaxFreqTotal ? cap : cMaxFreqTotal);

  if (!sym_count) return true;
  reset();
  return true;
}

// Returns to the starting frequencies, or to 1 for each symbol when none were given.
// m_update_interval briefly holds their sum, because update_tables adds it to m_freq_total, which
// is zeroed here; the total then matches m_freq. The real interval is passed as the forced one.
bool raw_quasi_adaptive_huffman_data_model::reset() {
  if (!m_sym_count) return true;
  if (m_initial_freq.size()) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_sym_count; ++i) {
      m_freq[i] = m_initial_freq[i];
      total += m_initial_freq[i];
    }
    m_update_interval = total;
  } else {
    for (uint32_t i = 0; i < m_sym_count; ++i) m_freq[i] = 1;
    m_update_interval = m_sym_count;
  }
  m_freq_total = 0;
  m_countdown = 0;
  const uint32_t first = m_update_interval_cap < 16 ? m_update_interval_cap : 16;
  return update_tables(int(first), m_initial_freq.empty());
}

// Halves the frequencies, rounding up so that a used symbol never drops to 0 and loses its code.
// The total is summed anew because rounding makes it differ from half the old one: 3 and 1 become
// 2 and 1, a total of 3 rather than 2.
void raw_quasi_adaptive_huffman_data_model::rescale() {
  uint32_t total = 0;
  for (uint32_t i = 0; i < m_sym_count; ++i) {
    const uint32_t f = (m_freq[i] + 1u) >> 1;
    m_freq[i] = uint16_t(f);
    total += f;
  }
  m_freq_total = total;
}

// Makes the model adapt quickly again without touching the current codes. The symbols counted
// since the last rebuild are added first: interval 100 with countdown 30 adds 70. The interval
// then drops to at most 8, and the countdown restarts with it, so the next rebuild adds just the
// symbols still to come. Encoder and decoder must call this at the same point.
void raw_quasi_adaptive_huffman_data_model::reset_update_rate() {
  m_freq_total += m_update_interval - m_countdown;
  if (m_freq_total > m_sym_count) rescale();
  m_update_interval = m_update_interval < 8 ? m_update_interval : 8;
  m_countdown = m_update_interval;
}

// The countdown must be above 0 on entry, since decrementing 0 would wrap and put off the rebuild.
bool raw_quasi_adaptive_huffman_data_model::update_sym(uint32_t sym) {
  m_freq[sym]++;
  if (--m_countdown == 0) return update_tables();
  return true;
}

// Turns frequencies into code lengths, picks the next interval, then builds codes for an encoder
// or lookup structures for a decoder. Both sides go through the same length and interval steps,
// which keeps their codes identical.
bool raw_quasi_adaptive_huffman_data_model::update_tables(int forced_interval, bool all_ones) {
  // Adding the whole interval is right only when the countdown has run out or reset has stored the
  // frequency sum there. After scaling, the total is at most 32767 and the next interval no more
  // than that, so a 16-bit frequency cannot overflow before the next rebuild.
  m_freq_total += m_update_interval;
  while (m_freq_total > cMaxFreqTotal) rescale();

  const uint32_t n = m_sym_count;
  uint8_t* lengths = m_code_lengths.get_ptr();
  // Equal frequencies need no Huffman construction: a complete code of two neighbouring lengths is
  // written directly. For n = 10, k is 3 and longer is 4, so symbols 0 to 3 get 4 bits and the
  // other six get 3: 4/16 + 6/8 = 1.
  if (all_ones && n > 1) {
    uint32_t k = 31 - uint32_t(__builtin_clz(n));
    const uint32_t longer = 2 * (n - (1u << k));
    for (uint32_t i = 0; i < n; ++i) lengths[i] = uint8_t(i < longer ? k + 1 : k);
  } else {
    alignas(16) uint8_t work[34832];
    uint32_t max_length = 0, total = 0;
    if (!generate_huffman_codes(work, n, m_freq.get_ptr(), lengths, max_length, total)) return false;
    if (total != m_freq_total) return false;
    // Codes are stored in 16 bits and the decoder compares a 16-bit window, so longer lengths must
    // be cut down first.
    if (max_length > prefix_coding::cMaxExpectedCodeLength &&
        !prefix_coding::limit_max_code_size(n, lengths, prefix_coding::cMaxExpectedCodeLength))
      return false;
  }

  if (forced_interval >= 0) {
    m_update_interval = uint32_t(forced_interval);
  } else {
    const uint32_t slow = m_table_update_interval_slow_rate;
    // A rate of 32 means no growth, so lower values are raised to it and the interval never
    // shrinks; 0 stands for doubling. With rate 80, an interval of 16 becomes (16 * 80 + 31) >> 5
    // = 40, then 100.
    const uint32_t rate = slow == 0 ? 64 : slow <= 32 ? 32 : slow;
    uint64_t next = (uint64_t(m_update_interval) * rate + 31) >> 5;
    if (next > m_update_interval_cap) next = m_update_interval_cap;
    m_update_interval = uint32_t(next);
  }
  m_countdown = m_update_interval;

  if (m_for_encoding) return prefix_coding::generate_codes(n, lengths, m_codes.get_ptr());

  uint32_t width = m_lookup_bits_wanted;
  const uint32_t floor_log2 = n ? 31 - uint32_t(__builtin_clz(n)) : 0;
  // A lookup table is built only when the symbols until the next rebuild outweigh its size. For
  // 256 symbols the width is 9, so 512 + 64 = 576 is compared with interval * 8: an interval of 72
  // still goes without a table and 73 gets one. Without it, decode searches by length.
  if (n <= 1 || (1u << width) + 64 >= uint64_t(m_update_interval) * floor_log2) width = 0;
  return prefix_coding::generate_decoder_tables(n, lengths, m_decoder, width);
}

// ---- Binary decisions ------------------------------------------------------

void adaptive_bit_model::set_probability_0(float prob0) {
  // Clamped in a signed type: a negative value converted to unsigned is
  // undefined.
  const double scaled = double(prob0) * cSymbolCodecArithProbScale;
  // The result must stay within 1..2047, because 0 or 2048 would leave one of the two decisions no
  // share of the range. 0.25 gives 512, 0.0 gives 1 and 1.0 gives 2047.
  int64_t v = scaled >= 4096.0 ? 4096 : scaled <= -4096.0 ? -4096 : int64_t(scaled);
  if (v == 0)
    m_bit_0_prob = 1;
  else if (v < 0 || v >= int64_t(cSymbolCodecArithProbScale))
    m_bit_0_prob = cSymbolCodecArithProbScale - 1;
  else
    m_bit_0_prob = uint16_t(v);
}

adaptive_arith_data_model::adaptive_arith_data_model(bool encoding, uint32_t sym_count) { init(encoding, sym_count); }

void adaptive_arith_data_model::clear() {
  m_probs.clear();
  m_sym_count = 0;
  m_sym_count_log2 = 0;
}

// Rounds the alphabet up to a power of two so that each symbol has the same number of binary
// decisions: 5 symbols become 8 with 3 decisions. Tree nodes are numbered from 1, so entry 0 of
// m_probs stays unused.
bool adaptive_arith_data_model::init(bool, uint32_t sym_count) {
  if (!sym_count) {
    clear();
    return true;
  }
  uint32_t log2 = 0;
  while ((1u << log2) < sym_count) ++log2;
  m_sym_count = 1u << log2;
  m_sym_count_log2 = log2;
  m_probs.clear_no_destruction();
  return m_probs.try_resize(m_sym_count);
}

void adaptive_arith_data_model::reset() {
  for (uint32_t i = 0; i < m_probs.size(); ++i) m_probs[i].clear();
}

// Walks from the root, most significant bit first, with node * 2 + bit as the child. Symbol 5 of 8
// has bits 1, 0, 1 and updates nodes 1, 3 and 6. encode, decode and get_cost follow the same path.
bool adaptive_arith_data_model::update(uint32_t sym) {
  uint32_t node = 1;
  for (uint32_t bit_index = m_sym_count_log2; bit_index-- > 0;) {
    const uint32_t bit = (sym >> bit_index) & 1;
    m_probs[node].update(bit);
    node = node * 2 + bit;
  }
  return true;
}

// ---- Symbol codec: encoding ------------------------------------------------

symbol_codec::symbol_codec() { reset(); }

void symbol_codec::reset() {
  m_in_start = m_in_next = m_in_end = nullptr;
  m_in_size = 0;
  m_in_eof = false;
  m_need_bytes = nullptr;
  m_need_bytes_arg = nullptr;
  m_bit_buffer = 0;
  m_bit_count = 0;
  m_table_rebuilds = 0;
  m_out_bytes.clear_no_destruction();
  m_arith_bytes.clear_no_destruction();
  m_out_symbols.clear_no_destruction();
  m_bits_written = 0;
  m_arith_low = m_arith_value = m_arith_range = m_arith_bits_coded = 0;
  m_mode = cModeIdle;
}

void symbol_codec::clear() {
  reset();
  m_out_bytes.clear();
  m_arith_bytes.clear();
  m_out_symbols.clear();
}

// Empties the record and restarts the arithmetic coder while keeping storage for the next block.
// The expected size only reserves output space and is no limit. Models are not touched and carry
// on from their present state.
bool symbol_codec::start_encoding(uint32_t expected_file_size) {
  m_mode = cModeEncoding;
  m_table_rebuilds = 0;
  m_bits_written = 0;
  if (!put_bits_init(expected_file_size)) return false;
  m_arith_bytes.clear_no_destruction();
  m_out_symbols.clear_no_destruction();
  arith_start_encoding();
  return true;
}

bool symbol_codec::record_put_bits(uint32_t bits, uint32_t num_bits) {
  if (!num_bits) return true;
  // During recording this is a running figure without alignment padding; assemble_output_buf
  // counts again from 0.
  m_bits_written += num_bits;
  coded_symbol sym;
  sym.m_bits = bits;
  sym.m_size = int16_t(num_bits);
  sym.m_prob_zero = 0;
  return m_out_symbols.try_push_back(sym);
}

bool symbol_codec::encode_bits(uint32_t bits, uint32_t num_bits) {
  if (!num_bits) return true;
  if (num_bits <= 16) return record_put_bits(bits, num_bits);
  // A record holds at most 16 bits, so wider fields go out high part first: the 20-bit value
  // 0xABCDE becomes 0xA in 4 bits, then 0xBCDE in 16. decode_bits splits the same way.
  return record_put_bits(bits >> 16, num_bits - 16) && record_put_bits(bits & 0xFFFF, 16);
}

// Marks where the arithmetic coder's first four bytes enter the stream. Without this record none
// of the arithmetic start value is written, even if the coder has produced bytes.
bool symbol_codec::encode_arith_init() {
  coded_symbol sym = {0, cArithInit, 0};
  return m_out_symbols.try_push_back(sym);
}

bool symbol_codec::encode_align_to_byte() {
  // How much padding is needed depends on the arithmetic bytes inserted earlier, so it is settled
  // only during assembly.
  coded_symbol sym = {0, cAlignToByteSym, 0};
  return m_out_symbols.try_push_back(sym);
}

bool symbol_codec::encode(uint32_t sym, quasi_adaptive_huffman_data_model& model) {
  // The code comes from the tables as they were before this symbol counts.
  const uint32_t len = model.m_code_lengths[sym];
  if (len && !record_put_bits(model.m_codes[sym], len)) return false;
  // Count, count down, rebuild: decode does the same after each symbol. If the two sides rebuilt
  // at different symbols, the codes after that point would no longer match.
  model.m_freq[sym]++;
  if (--model.m_countdown == 0) {
    m_table_rebuilds++;
    return model.update_tables();
  }
  return true;
}

// Narrows the coder's interval [low, low + range): its lower part x stands for 0 and the rest for
// 1. With range 0xFFFFFFFF and probability 1024, x is 0x7FFFFC00. The bit must be exactly 0 or 1,
// since assembly compares it with the replayed decision.
bool symbol_codec::encode(uint32_t bit, adaptive_bit_model& model, bool update_model) {
  m_arith_bits_coded++;
  // The probability is stored as it was before the update, because assembly replays the decision
  // without access to the model.
  coded_symbol sym = {bit, cArithSym, model.m_bit_0_prob};
  if (!m_out_symbols.try_push_back(sym)) return false;

  // Renormalising after each bit keeps the range at 2^24 or more, so the shift leaves at least
  // 8192. With a probability of 1..2047 both parts are non-empty.
  const uint32_t x = (m_arith_range >> cSymbolCodecArithProbBits) * model.m_bit_0_prob;
  if (!bit) {
    m_arith_range = x;
  } else {
    const uint32_t orig_low = m_arith_low;
    m_arith_low += x;
    // A smaller sum means the 32-bit addition wrapped, and the carry belongs to bytes already
    // emitted. It has to be applied before renormalisation appends another byte.
    if (m_arith_low < orig_low) arith_propagate_carry();
    m_arith_range -= x;
  }
  if (update_model) model.update(bit);
  return arith_renorm_enc_interval();
}

bool symbol_codec::encode(uint32_t sym, adaptive_arith_data_model& model) {
  uint32_t node = 1;
  for (uint32_t bit_index = model.m_sym_count_log2; bit_index-- > 0;) {
    const uint32_t bit = (sym >> bit_index) & 1;
    if (!encode(bit, model.m_probs[node])) return false;
    node = node * 2 + bit;
  }
  return true;
}

// The arithmetic coder must be finished first, since assembly reads m_arith_bytes from the front
// and needs its final bytes.
bool symbol_codec::stop_encoding(bool support_arith) {
  if (support_arith && !arith_stop_encoding()) return false;
  if (!assemble_output_buf()) return false;
  m_mode = cModeIdle;
  return true;
}

bool symbol_codec::put_bits_init(uint32_t expected_size) {
  m_bit_buffer = 0;
  m_bit_count = 64;
  m_out_bytes.clear_no_destruction();
  return m_out_bytes.try_reserve(expected_size);
}

// Places the bits below those already pending and emits whole bytes from the top. At most 7 bits
// are pending on entry, so 16 more fit easily. Bits above num_bits must be zero, as they would be
// ORed into earlier output. With 3 bits pending, 10 more make 13: one byte goes out and 5 stay.
bool symbol_codec::put_bits(uint32_t bits, uint32_t num_bits) {
  if (!num_bits) return true;
  m_bits_written += num_bits;
  m_bit_count -= int32_t(num_bits);
  m_bit_buffer |= uint64_t(bits) << m_bit_count;
  while (m_bit_count <= 56) {
    if (!m_out_bytes.try_push_back(uint8_t(m_bit_buffer >> 56))) return false;
    m_bit_buffer <<= 8;
    m_bit_count += 8;
  }
  return true;
}

bool symbol_codec::put_bits_align_to_byte() {
  const uint32_t pending = uint32_t(64 - m_bit_count);
  if (pending & 7) return put_bits(0, 8 - (pending & 7));
  return true;
}

// Seven zero bits push out any partial byte: 5 pending bits become 12, one byte is written and 4
// zeros stay behind. With nothing pending no byte is added. m_bits_written includes these 7 bits.
bool symbol_codec::flush_bits() { return put_bits(0, 7); }

void symbol_codec::arith_start_encoding() {
  m_arith_bytes.clear_no_destruction();
  m_arith_low = 0;
  m_arith_value = 0;
  m_arith_range = cSymbolCodecArithMaxLen;
  m_arith_bits_coded = 0;
}

// Adds 1 to the emitted bytes as one big number, starting from the last: 12 FF FF becomes 13 00
// 00.
void symbol_codec::arith_propagate_carry() {
  for (uint32_t i = m_arith_bytes.size(); i-- > 0;) {
    uint8_t& c = m_arith_bytes[i];
    if (c == 0xFF) {
      c = 0;
    } else {
      c++;
      return;
    }
  }
}

// Moves the top byte of low out whenever the range falls below 2^24, which keeps enough precision
// for the next split. A range of 0x00800000 emits one byte and becomes 0x80000000.
bool symbol_codec::arith_renorm_enc_interval() {
  while (m_arith_range < cSymbolCodecArithMinLen) {
    if (!m_arith_bytes.try_push_back(uint8_t(m_arith_low >> 24))) return false;
    m_bits_written += 8;
    m_arith_low <<= 8;
    m_arith_range <<= 8;
  }
  return true;
}

// Picks a value inside the final interval that stays inside when the bytes after it read as zero.
// A range above 2^25 leaves room to add 2^24, and the new range of 2^23 makes renormalisation emit
// one byte. Otherwise only 2^23 is added, and the range of 2^15 emits two.
bool symbol_codec::arith_stop_encoding() {
  const uint32_t orig_low = m_arith_low;
  if (m_arith_range > 2 * cSymbolCodecArithMinLen) {
    m_arith_low += cSymbolCodecArithMinLen;
    m_arith_range = cSymbolCodecArithMinLen >> 1;
  } else {
    m_arith_low += cSymbolCodecArithMinLen >> 1;
    m_arith_range = cSymbolCodecArithMinLen >> 9;
  }
  if (m_arith_low < orig_low) arith_propagate_carry();
  if (!arith_renorm_enc_interval()) return false;
  // The decoder's start reads four bytes at once, so at least that many are provided.
  while (m_arith_bytes.size() < cSymbolCodecMinArithBytes) {
    if (!m_arith_bytes.try_push_back(0)) return false;
    m_bits_written += 8;
  }
  return true;
}

// Merges the record and the arithmetic bytes into the final stream in one forward pass. The
// encoder's own arithmetic state is finished by now, so m_arith_range and m_arith_value are reused
// for the decoder's. The replay must match start_arith_decoding and decode step by step, or bytes
// would land where the decoder does not read them.
bool symbol_codec::assemble_output_buf() {
  m_bits_written = 0;
  uint32_t arith_pos = 0;
  const uint32_t arith_size = m_arith_bytes.size();
  for (uint32_t i = 0; i < m_out_symbols.size(); ++i) {
    const coded_symbol& sym = m_out_symbols[i];
    if (sym.m_size > 0) {
      if (!put_bits(sym.m_bits, uint32_t(sym.m_size))) return false;
    } else if (sym.m_size == cAlignToByteSym) {
      if (!put_bits_align_to_byte()) return false;
    } else if (sym.m_size == cArithInit) {
      if (!arith_size) continue;
      m_arith_range = cSymbolCodecArithMaxLen;
      m_arith_value = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t c = arith_pos + j < arith_size ? m_arith_bytes[arith_pos + j] : 0;
        if (!put_bits(c, 8)) return false;
        m_arith_value = (m_arith_value << 8) | c;
      }
      arith_pos += 4;
    } else if (sym.m_size == cArithSym) {
      // Replays the decoder: each byte goes where its renormalisation reads it.
      while (m_arith_range < cSymbolCodecArithMinLen) {
        // Past the end zeros are supplied, which the value chosen by arith_stop_encoding allows
        // for.
        const uint32_t c = arith_pos < arith_size ? m_arith_bytes[arith_pos] : 0;
        arith_pos++;
        if (!put_bits(c, 8)) return false;
        m_arith_value = (m_arith_value << 8) | c;
        m_arith_range <<= 8;
      }
      const uint32_t x = (m_arith_range >> cSymbolCodecArithProbBits) * sym.m_prob_zero;
      uint32_t bit;
      if (m_arith_value < x) {
        bit = 0;
        m_arith_range = x;
      } else {
        bit = 1;
        m_arith_value -= x;
        m_arith_range -= x;
      }
      // A differing decision means the arithmetic bytes do not decode to what was recorded.
      if (bit != sym.m_bits) lzham_assert("bit == sym.m_bits", "lzham/lzham_symbol_codec", 1129);
    }
  }
  return flush_bits();
}

// ---- Symbol codec: decoding ------------------------------------------------

bool symbol_codec::start_decoding(const uint8_t* buf, size_t buf_size, bool eof_flag, need_bytes_func_ptr need_bytes,
                                  void* need_bytes_arg) {
  // An empty buffer is refused even when a callback could supply more. The input is referenced,
  // not copied, so it must outlive the decoding or its replacement by the callback.
  if (!buf_size) return false;
  m_in_start = m_in_next = buf;
  m_in_end = buf + buf_size;
  m_in_size = buf_size;
  m_in_eof = eof_flag;
  m_need_bytes = need_bytes;
  m_need_bytes_arg = need_bytes_arg;
  m_bit_buffer = 0;
  m_bit_count = 0;
  m_table_rebuilds = 0;
  m_mode = cModeDecoding;
  return true;
}

// Swaps only the input range; bits already loaded into m_bit_buffer stay and are read first.
// buf_next lets reading resume in the middle of the buffer.
void symbol_codec::decode_set_input_buffer(const uint8_t* buf, size_t buf_size, const uint8_t* buf_next,
                                           bool eof_flag) {
  m_in_start = buf;
  m_in_next = buf_next;
  m_in_end = buf + buf_size;
  m_in_size = buf_size;
  m_in_eof = eof_flag;
}

// Tells the callback how much of the current buffer was used and takes the new one from its output
// arguments. If it leaves them alone, the size of 0 makes the input empty. After end of input it
// is not called again.
void symbol_codec::decode_need_bytes() {
  if (m_in_eof || !m_need_bytes) return;
  const uint8_t* buf = m_in_start;
  size_t size = 0;
  bool eof = m_in_eof;
  m_need_bytes(size_t(m_in_next - m_in_start), m_need_bytes_arg, buf, size, eof);
  m_in_start = m_in_next = buf;
  m_in_end = buf + size;
  m_in_size = size;
  m_in_eof = eof;
}

// Appends one byte below the bits held, so at most 56 may be present. Once input has run out, zero
// bytes are added without any error and m_in_next stays put.
void symbol_codec::get_byte_into_bit_buf() {
  uint32_t c = 0;
  if (m_in_next == m_in_end) decode_need_bytes();
  if (m_in_next < m_in_end) c = *m_in_next++;
  m_bit_buffer |= uint64_t(c) << (56 - m_bit_count);
  m_bit_count += 8;
}

uint32_t symbol_codec::decode_peek_bits(uint32_t num_bits) {
  // Zero needs its own exit because shifting a 64-bit value by 64 is undefined.
  if (!num_bits) return 0;
  while (m_bit_count < int32_t(num_bits)) get_byte_into_bit_buf();
  return uint32_t(m_bit_buffer >> (64 - num_bits));
}

void symbol_codec::remove_bits(uint32_t num_bits) {
  m_bit_buffer <<= num_bits;
  m_bit_count -= int32_t(num_bits);
}

// Skips in steps of at most 16 bits, loading input as it goes, so the count may exceed what the
// bit buffer can hold.
void symbol_codec::decode_remove_bits(uint32_t num_bits) {
  while (num_bits) {
    const uint32_t n = num_bits < 16 ? num_bits : 16;
    decode_peek_bits(n);
    remove_bits(n);
    num_bits -= n;
  }
}

uint32_t symbol_codec::get_bits(uint32_t num_bits) {
  if (!num_bits) return 0;
  const uint32_t v = decode_peek_bits(num_bits);
  remove_bits(num_bits);
  return v;
}

uint32_t symbol_codec::decode_bits(uint32_t num_bits) {
  if (!num_bits) return 0;
  if (num_bits > 16) {
    const uint32_t high = get_bits(num_bits - 16);
    return (high << 16) | get_bits(16);
  }
  return get_bits(num_bits);
}

uint32_t symbol_codec::decode(quasi_adaptive_huffman_data_model& model) {
  const prefix_coding::decoder_tables* t = model.m_decoder;
  while (m_bit_count < 56) get_byte_into_bit_buf();
  const uint32_t k = uint32_t(m_bit_buffer >> 48) + 1;
  uint32_t sym, len;
  // k is at least 1, so a maximum key of 0 sends each code to the length search below.
  if (k <= t->m_lookup_max_key) {
    const uint32_t e = t->m_lookup[m_bit_buffer >> (64 - t->m_lookup_bits)];
    sym = e & 0xFFFF;
    len = e >> 16;
  } else {
    len = t->m_first_slow_length;
    while (t->m_length_limits[len - 1] < k) ++len;
    // The offset turns a code into its place in the sorted symbols and may be negative. With
    // lengths 1, 2, 2 the codes are 0, 10 and 11; the first 2-bit code, 2, sits at index 1, so the
    // offset is -1 and code 11 gives index 2.
    const int64_t index = int64_t(m_bit_buffer >> (64 - len)) + t->m_length_offsets[len - 1];
    if (index < 0 || uint64_t(index) >= model.m_sym_count) return 0;  // invalid code
    sym = t->m_sorted_symbols[index];
  }
  remove_bits(len);
  model.m_freq[sym]++;
  if (--model.m_countdown == 0) {
    m_table_rebuilds++;
    model.update_tables();
  }
  return sym;
}

// Reads the four bytes that assembly puts at the cArithInit record. They sit at the current bit
// position, which need not be a byte boundary.
void symbol_codec::start_arith_decoding() {
  m_arith_range = cSymbolCodecArithMaxLen;
  m_arith_value = decode_bits(32);
}

uint32_t symbol_codec::decode(adaptive_bit_model& model, bool update_model) {
  // The range is refilled before a decision, not after it, so a byte is read only once a further
  // decision needs it. Raw fields and Huffman codes can therefore lie between arithmetic bytes.
  // m_arith_value is relative to the interval's low end, so no carry arises here.
  while (m_arith_range < cSymbolCodecArithMinLen) {
    m_arith_value = (m_arith_value << 8) | get_bits(8);
    m_arith_range <<= 8;
  }
  const uint32_t x = (m_arith_range >> cSymbolCodecArithProbBits) * model.m_bit_0_prob;
  uint32_t bit;
  if (m_arith_value < x) {
    bit = 0;
    m_arith_range = x;
  } else {
    bit = 1;
    m_arith_value -= x;
    m_arith_range -= x;
  }
  if (update_model) model.update(bit);
  return bit;
}

uint32_t symbol_codec::decode(adaptive_arith_data_model& model) {
  uint32_t node = 1;
  while (node < model.m_sym_count) node = node * 2 + decode(model.m_probs[node]);
  // The leaves start at m_sym_count: with 8 symbols the bits 1, 0, 1 lead to node 13, which is
  // symbol 5.
  return node - model.m_sym_count;
}

// Input is loaded in whole bytes, so the count modulo 8 is the unread rest of the current byte: 13
// bits held means dropping 5.
void symbol_codec::decode_align_to_byte() { remove_bits(uint32_t(m_bit_count & 7)); }

// Hands back bytes that were read ahead, so that a caller can go on with plain bytes at m_in_next
// once these run out. The stream should be aligned first, or each value would straddle two bytes.
// 0xFFFFFFFF cannot be a byte and marks that no whole one is left.
uint32_t symbol_codec::decode_remove_byte_from_bit_buf() {
  if (m_bit_count < 8) return 0xFFFFFFFFu;
  const uint32_t c = uint32_t(m_bit_buffer >> 56);
  remove_bits(8);
  return c;
}

// The result covers the current buffer only and includes bytes loaded into m_bit_buffer but not
// yet used.
uint64_t symbol_codec::stop_decoding() {
  m_mode = cModeIdle;
  return uint64_t(m_in_next - m_in_start);
}

}  // namespace lzham
