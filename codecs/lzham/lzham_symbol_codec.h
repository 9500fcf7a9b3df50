// Adaptive models and the symbol codec of one LZHAM bit stream.
//
// A block mixes raw fields, canonical Huffman codes of adaptive models and
// binary decisions of an adaptive arithmetic coder in ONE byte stream, most
// significant bit first. The encoder records every code of a block, runs the
// arithmetic coder into a side buffer, and at the end of the block replays
// the record into the bit stream, inserting each arithmetic byte exactly
// where a decoder reading front to back renormalises and needs it.
#pragma once

#include <cstdint>

#include "lzham_prefix_coding.h"
#include "lzham_vector.h"

namespace lzham {

// Price of a binary decision, in 2^-24 bit: entry p is -log2(p / 2048)
// (defined with the coding state's prices).
extern const uint32_t g_prob_cost[2048];

// ---- Adaptive Huffman models ---------------------------------------------

struct table_update_settings {
  uint16_t m_max_update_interval;
  uint16_t m_slow_rate;
};
// Rebuild schedules selectable by a table update rate.
extern const table_update_settings g_table_update_settings[20];
constexpr uint32_t cDefaultTableUpdateRate = 8;  // rate 0 selects row 7

// Frequencies are brought down to this total at every rebuild.
constexpr uint32_t cMaxFreqTotal = 32767;

// A Huffman model that adapts without being transmitted: encoder and decoder
// count every symbol and rebuild identical codes after the same countdown,
// which starts at most 16 and grows by the slow rate up to a cap.
class raw_quasi_adaptive_huffman_data_model {
 public:
  raw_quasi_adaptive_huffman_data_model(bool encoding = true, uint32_t sym_count = 0,
                                        uint32_t table_max_update_interval = 0,
                                        uint32_t table_update_interval_slow_rate = 0);
  raw_quasi_adaptive_huffman_data_model(const raw_quasi_adaptive_huffman_data_model& other);
  raw_quasi_adaptive_huffman_data_model& operator=(const raw_quasi_adaptive_huffman_data_model& other);
  ~raw_quasi_adaptive_huffman_data_model();

  // Deep copy; false (model cleared) when decoder tables cannot be copied.
  bool assign(const raw_quasi_adaptive_huffman_data_model& other);
  void clear();

  bool init2(bool encoding, uint32_t sym_count, uint32_t table_max_update_interval,
             uint32_t table_update_interval_slow_rate, const uint16_t* initial_freq = nullptr);
  bool reset();

  uint32_t get_total_syms() const { return m_sym_count; }
  // Code length of a symbol in the current tables (its price in bits).
  uint32_t get_cost(uint32_t sym) const { return m_code_lengths[sym]; }
  const uint8_t* get_code_lengths() const { return m_code_lengths.get_ptr(); }

  void reset_update_rate();
  // Counts a symbol without coding it.
  bool update_sym(uint32_t sym);
  // Rebuilds the tables; `forced_interval` >= 0 sets the next interval.
  bool update_tables(int forced_interval = -1, bool all_ones = false);
  void rescale();

