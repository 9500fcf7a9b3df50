#include "core/alone.h"

#include <lzma.h>

namespace {

// Runs the coder once over the whole input and output with the finish
// action; the number of bytes written when it reached the stream's end, else 0.
int64_t run_to_end(lzma_stream& strm, const uint8_t* in, size_t insize, uint8_t* out, size_t outsize) {
  strm.next_in = in;
  strm.avail_in = insize;
  strm.next_out = out;
  strm.avail_out = outsize;
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const int64_t written = ret == LZMA_STREAM_END ? int64_t(strm.total_out) : 0;
  lzma_end(&strm);
  return written;
}

}  // namespace

int64_t xz_alone_compress(const uint8_t* in, size_t insize, uint8_t* out, size_t outsize, uint32_t preset) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset)) return 0;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &options) != LZMA_OK) return 0;
  return run_to_end(strm, in, insize, out, outsize);
}

int64_t xz_alone_decompress(const uint8_t* in, size_t insize, uint8_t* out, size_t outsize) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return 0;
  return run_to_end(strm, in, insize, out, outsize);
}
