// lzjb row. The compressor returns the input length when the output would not
// fit, which makes the benchmark store the chunk.
#include <cstdint>

#include "core/compressors.h"
#include "lzjb.h"

int64_t quindle_lzjb_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                              int64_t, void*) {
  return int64_t(lzjb_compress2010(in, out, insize, outsize));
}

int64_t quindle_lzjb_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void*) {
  return lzjb_decompress2010(in, out, insize, outsize);
}