  vector<uint16_t> m_initial_freq;
  vector<uint16_t> m_freq;
  vector<uint16_t> m_codes;
  vector<uint8_t> m_code_lengths;
  prefix_coding::decoder_tables* m_decoder = nullptr;
  uint32_t m_sym_count = 0;
  uint32_t m_update_interval_cap = 0;
  uint32_t m_update_interval = 0;
  uint32_t m_countdown = 0;
  uint32_t m_freq_total = 0;
  uint8_t m_lookup_bits_wanted = 0;
  uint16_t m_table_max_update_interval = 0;
  uint16_t m_table_update_interval_slow_rate = 0;
  bool m_for_encoding = false;
};

class quasi_adaptive_huffman_data_model : public raw_quasi_adaptive_huffman_data_model {
 public:
  using raw_quasi_adaptive_huffman_data_model::raw_quasi_adaptive_huffman_data_model;
};

// ---- Binary decisions ------------------------------------------------------

constexpr uint32_t cSymbolCodecArithProbBits = 11;
constexpr uint32_t cSymbolCodecArithProbScale = 1u << cSymbolCodecArithProbBits;  // 2048
constexpr uint32_t cSymbolCodecArithProbHalf = 1u << (cSymbolCodecArithProbBits - 1);
constexpr uint32_t cSymbolCodecArithProbMoveBits = 5;
constexpr uint32_t cSymbolCodecArithMinLen = 0x01000000u;
constexpr uint32_t cSymbolCodecArithMaxLen = 0xFFFFFFFFu;
constexpr uint32_t cSymbolCodecMinArithBytes = 4;

// Probability (in 1/2048) that the next decision is 0.
class adaptive_bit_model {
 public:
  adaptive_bit_model() : m_bit_0_prob(cSymbolCodecArithProbHalf) {}
  explicit adaptive_bit_model(float prob0) { set_probability_0(prob0); }
  adaptive_bit_model(const adaptive_bit_model& other) : m_bit_0_prob(other.m_bit_0_prob) {}
  adaptive_bit_model& operator=(const adaptive_bit_model& other) {
    m_bit_0_prob = other.m_bit_0_prob;
    return *this;
  }

  void clear() { m_bit_0_prob = cSymbolCodecArithProbHalf; }
  // p x 2048 truncated, kept within 1..2047.
  void set_probability_0(float prob0);
  void update(uint32_t bit) {
    if (!bit)
      m_bit_0_prob = uint16_t(m_bit_0_prob + ((cSymbolCodecArithProbScale - m_bit_0_prob) >> cSymbolCodecArithProbMoveBits));
    else
      m_bit_0_prob = uint16_t(m_bit_0_prob - (m_bit_0_prob >> cSymbolCodecArithProbMoveBits));
  }
  uint32_t get_cost(uint32_t bit) const { return g_prob_cost[bit ? (cSymbolCodecArithProbScale - m_bit_0_prob) : m_bit_0_prob]; }

  uint16_t m_bit_0_prob;
};

// A multi-symbol model of bit models along a binary tree (offered; the
// codec's streams do not use it).
class adaptive_arith_data_model {
 public:
  explicit adaptive_arith_data_model(bool encoding = true, uint32_t sym_count = 0);
  void clear();
  bool init(bool encoding, uint32_t sym_count);
  void reset();
  void reset_update_rate() {}
  bool update(uint32_t sym);
  uint64_t get_cost(uint32_t sym) const {
    uint64_t cost = 0;
    uint32_t node = 1;
    for (uint32_t bit_index = m_sym_count_log2; bit_index-- > 0;) {
      const uint32_t bit = (sym >> bit_index) & 1;
      cost += m_probs[node].get_cost(bit);
      node = node * 2 + bit;
    }
    return cost;
  }

  uint32_t m_sym_count = 0;
  uint32_t m_sym_count_log2 = 0;
  vector<adaptive_bit_model> m_probs;
};

// ---- The codec -------------------------------------------------------------

// One recorded code: m_size 1..16 puts the low bits of m_bits; -1 one
// arithmetic-coded bit (m_bits) with probability m_prob_zero; -2 aligns to a
// byte; -3 starts arithmetic coding.
struct coded_symbol {
  uint32_t m_bits;
  int16_t m_size;
  uint16_t m_prob_zero;
};
constexpr int16_t cArithSym = -1;
constexpr int16_t cAlignToByteSym = -2;
constexpr int16_t cArithInit = -3;

class symbol_codec {
 public:
  // Replaces an exhausted input buffer (possibly by an empty one) and may
  // set the end-of-input flag.
  typedef bool (*need_bytes_func_ptr)(size_t bytes_consumed, void* arg, const uint8_t*& buf, size_t& buf_size,
                                      bool& eof);

