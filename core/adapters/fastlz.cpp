// fastlz rows (levels 1 and 2). The compressor takes no capacity: a chunk is
// stored unless the capacity covers its worst case and that fits the codec's
// int sizes. Results are signed 32-bit.
#include <climits>
#include <cstdint>

#include "core/compressors.h"
#include "fastlz.h"

int64_t quindle_fastlz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                int64_t, void*) {
  const uint64_t worst = fastlz_compress_bound(insize);
  if (worst > INT_MAX || outsize < worst) return 0;
  return fastlz_compress_level(int(level), in, int(insize), out);
}

int64_t quindle_fastlz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  if (insize > INT_MAX || outsize > INT_MAX) return 0;
  return fastlz_decompress(in, int(insize), out, int(outsize));
}
