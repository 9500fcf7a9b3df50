// lzg row: the encoder in fast mode at the row's level, allocating its work
// memory on every call. The codec counts in 32 bits: a chunk it cannot
// describe is left to be stored, and capacities are capped, not cut.
#include <algorithm>

#include "core/compressors.h"
#include "lzg.h"

namespace {
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
}

int64_t quindle_lzg_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                             int64_t, void*) {
  if (insize > kMax32) return 0;
  LZG_EncoderConfig config;
  config.level = int32_t(level);
  config.fast = 1;
  config.progressfun = nullptr;
  config.userdata = nullptr;
  return LZG_Encode(in, uint32_t(insize), out, uint32_t(std::min(outsize, kMax32)), &config);
}

int64_t quindle_lzg_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t, void*) {
  if (insize > kMax32) return 0;
  return LZG_Decode(in, uint32_t(insize), out, uint32_t(std::min(outsize, kMax32)));
}
