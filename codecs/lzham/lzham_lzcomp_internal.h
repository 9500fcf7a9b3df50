// The LZHAM block compressor: blocks of input are parsed in pieces into
// literals and matches (optimal, extreme or greedy parser), coded with the
// adaptive coding state through the symbol codec, and appended to an output
// buffer; a block that does not shrink is stored raw.
#pragma once

#include <atomic>
#include <cstdint>

#include "lzham.h"
#include "lzham_lzbase.h"
#include "lzham_lzcomp.h"
#include "lzham_match_accel.h"
#include "lzham_symbol_codec.h"
#include "lzham_vector.h"

namespace lzham {

// No thread pool exists: the type is only named by the interfaces that could
// take one, and every caller passes none.
class task_pool;

// Prices are in units of 2^-24 bit.
constexpr uint32_t cBitCostScaleShift = 24;
constexpr uint64_t cBitCostScale = uint64_t(1) << cBitCostScaleShift;

class lzcompressor : public CLZBase {
 public:
  enum {
    cMaxParseGraphNodes = 3072,
    cMaxParseThreads = 8,
    // Slots 0..7 would serve parallel parse jobs, slot 8 the greedy
    // pre-parse. With one job per pass only slot 0 and the greedy slot exist.
    cParseSlot = 0,
    cGreedySlot = 1,
    cNumParseSlots = 2,
    cGreedyParseMinBytes = 384,
    cMaxGreedyPieceLen = 65536,
    cMaxBlockHistorySize = 6,
    cBlockHistoryCompRatioScale = 1000,
    cRateResetRatioThreshold = 950,
    cMaxStatesPerNode = 4,
  };

  struct init_params {
    task_pool* m_pTask_pool = nullptr;
    int32_t m_max_helper_threads = 0;
    uint32_t m_compression_level = 2;
    uint32_t m_dict_size_log2 = 22;
    uint32_t m_block_size = 524288;
    uint32_t m_compress_flags = 0;
    const void* m_pSeed_bytes = nullptr;
    uint32_t m_num_seed_bytes = 0;
    uint32_t m_table_max_update_interval = 0;
    uint32_t m_table_update_interval_slow_rate = 0;
    // Every input byte the stream will get, when the caller knows it (the
    // one-call compressor). Sizes the window of a stream shorter than the
    // dictionary.
    static constexpr uint64_t cUnknownSize = ~uint64_t(0);
    uint64_t m_total_input_size = cUnknownSize;
  };

  struct level_settings {
    uint32_t m_fast_bytes;
    uint32_t m_max_matches_per_probe;
    uint32_t m_max_probes;
  };
  static const level_settings s_level_settings[5];

  // One decision: a literal (len 0), a full match (dist > 0) or a match at
  // rep distance r (dist = -1 - r).
  struct lzdecision {
    int32_t m_pos = 0;
    int32_t m_len = 0;
    int32_t m_dist = 0;

    lzdecision() = default;
    lzdecision(int32_t pos, int32_t len, int32_t dist) : m_pos(pos), m_len(len), m_dist(dist) {}
    bool is_lit() const { return !m_len; }
    bool is_match() const { return m_len > 0; }
    bool is_full_match() const { return m_dist > 0; }
    bool is_rep() const { return m_dist < 0; }
    uint32_t get_rep_index() const { return uint32_t(-1 - m_dist); }
    uint32_t get_len() const { return m_len ? uint32_t(m_len) : 1u; }
  };

  struct lzpriced_decision : lzdecision {
    uint64_t m_cost = 0;
    lzpriced_decision() = default;
    lzpriced_decision(int32_t pos, int32_t len, int32_t dist, uint64_t cost)
        : lzdecision(pos, len, dist), m_cost(cost) {}
  };

  // The part of the coding state a parse path carries.
  struct state_base {
    uint32_t m_next_pos = 0;
    uint32_t m_lz_state = 0;
    uint32_t m_rep_dist[cMatchHistSize] = {1, 1, 1, 1};

    // The state transition and rep-distance update of a decision.
    void partial_advance(const lzdecision& lzdec);
    bool same_coding_state(const state_base& o) const {
      return m_lz_state == o.m_lz_state && m_rep_dist[0] == o.m_rep_dist[0] && m_rep_dist[1] == o.m_rep_dist[1] &&
             m_rep_dist[2] == o.m_rep_dist[2] && m_rep_dist[3] == o.m_rep_dist[3];
    }
  };