  symbol_codec();
  symbol_codec(const symbol_codec&) = delete;
  symbol_codec& operator=(const symbol_codec&) = delete;

  // Back to idle, keeping the vectors' storage; clear frees it too.
  void reset();
  void clear();

  // Encoding: every call only records; stop_encoding assembles the block.
  bool start_encoding(uint32_t expected_file_size);
  bool encode_bits(uint32_t bits, uint32_t num_bits);
  bool encode_arith_init();
  bool encode_align_to_byte();
  bool encode(uint32_t sym, quasi_adaptive_huffman_data_model& model);
  bool encode(uint32_t bit, adaptive_bit_model& model, bool update_model = true);
  bool encode(uint32_t sym, adaptive_arith_data_model& model);
  bool stop_encoding(bool support_arith);

  uint32_t encode_get_total_bits_written() const { return m_bits_written; }
  const vector<uint8_t>& get_encoding_buf() const { return m_out_bytes; }
  vector<uint8_t>& get_encoding_buf() { return m_out_bytes; }

  // Decoding.
  bool start_decoding(const uint8_t* buf, size_t buf_size, bool eof_flag = true,
                      need_bytes_func_ptr need_bytes = nullptr, void* need_bytes_arg = nullptr);
  void decode_set_input_buffer(const uint8_t* buf, size_t buf_size, const uint8_t* buf_next, bool eof_flag);
  uint64_t decode_get_bytes_consumed() const { return uint64_t(m_in_next - m_in_start); }
  uint32_t decode_peek_bits(uint32_t num_bits);
  void decode_remove_bits(uint32_t num_bits);
  uint32_t decode_bits(uint32_t num_bits);
  uint32_t decode(quasi_adaptive_huffman_data_model& model);
  void start_arith_decoding();
  uint32_t decode(adaptive_bit_model& model, bool update_model = true);
  uint32_t decode(adaptive_arith_data_model& model);
  void decode_align_to_byte();
  uint32_t decode_remove_byte_from_bit_buf();
  void decode_need_bytes();
  uint64_t stop_decoding();

  uint32_t get_total_table_rebuilds() const { return m_table_rebuilds; }

  // Decoder input range (the decompressor works on copies of these).
  const uint8_t* m_in_start = nullptr;
  const uint8_t* m_in_next = nullptr;
  const uint8_t* m_in_end = nullptr;
  uint64_t m_in_size = 0;
  bool m_in_eof = false;
  need_bytes_func_ptr m_need_bytes = nullptr;
  void* m_need_bytes_arg = nullptr;

  // Encoder: free bit positions (64 = empty); decoder: bits held at the top.
  uint64_t m_bit_buffer = 0;
  int32_t m_bit_count = 0;
  uint32_t m_table_rebuilds = 0;

  vector<uint8_t> m_out_bytes;
  vector<uint8_t> m_arith_bytes;
  vector<coded_symbol> m_out_symbols;
  uint32_t m_bits_written = 0;

  uint32_t m_arith_low = 0;
  uint32_t m_arith_value = 0;
  uint32_t m_arith_range = 0;
  uint32_t m_arith_bits_coded = 0;

  enum { cModeIdle = 0, cModeEncoding = 1, cModeDecoding = 2 };
  uint32_t m_mode = cModeIdle;

 private:
  bool record_put_bits(uint32_t bits, uint32_t num_bits);
  bool put_bits_init(uint32_t expected_size);
  bool put_bits(uint32_t bits, uint32_t num_bits);
  bool put_bits_align_to_byte();
  bool flush_bits();
  void arith_start_encoding();
  void arith_propagate_carry();
  bool arith_renorm_enc_interval();
  bool arith_stop_encoding();
  bool assemble_output_buf();
  uint32_t get_bits(uint32_t num_bits);
  void remove_bits(uint32_t num_bits);
  void get_byte_into_bit_buf();
};

}  // namespace lzham
