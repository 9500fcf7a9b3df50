// LZHAM: LZ compression with twelve LZ states, four rep distances, adaptive
// Huffman codes and arithmetic-coded decisions interleaved in one MSB-first
// bit stream.
//
// Stream: an optional two-byte zlib-style header (method 14, FDICT with the
// big-endian Adler-32 of the seed bytes), then blocks that each start with a
// 2-bit type: 0 sync (reset kind, markers 0x0000 0xFFFF), 1 compressed (LZ
// items up to an end-of-block symbol), 2 raw (n + 1 stored bytes), 3 end (the
// big-endian Adler-32 of the decompressed data). The dictionary size log2
// and the table update settings are not stored: both sides must agree.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocator callbacks. One reallocation callback allocates (null block),
// resizes (size above 0) and frees (size 0); it stores the block's actual
// size through `actual_size` when that is given.
typedef void* (*lzham_realloc_func)(void* block, size_t size, size_t* actual_size, uint32_t movable,
                                    void* user_data);
typedef size_t (*lzham_msize_func)(void* block, void* user_data);

// ---- Decompression -------------------------------------------------------

enum {
  // The decoder writes straight into one caller buffer that holds the whole
  // output (the same buffer on every call); no window, no seed bytes.
  lzham_decomp_flag_unbuffered = 1,
  // Compute the output's Adler-32 and compare it with the end block's.
  lzham_decomp_flag_compute_adler32 = 2,
  // The stream starts with the zlib-style header.
  lzham_decomp_flag_read_zlib_header = 4,
};

struct lzham_decompress_params {
  uint32_t struct_size;      // must be sizeof(lzham_decompress_params), 40
  uint32_t dict_size_log2;   // 15 to 29, as the writer's
  uint32_t table_update_rate;  // 0 default, 1 to 20 a row of the update settings, above 20 as 20
  uint32_t decompress_flags;   // lzham_decomp_flag_*
  uint32_t num_seed_bytes;     // at most the window size; buffered mode only
  const void* seed_bytes;
  uint32_t table_max_update_interval;        // with the next: explicit update settings
  uint32_t table_update_interval_slow_rate;  // when either is non-zero
};
static_assert(sizeof(lzham_decompress_params) == 40, "lzham_decompress_params is 40 bytes");
static_assert(offsetof(lzham_decompress_params, seed_bytes) == 24, "seed_bytes at offset 24");

// Codes 0 to 2: decoding goes on; 3 and above are final.
enum lzham_decompress_status_t {
  lzham_decomp_status_not_finished = 0,
  lzham_decomp_status_has_more_output = 1,
  lzham_decomp_status_needs_more_input = 2,
  lzham_decomp_status_first_success_or_failure_code = 3,
  lzham_decomp_status_success = 3,
  lzham_decomp_status_first_failure_code = 4,
  lzham_decomp_status_failed_init = 4,
  lzham_decomp_status_output_buf_too_small = 5,
  lzham_decomp_status_raw_block_truncated = 6,
  lzham_decomp_status_bad_code = 7,
  lzham_decomp_status_adler32_mismatch = 8,
  lzham_decomp_status_bad_raw_block = 9,
  lzham_decomp_status_bad_zlib_header = 11,
  lzham_decomp_status_needs_seed_bytes = 12,
  lzham_decomp_status_bad_seed_bytes = 13,
  lzham_decomp_status_bad_sync_block = 14,
  lzham_decomp_status_invalid_parameter = 15,
};

typedef void* lzham_decompress_state_ptr;

namespace lzham {

// Installs the allocator of every LZHAM allocation; a null callback restores
// both defaults (and a null user data).
void lzham_lib_set_memory_callbacks(lzham_realloc_func realloc_func, lzham_msize_func msize_func,
                                    void* user_data);

// A decompressor for one stream, or null for invalid parameters or no memory.
lzham_decompress_state_ptr lzham_lib_decompress_init(const lzham_decompress_params* params);
// The same object reset for a new stream under new parameters (null on
// failure, the object left as it was); with no state, as init.
lzham_decompress_state_ptr lzham_lib_decompress_reinit(lzham_decompress_state_ptr state,
                                                       const lzham_decompress_params* params);
// Frees the decompressor; returns its Adler-32 (0 without a state).
uint32_t lzham_lib_decompress_deinit(lzham_decompress_state_ptr state);
// Decodes as far as the pieces allow. On entry the sizes are what is
// available; on return *in_buf_size is the input consumed and *out_buf_size
// the output produced by this call (0 on every failure). Input not consumed
// is to be offered again; a call that needs more input consumes all of it,
// and bytes after the end block are never consumed.
lzham_decompress_status_t lzham_lib_decompress(lzham_decompress_state_ptr state, const uint8_t* in_buf,
                                               size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                               uint32_t no_more_input_bytes_flag);
// One unbuffered call over the whole input into dst (capacity *dst_len on
// entry, output length on return; 0 on failure). The Adler-32 goes to
// *adler32_out when given, whatever the outcome.
lzham_decompress_status_t lzham_lib_decompress_memory(const lzham_decompress_params* params, uint8_t* dst,
                                                      size_t* dst_len, const uint8_t* src, size_t src_len,
                                                      uint32_t* adler32_out);

}  // namespace lzham
