// Compression interface: validates the caller's record, owns the block
// compressor and moves bytes between it and the caller's buffers.
#include "lzham_lzcomp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lzham_lzcomp_internal.h"
#include "lzham_mem.h"
#include "lzham_zlib.h"
#include "lzham_checksum.h"

namespace lzham {

namespace {

// At most this much input is taken by one streaming call.
constexpr size_t kMaxBytesPerCall = 4u * 1024 * 1024;

// State behind the opaque pointer of the streaming calls. m_comp_data_ofs counts the bytes of the
// compressor's output buffer already handed out and must not pass its size. m_finished is set once
// the end of input has been passed on, and m_status keeps the last recorded result, which decides
// whether further calls are accepted.
struct lzham_compress_context {
  lzcompressor m_compressor;
  uint64_t m_comp_data_ofs = 0;
  bool m_finished = false;
  lzham_compress_params m_params{};
  lzham_compress_status_t m_status = lzham_comp_status_not_finished;
};

// Checks the caller's settings while copying them; after a failure the output record is only
// partly filled and must be dropped.
lzham_compress_status_t create_init_params(lzcompressor::init_params& out, const lzham_compress_params& in) {
  out = lzcompressor::init_params();
  out.m_block_size = 524288;
  if (in.dict_size_log2 < CLZBase::cMinDictSizeLog2 || in.dict_size_log2 > CLZBase::cMaxDictSizeLog2)
    return lzham_comp_status_invalid_parameter;
  out.m_dict_size_log2 = in.dict_size_log2;
  // Negative counts become 0 and 100 becomes 64.
  out.m_max_helper_threads = std::clamp(in.max_worker_threads, 0, 64);
  out.m_compress_flags = in.compress_flags;
  if (in.num_seed_bytes) {
    // The seed has to fit in the dictionary: with dict_size_log2 of 15 at most 32768 bytes pass.
    // The range check on dict_size_log2 has to come before this shift.
    if (!in.seed_bytes || in.num_seed_bytes > (1u << in.dict_size_log2)) return lzham_comp_status_invalid_parameter;
    out.m_num_seed_bytes = in.num_seed_bytes;
    out.m_pSeed_bytes = in.seed_bytes;
  }
  if (in.level > 4) return lzham_comp_status_invalid_parameter;
  out.m_compression_level = in.level;
  // Either explicit value switches off the table, and then both are passed on as given, even if
  // the other is 0.
  if (in.table_max_update_interval || in.table_update_interval_slow_rate) {
    out.m_table_max_update_interval = in.table_max_update_interval;
    out.m_table_update_interval_slow_rate = in.table_update_interval_slow_rate;
  } else {
    const uint32_t rate = in.table_update_rate;
    // Rates count from 1 and rows from 0: rate 1 picks row 0, rate 25 is capped at 20 and picks
    // row 19, and rate 0 picks the default row.
    const uint32_t row = rate == 0 ? cDefaultTableUpdateRate - 1 : std::min<uint32_t>(rate, 20) - 1;
    out.m_table_max_update_interval = g_table_update_settings[row].m_max_update_interval;
    out.m_table_update_interval_slow_rate = g_table_update_settings[row].m_slow_rate;
  }
  return lzham_comp_status_success;
}

// Copies pending compressed bytes out as far as the caller has room.
size_t deliver(lzham_compress_context& ctx, uint8_t* out, size_t room) {
  const vector<uint8_t>& buf = ctx.m_compressor.get_compressed_data();
  // The subtraction relies on the offset being set back to 0 whenever the buffer is cleared.
  const size_t pending = size_t(buf.size() - ctx.m_comp_data_ofs);
  const size_t n = std::min(pending, room);
  if (n) std::memcpy(out, buf.get_ptr() + ctx.m_comp_data_ofs, n);
  ctx.m_comp_data_ofs += n;
  return n;
}

bool has_pending(const lzham_compress_context& ctx) {
  return ctx.m_comp_data_ofs < ctx.m_compressor.get_compressed_data().size();
}

}  // namespace

lzham_compress_state_ptr lzham_lib_compress_init(const lzham_compress_params* params) {
  // The size check turns away callers whose idea of the record's layout differs from this one.
  if (!params || params->struct_size != sizeof(lzham_compress_params)) return nullptr;
  lzcompressor::init_params ip;
  if (create_init_params(ip, *params) != lzham_comp_status_success) return nullptr;
  // Overrides the thread count taken from the caller, so streaming runs without helper threads;
  // the one-shot function keeps the requested count.
  ip.m_max_helper_threads = 0;
  lzham_compress_context* ctx = lzham_new<lzham_compress_context>();
  if (!ctx) return nullptr;
  // The streaming calls later read dict_size_log2 from this copy, where 0 marks a context that was
  // not set up.
  ctx->m_params = *params;
  if (!ctx->m_compressor.init(ip)) {
    lzham_delete(ctx);
    return nullptr;
  }
  return ctx;
}

lzham_compress_state_ptr lzham_lib_compress_reinit(lzham_compress_state_ptr state) {
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(state);
  // On a failed reset the context keeps its old fields and still has to be released with deinit.
  if (!ctx || !ctx->m_compressor.reset()) return nullptr;
  ctx->m_comp_data_ofs = 0;
  ctx->m_finished = false;
  // Leaving a final status here would make the next compress call refuse the new stream.
  ctx->m_status = lzham_comp_status_not_finished;
  return ctx;
}

uint32_t lzham_lib_compress_deinit(lzham_compress_state_ptr state) {
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(state);
  if (!ctx) return 0;
  // The checksum lives in the compressor, so it has to be read before the context is deleted.
  const uint32_t adler = ctx->m_compressor.get_src_adler32();
  lzham_delete(ctx);
  return adler;
}

// One streaming step: hand out what an earlier call left over, take input, flush or finish if
// asked, then hand out the new bytes.
lzham_compress_status_t lzham_lib_compress2(lzham_compress_state_ptr state, const uint8_t* in_buf,
                                            size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                            lzham_flush_t flush_type) {
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(state);
  // Refusals here and just below change neither the caller's sizes nor the recorded status, so the
  // stream can go on after a corrected call.
  if (!ctx || !ctx->m_params.dict_size_log2 || ctx->m_status >= lzham_comp_status_first_success_or_failure_code ||
      !in_buf_size || !out_buf_size || (*in_buf_size && !in_buf))
    return lzham_comp_status_invalid_parameter;
  if (!*out_buf_size || !out_buf) return lzham_comp_status_invalid_parameter;

  auto finish = [&](lzham_compress_status_t status) {
    ctx->m_status = status;
    return status;
  };

  const size_t room = *out_buf_size;
  size_t written = 0;
  // Old output comes first to keep the stream in order. If it does not all fit, no input is taken,
  // so the buffer cannot grow while the caller is not draining it.
  if (has_pending(*ctx)) {
    written = deliver(*ctx, out_buf, room);
    if (has_pending(*ctx)) {
      *in_buf_size = 0;
      *out_buf_size = written;
      return finish(lzham_comp_status_has_more_output);
    }
  }
  // Reached only when everything in the buffer has been delivered; clearing it earlier would lose
  // compressed bytes.
  ctx->m_compressor.get_compressed_data().clear_no_destruction();
  ctx->m_comp_data_ofs = 0;

  // After the end of input, only empty calls with the finish flush are valid; they serve to drain
  // the rest and end in success.
  if (ctx->m_finished) {
    if (!*in_buf_size && flush_type == lzham_flush_finish) {
      *in_buf_size = 0;
      *out_buf_size = written;
      return finish(lzham_comp_status_success);
    }
    return finish(lzham_comp_status_invalid_parameter);
  }

  // The offer is remembered because the size limit may cut it, and the flush below must know
  // whether all of it was taken.
  const size_t offered = *in_buf_size;
  const size_t n = std::min(offered, kMaxBytesPerCall);
  // Reports no input consumed, but still counts leftover bytes already copied to the caller.
  auto fail = [&]() {
    *in_buf_size = 0;
    *out_buf_size = written;
    return finish(lzham_comp_status_failed);
  };
  if (n && !ctx->m_compressor.put_bytes(in_buf, uint32_t(n))) return fail();

  // A flush waits for the last piece of the offer. With 10 MB and the finish flush, successive
  // calls take 4, 4 and 2 MB, and only the third ends the stream.
  if (flush_type != lzham_flush_none && n == offered) {
    if (flush_type == lzham_flush_sync || flush_type == lzham_flush_full || flush_type == lzham_flush_table) {
      if (!ctx->m_compressor.flush(flush_type)) return fail();
    } else {
      // Whatever is neither none nor one of the three flushes above ends the stream; the empty
      // put_bytes call tells the compressor that no input follows.
      ctx->m_finished = true;
      if (!ctx->m_compressor.put_bytes(nullptr, 0)) return fail();
    }
  }

  // New bytes go behind the leftovers already written, in the room that remains.
  written += deliver(*ctx, out_buf + written, room - written);
  *in_buf_size = n;
  *out_buf_size = written;

  const bool pending = has_pending(*ctx);
  if (flush_type == lzham_flush_finish && !pending && ctx->m_finished) return finish(lzham_comp_status_success);
  if (flush_type == lzham_flush_none && n == offered && !pending) return finish(lzham_comp_status_needs_more_input);
  // Not finished, with nothing pending, is the result of a completed sync, full or table flush, or
  // of input cut at the size limit.
  return finish(pending ? lzham_comp_status_has_more_output : lzham_comp_status_not_finished);
}

lzham_compress_status_t lzham_lib_compress(lzham_compress_state_ptr state, const uint8_t* in_buf,
                                           size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                           uint32_t no_more_input_bytes_flag) {
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(state);
  if (!ctx || !ctx->m_params.dict_size_log2 || ctx->m_status >= lzham_comp_status_first_success_or_failure_code ||
      !in_buf_size || !out_buf_size || (*in_buf_size && !in_buf))
    return lzham_comp_status_invalid_parameter;
  return lzham_lib_compress2(state, in_buf, in_buf_size, out_buf, out_buf_size,
                             no_more_input_bytes_flag ? lzham_flush_finish : lzham_flush_none);
}

lzham_compress_status_t lzham_lib_compress_memory(const lzham_compress_params* params, uint8_t* dst,
                                                  size_t* dst_len, const uint8_t* src, size_t src_len,
                                                  uint32_t* adler32_out) {
  if (!params || !dst_len) return lzham_comp_status_invalid_parameter;
  // put_bytes takes a 32-bit count, so a longer source is refused instead of being cut by the
  // cast.
  if (src_len && (src_len > 0xFFFFFFFFu || !src)) return lzham_comp_status_invalid_parameter;
  lzcompressor::init_params ip;
  if (create_init_params(ip, *params) != lzham_comp_status_success) return lzham_comp_status_invalid_parameter;

  // The whole input is known: a stream shorter than the dictionary needs
  // its window only that far.
  ip.m_total_input_size = src_len;
  lzcompressor* comp = lzham_new<lzcompressor>();
  if (!comp) return lzham_comp_status_failed;
  if (!comp->init(ip)) {
    lzham_delete(comp);
    return lzham_comp_status_invalid_parameter;
  }
  // The stream's length must stay a 32-bit count: the compressor's output
  // buffer is a vector with 32-bit sizes, which refuses to grow past it.
  if ((src_len && !comp->put_bytes(src, uint32_t(src_len))) || !comp->put_bytes(nullptr, 0)) {
    *dst_len = 0;
    lzham_delete(comp);
    return lzham_comp_status_failed;
  }
  // Read before the line below replaces the capacity with the compressed size.
  const size_t capacity = *dst_len;
  const vector<uint8_t>& out = comp->get_compressed_data();
  *dst_len = out.size();
  if (adler32_out) *adler32_out = comp->get_src_adler32();
  // Size and checksum are already reported at this point, while dst is still untouched.
  if (capacity < out.size()) {
    lzham_delete(comp);
    return lzham_comp_status_output_buf_too_small;
  }
  std::memcpy(dst, out.get_ptr(), out.size());
  lzham_delete(comp);
  return lzham_comp_status_success;
}


// ---- zlib-compatible deflate side ---------------------------------------------

namespace {

// LZHAM level and flags for a zlib level: -1 is the strongest, 10 adds the
// extreme parser.
void map_zlib_level(int level, lzham_compress_params& p) {
  uint32_t flags = lzham_comp_flag_write_zlib_header;
  uint32_t l;
  // Levels 0 and 1 give 0, 2 and 3 give 1, 4 and 5 give 2, 6 and 7 give 3, and higher ones give 4.
  // The test for -1 must come first, or it would fall under the lowest group.
  if (level == -1)
    l = 4;
  else if (level < 2)
    l = 0;
  else if (level < 4)
    l = 1;
  else if (level < 6)
    l = 2;
  else if (level < 8)
    l = 3;
  else
    l = 4;
  if (level == 10) flags |= lzham_comp_flag_extreme_parsing;
  p.level = l;
  p.compress_flags = flags;
}

// Fields not set here stay zero, which means no seed bytes and the default table update rate. The
// thread count of -1 is clamped to 0 later.
lzham_compress_params zlib_params(int level, uint32_t dict_size_log2) {
  lzham_compress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = dict_size_log2;
  p.max_worker_threads = -1;
  map_zlib_level(level, p);
  return p;
}

void reset_stream_fields(lzham_z_stream* s) {
  s->data_type = 0;
  s->msg = nullptr;
  s->reserved = 0;
  s->total_in = 0;
  s->total_out = 0;
  s->adler32 = cInitAdler32;
}

// A call compress2 refuses without touching anything.
bool refused(const lzham_compress_context* ctx, const uint8_t* next_in, uint32_t avail_in) {
  // These tests must match those at the top of lzham_lib_compress2. In such a case it leaves the
  // sizes as passed in, and a loop advancing by them would skip bytes that were never processed.
  return !ctx->m_params.dict_size_log2 || ctx->m_status >= lzham_comp_status_first_success_or_failure_code ||
         (!next_in && avail_in);
}

}  // namespace

// The checksum comes first in the zlib order of arguments and last in adler32.
uint32_t lzham_lib_z_adler32(uint32_t adler, const uint8_t* ptr, size_t buf_len) {
  return adler32(ptr, buf_len, adler);
}

uint32_t lzham_lib_z_crc32(uint32_t crc, const uint8_t* ptr, size_t buf_len) { return crc32(crc, ptr, buf_len); }

const char* lzham_lib_z_error(int err) {
  static const struct {
    int code;
    const char* desc;
  } s_error_descs[] = {{LZHAM_Z_OK, ""},
                       {LZHAM_Z_STREAM_END, "stream end"},
                       {LZHAM_Z_NEED_DICT, "need dictionary"},
                       {LZHAM_Z_ERRNO, "file error"},
                       {LZHAM_Z_STREAM_ERROR, "stream error"},
                       {LZHAM_Z_DATA_ERROR, "data error"},
                       {LZHAM_Z_MEM_ERROR, "out of memory"},
                       {LZHAM_Z_BUF_ERROR, "buf error"},
                       {LZHAM_Z_VERSION_ERROR, "version error"},
                       {LZHAM_Z_PARAM_ERROR, "parameter error"}};
  for (const auto& e : s_error_descs)
    if (e.code == err) return e.desc;
  // Codes outside the table give null, so callers must check before printing.
  return nullptr;
}

// Any earlier state in the stream is overwritten without being released, so a stream in use has to
// go through deflateEnd first.
int lzham_lib_z_deflateInit(lzham_z_stream* stream, int level) {
  if (!stream) return LZHAM_Z_STREAM_ERROR;
  const lzham_compress_params p = zlib_params(level, 15);
  reset_stream_fields(stream);
  stream->state = lzham_lib_compress_init(&p);
  return stream->state ? LZHAM_Z_OK : LZHAM_Z_PARAM_ERROR;
}

int lzham_lib_z_deflateInit2(lzham_z_stream* stream, int level, int method, int window_bits, int mem_level, int) {
  if (!stream) return LZHAM_Z_STREAM_ERROR;
  if (mem_level < 1 || mem_level > 9 || (method != LZHAM_Z_DEFLATED && method != LZHAM_Z_LZHAM))
    return LZHAM_Z_PARAM_ERROR;
  // Both -1 and 9 map to the strongest LZHAM level, so this does not change the outcome.
  if (level == LZHAM_Z_DEFAULT_COMPRESSION) level = 9;
  lzham_compress_params p;
  // The deflate method uses a 32 KB dictionary whatever window_bits says.
  if (method == LZHAM_Z_DEFLATED) {
    p = zlib_params(level, 15);
  } else {
    // Widened: the magnitude of the lowest int does not fit an int.
    const int64_t magnitude = window_bits < 0 ? -int64_t(window_bits) : window_bits;
    if (magnitude < 15 || magnitude > 29) return LZHAM_Z_PARAM_ERROR;
    p = zlib_params(level, uint32_t(magnitude));
    // A window of -20 thus means a dictionary of 2^20 bytes and no zlib header.
    if (window_bits < 0) p.compress_flags &= ~uint32_t(lzham_comp_flag_write_zlib_header);
  }
  reset_stream_fields(stream);
  stream->state = lzham_lib_compress_init(&p);
  return stream->state ? LZHAM_Z_OK : LZHAM_Z_PARAM_ERROR;
}

int lzham_lib_z_deflateReset(lzham_z_stream* stream) {
  if (!stream || !stream->state) return LZHAM_Z_STREAM_ERROR;
  // If this fails, stream->state stays set and deflateEnd still has to release it.
  return lzham_lib_compress_reinit(stream->state) ? LZHAM_Z_OK : LZHAM_Z_STREAM_ERROR;
}

int lzham_lib_z_deflate(lzham_z_stream* stream, int flush) {
  // Negative flush values are refused like those above finish.
  if (!stream || !stream->state || flush < LZHAM_Z_NO_FLUSH || flush > LZHAM_Z_FINISH) return LZHAM_Z_STREAM_ERROR;
  if (!stream->next_out) return LZHAM_Z_STREAM_ERROR;
  if (!stream->avail_out) return LZHAM_Z_BUF_ERROR;
  // lzham_lib_compress2 does not test for a partial flush and would end the stream on a value it
  // does not recognise.
  if (flush == LZHAM_Z_PARTIAL_FLUSH) flush = LZHAM_Z_SYNC_FLUSH;
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(stream->state);

  const uint32_t orig_in = stream->total_in, orig_out = stream->total_out;
  // Repeats because one step takes a limited amount of input. It stops when the stream ends or
  // fails, when the output is full, or, without finish, when the input is used up.
  for (;;) {
    if (refused(ctx, stream->next_in, stream->avail_in)) return LZHAM_Z_STREAM_ERROR;
    size_t in_bytes = stream->avail_in, out_bytes = stream->avail_out;
    const lzham_compress_status_t status = lzham_lib_compress2(ctx, stream->next_in, &in_bytes, stream->next_out,
                                                               &out_bytes, lzham_flush_t(flush));
    stream->next_in += in_bytes;
    stream->avail_in -= uint32_t(in_bytes);
    stream->total_in += uint32_t(in_bytes);
    stream->next_out += out_bytes;
    stream->avail_out -= uint32_t(out_bytes);
    stream->total_out += uint32_t(out_bytes);
    // Refreshed before the status is looked at, so the returning paths below leave a current
    // checksum in the stream.
    stream->adler32 = ctx->m_compressor.get_src_adler32();
    if (status > lzham_comp_status_success) return LZHAM_Z_STREAM_ERROR;
    if (status == lzham_comp_status_success) return LZHAM_Z_STREAM_END;
    // A step leaves bytes pending only after filling all the room, so past this line nothing is
    // waiting. With finish, another round is then needed only for input above the size limit.
    if (!stream->avail_out) return LZHAM_Z_OK;
    if (flush != LZHAM_Z_FINISH && !stream->avail_in) break;
  }
  const bool progress = stream->total_in != orig_in || stream->total_out != orig_out;
  // A call without flush that moved no bytes is a buffer error; an explicit flush with nothing to
  // do still counts as fine.
  return (progress || flush != LZHAM_Z_NO_FLUSH) ? LZHAM_Z_OK : LZHAM_Z_BUF_ERROR;
}

int lzham_lib_z_deflateEnd(lzham_z_stream* stream) {
  if (!stream) return LZHAM_Z_STREAM_ERROR;
  if (stream->state) {
    stream->adler32 = lzham_lib_compress_deinit(stream->state);
    // Clearing the pointer makes a second deflateEnd do nothing and return OK.
    stream->state = nullptr;
  }
  return LZHAM_Z_OK;
}

uint32_t lzham_lib_z_deflateBound(lzham_z_stream*, uint32_t source_len) { return lzham_lib_z_compressBound(source_len); }

uint32_t lzham_lib_z_compressBound(uint32_t source_len) {
  // Four bytes for each started block of 4096 plus 64 fixed: 10000 source bytes give 10000 + 12 +
  // 64 = 10076.
  return source_len + ((source_len + 4095u) / 4096u) * 4u + 64u;
}

int lzham_lib_z_compress2(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len, int level) {
  const lzham_compress_params p = zlib_params(level, 15);
  // Once the context exists, each path below sets result and falls through to the single deinit at
  // the end.
  lzham_compress_context* ctx = static_cast<lzham_compress_context*>(lzham_lib_compress_init(&p));
  if (!ctx) return LZHAM_Z_PARAM_ERROR;
  int result;
  if (!dest || !dest_len) {
    result = LZHAM_Z_STREAM_ERROR;
  } else if (!*dest_len) {
    result = LZHAM_Z_BUF_ERROR;
  } else {
    const uint8_t* in = source;
    uint32_t in_left = source_len;
    uint8_t* out = dest;
    uint32_t out_left = *dest_len;
    for (;;) {
      // Output that fits exactly does not end up here, since the step that writes its last byte
      // already reports success.
      if (!out_left) {
        result = LZHAM_Z_BUF_ERROR;
        break;
      }
      if (refused(ctx, in, in_left)) {
        result = LZHAM_Z_STREAM_ERROR;
        break;
      }
      size_t in_bytes = in_left, out_bytes = out_left;
      // Finish is passed every time, yet takes effect only with the last piece of a source larger
      // than one step accepts.
      const lzham_compress_status_t status = lzham_lib_compress2(ctx, in, &in_bytes, out, &out_bytes, lzham_flush_finish);
      in += in_bytes;
      in_left -= uint32_t(in_bytes);
      out += out_bytes;
      out_left -= uint32_t(out_bytes);
      if (status == lzham_comp_status_success) {
        *dest_len = uint32_t(out - dest);
        result = LZHAM_Z_OK;
        break;
      }
      // Statuses above success are failures; those below it mean more steps are needed, so the
      // loop goes on.
      if (status > lzham_comp_status_success) {
        result = LZHAM_Z_STREAM_ERROR;
        break;
      }
    }
  }
  lzham_lib_compress_deinit(ctx);
  return result;
}

int lzham_lib_z_compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len) {
  return lzham_lib_z_compress2(dest, dest_len, source, source_len, LZHAM_Z_DEFAULT_COMPRESSION);
}

}  // namespace lzham
