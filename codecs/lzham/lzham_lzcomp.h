// LZHAM compression interface: the parameter record, statuses and flush
// kinds, the one-call and streaming compressors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzham.h"

enum {
  // At level 4 the extreme parser (up to four paths per position) replaces
  // the optimal parser.
  lzham_comp_flag_extreme_parsing = 2,
  // Accepted; parsing always runs as one job, so output never depends on it.
  lzham_comp_flag_deterministic_parsing = 4,
  // Lets the block history tell the decoder to make its Huffman tables adapt
  // fast again.
  lzham_comp_flag_reset_update_rates = 16,
  // Start the stream with the two-byte zlib-style header.
  lzham_comp_flag_write_zlib_header = 32,
};

struct lzham_compress_params {
  uint32_t struct_size;  // 48 for lzham_compress_init; the one-call function ignores it
  uint32_t dict_size_log2;  // 15 to 29
  uint32_t level;           // 0 fastest to 4 strongest
  uint32_t table_update_rate;  // 0 default, 1 to 20 a row of the update settings, above 20 as 20
  int32_t max_worker_threads;  // clamped to 0..64; compression runs on the caller's thread
  uint32_t compress_flags;     // lzham_comp_flag_*
  uint32_t num_seed_bytes;     // at most the dictionary size
  const void* seed_bytes;
  uint32_t table_max_update_interval;        // with the next: explicit update settings
  uint32_t table_update_interval_slow_rate;  // when either is non-zero
};
static_assert(sizeof(lzham_compress_params) == 48, "lzham_compress_params is 48 bytes");
static_assert(offsetof(lzham_compress_params, seed_bytes) == 32, "seed_bytes at offset 32");

// 3 and above are final.
enum lzham_compress_status_t {
  lzham_comp_status_not_finished = 0,
  lzham_comp_status_needs_more_input = 1,
  lzham_comp_status_has_more_output = 2,
  lzham_comp_status_first_success_or_failure_code = 3,
  lzham_comp_status_success = 3,
  lzham_comp_status_failed = 4,
  lzham_comp_status_invalid_parameter = 6,
  lzham_comp_status_output_buf_too_small = 7,
};

enum lzham_flush_t {
  lzham_flush_none = 0,
  lzham_flush_sync = 2,
  lzham_flush_full = 3,
  lzham_flush_finish = 4,
  lzham_flush_table = 10,
};

typedef void* lzham_compress_state_ptr;

namespace lzham {

lzham_compress_state_ptr lzham_lib_compress_init(const lzham_compress_params* params);
lzham_compress_state_ptr lzham_lib_compress_reinit(lzham_compress_state_ptr state);
// Frees the context; returns the Adler-32 of all input given to it (0 for none).
uint32_t lzham_lib_compress_deinit(lzham_compress_state_ptr state);
lzham_compress_status_t lzham_lib_compress(lzham_compress_state_ptr state, const uint8_t* in_buf,
                                           size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                           uint32_t no_more_input_bytes_flag);
lzham_compress_status_t lzham_lib_compress2(lzham_compress_state_ptr state, const uint8_t* in_buf,
                                            size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                            lzham_flush_t flush_type);
// The whole input as one stream into dst (capacity *dst_len on entry, the
// stream's length on return, also when it does not fit).
lzham_compress_status_t lzham_lib_compress_memory(const lzham_compress_params* params, uint8_t* dst,
                                                  size_t* dst_len, const uint8_t* src, size_t src_len,
                                                  uint32_t* adler32_out);

}  // namespace lzham
