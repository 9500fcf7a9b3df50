// tornado row: one Tornado stream per chunk, method = level. Tornado counts
// in 32 bits: a larger chunk is stored, a larger capacity lowered.
#include <cstdint>

#include "core/adapters/limits.h"
#include "core/compressors.h"
#include "tornado.h"

using adapters::capacity_as;

int64_t quindle_tornado_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                 int64_t, void*) {
  if (insize > UINT32_MAX) return 0;
  return int64_t(tor_compress(uint8_t(level), in, uint32_t(insize), out, capacity_as<uint32_t>(outsize)));
}

int64_t quindle_tornado_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                   int64_t, void*) {
  if (insize > UINT32_MAX) return 0;
  return int64_t(tor_decompress(in, uint32_t(insize), out, capacity_as<uint32_t>(outsize)));
}
