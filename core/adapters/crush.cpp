// crush row. The compressor takes no capacity: below its worst case, an
// all-literal stream of ceil(9L/8) bytes, the chunk is stored. The decoder is
// bounded by the stream's size as well as the chunk's. Results are 32-bit
// counts widened without sign.
#include <climits>

#include "core/compressors.h"
#include "crush.h"

int64_t quindle_crush_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  if (insize > INT_MAX || level < 0 || level > 2 || outsize < (9 * insize + 7) / 8) return 0;
  const int n = crush::compress(int(level), const_cast<uint8_t*>(in), int(insize), out);
  return int64_t(uint64_t(uint32_t(n)));
}

int64_t quindle_crush_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  if (outsize > INT_MAX) return 0;
  const int n = crush::decompress_bounded(in, insize, out, int(outsize));
  return int64_t(uint64_t(uint32_t(n)));
}
