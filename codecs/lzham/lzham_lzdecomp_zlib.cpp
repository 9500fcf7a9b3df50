// The inflate side of the zlib-compatible layer, over the resumable
// decompressor: buffered, with the Adler-32 always checked.
#include <cstdlib>

#include "lzham_lzdecomp.h"
#include "lzham_zlib.h"

namespace lzham {

namespace {

// Value-initialised, so fields not set here are zero.
lzham_decompress_params inflate_params(uint32_t dict_size_log2, bool header) {
  lzham_decompress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = dict_size_log2;
  p.decompress_flags = lzham_decomp_flag_compute_adler32 | (header ? lzham_decomp_flag_read_zlib_header : 0);
  return p;
}

// Failures that return before the decompressor accounts for any bytes.
bool sizes_untouched(lzham_decompress_status_t st) {
  // The size arguments still hold the capacities passed in after one of these, not counts of bytes
  // used, so callers must zero them before advancing.
  return st == lzham_decomp_status_failed_init || st == lzham_decomp_status_bad_zlib_header ||
         st == lzham_decomp_status_needs_seed_bytes || st == lzham_decomp_status_bad_seed_bytes;
}

// Only missing seed bytes get a code of their own; every other failure is reported as a data
// error.
int map_failure(lzham_decompress_status_t st) {
  return st == lzham_decomp_status_needs_seed_bytes ? LZHAM_Z_NEED_DICT : LZHAM_Z_DATA_ERROR;
}

}  // namespace

int lzham_lib_z_inflateInit2(lzham_z_stream* stream, int window_bits) {
  if (!stream) return LZHAM_Z_STREAM_ERROR;
  // Widened: the magnitude of the lowest int does not fit an int.
  const int64_t magnitude = window_bits < 0 ? -int64_t(window_bits) : window_bits;
  if (magnitude > 29) return LZHAM_Z_PARAM_ERROR;
  uint32_t dict_size_log2 = 15;
  bool header = window_bits >= 0;
  // Magnitudes below 15, zero included, keep the 15 set above: 9 gives a 2^15 window with a zlib
  // header, -20 gives 2^20 without one.
  if (magnitude >= 15) dict_size_log2 = uint32_t(magnitude);
  const lzham_decompress_params p = inflate_params(dict_size_log2, header);
  void* state = lzham_lib_decompress_init(&p);
  if (!state) return LZHAM_Z_MEM_ERROR;
  stream->data_type = 0;
  stream->msg = nullptr;
  stream->total_in = 0;
  stream->total_out = 0;
  stream->reserved = 0;
  stream->adler32 = 1;
  stream->state = state;
  return LZHAM_Z_OK;
}

int lzham_lib_z_inflateInit(lzham_z_stream* stream) { return lzham_lib_z_inflateInit2(stream, 15); }

int lzham_lib_z_inflateReset(lzham_z_stream* stream) {
  if (!stream || !stream->state) return LZHAM_Z_STREAM_ERROR;
  lzham_decompressor* d = static_cast<lzham_decompressor*>(stream->state);
  // Copied out first, so the parameters passed in do not alias the object being reset.
  const lzham_decompress_params p = d->m_params;
  if (!lzham_lib_decompress_reinit(d, &p)) return LZHAM_Z_STREAM_ERROR;
  // inflate tests both fields before decoding; left as they were, a finished stream would go on
  // being refused.
  d->m_z_last_status = 0;
  d->m_z_has_flushed = false;
  return LZHAM_Z_OK;
}

int lzham_lib_z_inflate(lzham_z_stream* stream, int flush) {
  if (!stream || !stream->state) return LZHAM_Z_STREAM_ERROR;
  // From here on only LZHAM_Z_FINISH is told apart; no flush and sync flush behave alike.
  if (flush == LZHAM_Z_PARTIAL_FLUSH || flush == LZHAM_Z_FULL_FLUSH) flush = LZHAM_Z_SYNC_FLUSH;
  if (flush != LZHAM_Z_NO_FLUSH && flush != LZHAM_Z_SYNC_FLUSH && flush != LZHAM_Z_FINISH)
    return LZHAM_Z_STREAM_ERROR;
  lzham_decompressor* d = static_cast<lzham_decompressor*>(stream->state);
  // After the end or a failure every call is an error until a reset.
  if (d->m_z_last_status > lzham_decomp_status_needs_more_input) return LZHAM_Z_DATA_ERROR;
  // A stream committed to finishing may only be finished.
  if (d->m_z_has_flushed && flush != LZHAM_Z_FINISH) return LZHAM_Z_STREAM_ERROR;
  // Set before decoding and kept across calls, so a finish that stops for lack of output room must
  // be continued with LZHAM_Z_FINISH again.
  d->m_z_has_flushed |= flush == LZHAM_Z_FINISH;

  // Taken before the loop because avail_in shrinks as input is used; only a call that began with
  // no input reports a buffer error when more is needed.
  const uint32_t first_avail_in = stream->avail_in;
  for (;;) {
    lzham_decompress_status_t st;
    size_t in_bytes = 0, out_bytes = 0;
    // A null pointer with a nonzero count is recorded as a status like any other, while both byte
    // counts stay zero so the stream does not move.
    if ((!stream->next_in && stream->avail_in) || (!stream->next_out && stream->avail_out)) {
      st = lzham_decomp_status_invalid_parameter;
    } else {
      // Capacities going in, bytes used and produced coming back.
      in_bytes = stream->avail_in;
      out_bytes = stream->avail_out;
      st = lzham_lib_decompress(d, stream->next_in, &in_bytes, stream->next_out, &out_bytes,
                                flush == LZHAM_Z_FINISH);
      if (sizes_untouched(st)) in_bytes = out_bytes = 0;
    }
    d->m_z_last_status = int(st);
    stream->next_in += in_bytes;
    stream->avail_in -= uint32_t(in_bytes);
    stream->total_in += uint32_t(in_bytes);
    stream->next_out += out_bytes;
    stream->avail_out -= uint32_t(out_bytes);
    stream->total_out += uint32_t(out_bytes);
    stream->adler32 = d->m_adler32;

    // The comparisons rely on the order of the status values: those past success are failures, and
    // those up to needs_more_input let the stream go on.
    if (st > lzham_decomp_status_success) return map_failure(st);
    if (st == lzham_decomp_status_needs_more_input && !first_avail_in) return LZHAM_Z_BUF_ERROR;
    if (st == lzham_decomp_status_success) return LZHAM_Z_STREAM_END;
    // When finishing, a full output buffer ends the call with a buffer error, and the caller can
    // go on with more room. Otherwise the call returns once either side is used up, and loops
    // while both still have bytes.
    if (flush == LZHAM_Z_FINISH) {
      if (st == lzham_decomp_status_has_more_output) return LZHAM_Z_BUF_ERROR;
    } else if (!stream->avail_out || !stream->avail_in) {
      return LZHAM_Z_OK;
    }
  }
}

int lzham_lib_z_inflateEnd(lzham_z_stream* stream) {
  if (!stream) return LZHAM_Z_STREAM_ERROR;
  if (stream->state) {
    // The final checksum comes from deinit. Clearing the state makes a second call skip this block
    // and return LZHAM_Z_OK.
    stream->adler32 = lzham_lib_decompress_deinit(stream->state);
    stream->state = nullptr;
  }
  return LZHAM_Z_OK;
}

int lzham_lib_z_uncompress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len) {
  // The length is both the capacity and where the size goes: a missing one
  // is refused as compress2 refuses it.
  if (!dest_len) return LZHAM_Z_STREAM_ERROR;
  const lzham_decompress_params p = inflate_params(15, true);
  lzham_decompressor* d = static_cast<lzham_decompressor*>(lzham_lib_decompress_init(&p));
  if (!d) return LZHAM_Z_MEM_ERROR;
  d->m_z_has_flushed = true;
  const uint8_t* in = source;
  uint32_t in_left = source_len;
  uint8_t* out = dest;
  uint32_t out_left = *dest_len;
  int result;
  for (;;) {
    // Reloaded on each pass, since the call overwrites them with the bytes it used and wrote.
    size_t in_bytes = in_left, out_bytes = out_left;
    const lzham_decompress_status_t st = lzham_lib_decompress(d, in, &in_bytes, out, &out_bytes, 1);
    if (sizes_untouched(st)) in_bytes = out_bytes = 0;
    in += in_bytes;
    in_left -= uint32_t(in_bytes);
    out += out_bytes;
    out_left -= uint32_t(out_bytes);
    if (st > lzham_decomp_status_success) {
      result = map_failure(st);
      break;
    }
    if (st == lzham_decomp_status_success) {
      *dest_len = uint32_t(out - dest);
      result = LZHAM_Z_OK;
      break;
    }
    // Nothing more can be supplied at this point. Input left over means the output filled first, a
    // buffer error; with none left the result is a data error, even if output was pending.
    // *dest_len keeps the caller's value on failure.
    if (st == lzham_decomp_status_has_more_output || (st == lzham_decomp_status_needs_more_input && !in_left)) {
      result = in_left ? LZHAM_Z_BUF_ERROR : LZHAM_Z_DATA_ERROR;
      break;
    }
  }
  // Each exit from the loop breaks to here, so the decompressor is released once on success and
  // failure alike.
  lzham_lib_decompress_deinit(d);
  return result;
}

}  // namespace lzham
