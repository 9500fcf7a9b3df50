// The resumable LZHAM decompressor behind lzham_lib_decompress: buffered
// (own window, output handed over in pieces) or unbuffered (straight into
// one caller buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzham.h"
#include "lzham_lzdecompbase.h"
#include "lzham_symbol_codec.h"

namespace lzham {

// Unbuffered output positions are 32-bit: a caller buffer counts as at most
// 2^32 - 1 bytes, so a stream never writes past where a position can reach.
inline uint64_t unbuffered_output_limit(size_t capacity) {
  return capacity < 0xFFFFFFFFu ? capacity : 0xFFFFFFFFu;
}

class lzham_decompressor : public CLZDecompBase {
 public:
  // Units (block headers, LZ items) start with at least this many input
  // bytes at hand, or with the end of input flagged; otherwise they are
  // first checked to fit in what is there.
  enum { cInputMargin = 64, cStageCapacity = 256 };
  // Where decoding continues at the next call.
  enum resume_point : uint32_t {
    cResumeStart = 0,
    cResumeZlibHeader,
    cResumeBlock,
    cResumeItem,
    cResumeMatchCopy,
    cResumeRaw,
    cResumeEnd,
    cResumeFinal,   // the outcome is reported again
  };

  lzham_decompressor() = default;
  lzham_decompressor(const lzham_decompressor&) = delete;
  lzham_decompressor& operator=(const lzham_decompressor&) = delete;

  // Resets the decoding state for a new stream under m_params.
  void init();
  bool reset_huff_tables();
  void reset_arith_tables();
  bool reset_all_tables();
  void reset_huffman_table_update_rates();

  template <bool kUnbuffered>
  lzham_decompress_status_t decompress();

  uint32_t m_resume = cResumeStart;

  uint8_t* m_raw_window = nullptr;
  uint8_t* m_window = nullptr;
  uint32_t m_window_size = 0;

  uint32_t m_adler32 = 1;

  // The current call's arguments.
  const uint8_t* m_in_buf = nullptr;
  size_t* m_in_buf_size = nullptr;
  uint8_t* m_out_buf = nullptr;
  size_t* m_out_buf_size = nullptr;
  bool m_no_more_input = false;

  // Unbuffered: the one output buffer, recorded at the first call.
  uint8_t* m_orig_out_buf = nullptr;
  size_t m_orig_out_buf_size = 0;

  lzham_decompress_params m_params = {};
  lzham_decompress_status_t m_status = lzham_decomp_status_not_finished;

  quasi_adaptive_huffman_data_model m_lit_table{false};
  quasi_adaptive_huffman_data_model m_delta_lit_table{false};
  quasi_adaptive_huffman_data_model m_main_table{false};
  quasi_adaptive_huffman_data_model m_rep_len_table[2]{quasi_adaptive_huffman_data_model{false},
                                                       quasi_adaptive_huffman_data_model{false}};
  quasi_adaptive_huffman_data_model m_large_len_table[2]{quasi_adaptive_huffman_data_model{false},
                                                         quasi_adaptive_huffman_data_model{false}};
  quasi_adaptive_huffman_data_model m_dist_lsb_table{false};

  adaptive_bit_model m_is_match_model[cNumStates];
  adaptive_bit_model m_is_rep_model[cNumStates];
  adaptive_bit_model m_is_rep0_model[cNumStates];
  adaptive_bit_model m_is_rep0_single_byte_model[cNumStates];
  adaptive_bit_model m_is_rep1_model[cNumStates];
  adaptive_bit_model m_is_rep2_model[cNumStates];

  uint32_t m_dst_ofs = 0;            // output position
  uint32_t m_dst_highwater_ofs = 0;  // first byte not yet handed over
  uint32_t m_match_hist0 = 1, m_match_hist1 = 1, m_match_hist2 = 1, m_match_hist3 = 1;
  uint32_t m_cur_state = 0;

  // Pending output of a buffered hand-over.
  const uint8_t* m_flush_src = nullptr;
  size_t m_flush_remaining = 0;
  size_t m_flush_piece = 0;
  uint32_t m_seed_bytes_to_ignore_when_flushing = 0;

  // Partial values of a suspended unit.
  uint32_t m_copy_src = 0;
  uint32_t m_copy_remaining = 0;
  uint32_t m_raw_remaining = 0;
  uint32_t m_file_src_adler32 = 0;

  // The symbol decoder's registers between calls.
  uint64_t m_bit_buf = 0;
  int32_t m_bit_count = 0;
  uint32_t m_arith_value = 0;
  uint32_t m_arith_range = 0;
  uint32_t m_phantom_bytes = 0;  // zero bytes supplied past the end of input

  // Input. Bytes of a unit cut by the end of a call's input are kept in the
  // stage; the next call's bytes are appended there until decoding can go
  // on in the caller's buffer again.
  const uint8_t* m_in_next = nullptr;
  const uint8_t* m_in_end = nullptr;
  const uint8_t* m_caller_next = nullptr;
  const uint8_t* m_caller_end = nullptr;
  const uint8_t* m_mirror_caller = nullptr;  // caller byte copied to m_stage[m_mirror_start]
  uint32_t m_mirror_start = 0;
  bool m_mirror_valid = false;
  bool m_on_stage = false;
  uint8_t m_stage[cStageCapacity] = {};

  // Bookkeeping of the zlib-compatible interface.
  int m_z_last_status = 0;
  bool m_z_has_flushed = false;

 private:
  bool init_models();
  bool prepare_input();
  void stage_remaining_input();
  size_t bytes_consumed(bool final);
};

}  // namespace lzham