  class state;

  // Counts and price samples per kind of decision (offered; only cleared).
  struct coding_stats {
    struct sample {
      uint64_t m_count = 0;
      double m_total = 0, m_total2 = 0, m_min = 9e99, m_max = -9e99;
      void add(double v);
      void print(const char* name) const;
    };
    sample m_total_cost, m_is_match, m_lit, m_delta_lit, m_rep0_len1, m_rep0_len2_plus, m_rep[cMatchHistSize];
    sample m_full_match[cMaxMatchLen + 1];
    sample m_near_len2, m_far_len2;
    uint32_t m_max_len2_dist = 0;
    uint32_t m_total_truncated_matches = 0;
    uint32_t m_match_truncation_len_hist[cMaxMatchLen + 1] = {};
    coding_stats() { clear(); }
    void clear();
    void update(const lzdecision& lzdec, const state& cur_state, const search_accelerator& dict,
                uint64_t cost);
    void print() const;
  };

  class state : public state_base {
   public:
    state();
    void clear();
    bool init(CLZBase& lzbase, uint32_t table_max_update_interval, uint32_t table_update_interval_slow_rate);
    void reset();
    void start_of_block(const search_accelerator& dict, uint32_t cur_ofs, uint32_t block_index);
    void reset_state_partial();
    void reset_update_rate();

    bool encode(symbol_codec& codec, CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec);
    bool encode_eob(symbol_codec& codec, const search_accelerator& dict, uint32_t cur_ofs);
    bool encode_reset_state_partial(symbol_codec& codec, const search_accelerator& dict);
    bool advance(CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec);

    uint64_t get_cost(CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec) const;
    uint64_t get_lit_cost(CLZBase& lzbase, const search_accelerator& dict, uint32_t dict_pos, uint32_t lit_pred0,
                          uint32_t is_match_model_index) const;
    uint64_t get_len2_match_cost(CLZBase& lzbase, uint32_t dict_pos, uint32_t len2_match_dist,
                                 uint32_t is_match_model_index) const;
    void get_rep_match_costs(uint32_t dict_pos, uint64_t* pBitcosts, uint32_t match_hist_index, int32_t min_len,
                             int32_t max_len, uint32_t is_match_model_index) const;
    void get_full_match_costs(CLZBase& lzbase, uint32_t dict_pos, uint64_t* pBitcosts, uint32_t match_dist,
                              int32_t min_len, int32_t max_len, uint32_t is_match_model_index) const;
    uint32_t get_pred_char(const search_accelerator& dict, int32_t pos, int32_t backward_ofs) const;

    void update_match_hist(uint32_t match_dist);
    int32_t find_match_dist(uint32_t match_hist) const;

    // One line per decision, with its price.
    void print(symbol_codec& codec, CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec) const;

    uint32_t m_block_start_pos = 0;

    adaptive_bit_model m_is_match_model[cNumStates];
    adaptive_bit_model m_is_rep_model[cNumStates];
    adaptive_bit_model m_is_rep0_model[cNumStates];
    adaptive_bit_model m_is_rep0_single_byte_model[cNumStates];
    adaptive_bit_model m_is_rep1_model[cNumStates];
    adaptive_bit_model m_is_rep2_model[cNumStates];

    quasi_adaptive_huffman_data_model m_literal_model;
    quasi_adaptive_huffman_data_model m_delta_literal_model;
    quasi_adaptive_huffman_data_model m_main_model;
    quasi_adaptive_huffman_data_model m_rep_len_model[2];
    quasi_adaptive_huffman_data_model m_large_len_model[2];
    quasi_adaptive_huffman_data_model m_low_dist_model;

   private:
    template <typename Coder>
    bool code_decision(Coder& coder, CLZBase& lzbase, const search_accelerator& dict, const lzdecision& lzdec);
  };

  // The best known way to arrive at one lattice position.
  struct path_entry {
    lzdecision m_decision;
    state_base m_state_at;
    uint64_t m_cost;
    uint32_t m_complexity;
    int16_t m_parent;
    uint8_t m_parent_path;
  };

  // One position of the extreme parser's lattice: up to four paths ending in
  // different coding states, sorted by (cost, complexity).
  struct node {
    uint32_t m_path_count;
    path_entry m_paths[cMaxStatesPerNode];

