// shrinker row. The compressor takes no capacity and writes only within the
// input's size, so a capacity smaller than the chunk stores the chunk.
// Results are signed 32-bit (-1 = failure).
#include <climits>
#include <cstdint>

#include "core/compressors.h"
#include "shrinker.h"

int64_t quindle_shrinker_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  if (insize > INT_MAX || outsize < insize) return 0;
  return shrinker_compress(in, out, int(insize));
}

int64_t quindle_shrinker_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                    int64_t, void*) {
  if (insize > INT_MAX || outsize > INT_MAX) return 0;
  return shrinker_decompress(in, int(insize), out, int(outsize));
}
