// blosclz rows (levels 1 to 9, chunks of at most 65,536 bytes). Results are
// signed 32-bit; lengths beyond the codec's int sizes store the chunk.
#include <climits>
#include <cstdint>

#include "blosclz.h"
#include "core/compressors.h"

int64_t quindle_blosclz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                                 int64_t level, int64_t, void*) {
  if (insize > INT_MAX) return 0;
  const int maxout = outsize > INT_MAX ? INT_MAX : int(outsize);
  return blosclz_compress(int(level), in, int(insize), out, maxout, 1);
}

int64_t quindle_blosclz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                   int64_t, void*) {
  if (insize > INT_MAX || outsize > INT_MAX) return 0;
  return blosclz_decompress(in, int(insize), out, int(outsize));
}