    void add_state(int parent_index, int parent_state_index, const lzdecision& lzdec, const state_base& parent_state,
                   uint64_t total_cost, uint32_t total_complexity);
  };

  struct raw_parse_thread_state {
    uint32_t m_piece_start = 0;
    uint32_t m_piece_len = 0;
    state m_work_state;
    // Lattice of cMaxParseGraphNodes + 1 nodes, made on the first parse and
    // never value-initialised; the optimal parser reads it as path entries.
    raw_buffer<node> m_lattice;
    vector<lzdecision> m_chosen;
    bool m_chosen_reversed = false;
    vector<lzpriced_decision> m_candidates;
    uint32_t m_greedy_limit = 0;
    uint32_t m_greedy_bytes_coded = 0;
    bool m_greedy_gave_up = false;
    bool m_needs_partial_reset = false;
    bool m_failed = false;

    bool ensure_lattice() { return m_lattice.ensure(cMaxParseGraphNodes + 1); }
  };
  struct parse_thread_state : raw_parse_thread_state {};

  struct block_record {
    uint32_t m_comp_size;
    uint32_t m_src_size;
    uint32_t m_ratio;
    bool m_raw;
    bool m_rate_reset;
  };

  lzcompressor();
  lzcompressor(const lzcompressor&) = delete;
  lzcompressor& operator=(const lzcompressor&) = delete;
  ~lzcompressor() = default;

  bool init(const init_params& params);
  void clear();
  bool reset();
  bool put_bytes(const void* pBuf, uint32_t buf_len);
  bool flush(lzham_flush_t flush_type);

  const vector<uint8_t>& get_compressed_data() const { return m_output_buf; }
  vector<uint8_t>& get_compressed_data() { return m_output_buf; }
  uint32_t get_src_adler32() const { return m_src_adler32; }
  bool is_finished() const { return m_finished; }

  // Parsers of one piece (public for the tests that drive them piece by piece).
  bool optimal_parse(parse_thread_state& parse_state);
  bool extreme_parse(parse_thread_state& parse_state);
  bool greedy_parse(parse_thread_state& parse_state);
  int32_t enumerate_lz_decisions(uint32_t ofs, const state& cur_state, vector<lzpriced_decision>& decisions,
                                 uint32_t min_match_len, uint32_t max_match_len);
  void parse_job_callback(uint64_t data, void* pData_ptr);

  bool compress_block(const void* pBuf, uint32_t buf_len);
  bool compress_block_internal(const void* pBuf, uint32_t buf_len);
  bool send_sync_block(lzham_flush_t flush_type);
  bool send_final_block();
  bool send_zlib_header();
  bool init_seed_bytes();
  bool code_decision(lzdecision lzdec, uint32_t& cur_ofs, uint32_t& bytes_to_match);

  void update_block_history(uint32_t comp_size, uint32_t src_size, uint32_t ratio, bool raw_block,
                            bool reset_update_rate);
  uint32_t get_recent_block_ratio() const;
  uint32_t get_min_block_ratio() const;
  uint32_t get_max_block_ratio() const;
  uint32_t get_total_recent_reset_update_rate() const;
  // Whether the next block tells the decoder to reset its table update rates.
  bool decide_rate_reset() const;

  // Length of the match at `dist` before `pos` in the ring, at most max_len.
  uint32_t match_len_at(uint32_t pos, uint32_t dist, uint32_t max_len) const;

  init_params m_params;
  level_settings m_settings = s_level_settings[2];
  int64_t m_src_size = -1;
  uint32_t m_src_adler32 = 1;
  search_accelerator m_accel;
  symbol_codec m_codec;
  coding_stats m_stats;
  vector<uint8_t> m_input_block;
  vector<uint8_t> m_output_buf;
  uint32_t m_decision_count = 0;
  uint32_t m_block_start_ofs = 0;
  uint32_t m_block_count = 0;
  bool m_finished = false;
  bool m_use_task_pool = false;
  state m_start_of_block_state;
  state m_state;
  uint32_t m_num_parse_jobs = 1;
  parse_thread_state m_parse_slots[cNumParseSlots];
  std::atomic<int32_t> m_jobs_remaining{0};
  block_record m_block_history[cMaxBlockHistorySize] = {};
  uint32_t m_history_size = 0;
  uint32_t m_history_next = 0;
};

}  // namespace lzham
