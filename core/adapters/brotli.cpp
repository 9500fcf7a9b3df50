// The brotli rows: brotli (22 window bits), brotli22 and brotli24.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include "core/compressors.h"

namespace {
constexpr int kDefaultWindowBits = 22;
}

int64_t quindle_brotli_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                int64_t extra, void*) {
  // Passed in as the capacity of out, then overwritten by the encoder with the stream's length.
  size_t written = outsize;
  // An extra of 0 selects 22 bits; 24 is passed on as 24.
  const int window_bits = extra ? int(extra) : kDefaultWindowBits;
  if (!BrotliEncoderCompress(int(level), window_bits, BROTLI_MODE_GENERIC, insize, in, &written, out)) return 0;
  return int64_t(written);
}

int64_t quindle_brotli_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  size_t written = outsize;
  // Anything but success, including output that needs more than outsize bytes, returns 0 instead
  // of a partial length.
  if (BrotliDecoderDecompress(insize, in, &written, out) != BROTLI_DECODER_RESULT_SUCCESS) return 0;
  return int64_t(written);
}
