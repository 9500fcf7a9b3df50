// lzf row: level 0 runs the faster compressor, any other level the "very" one.
// Results are unsigned 32-bit sizes (0 = failure).
#include <cstdint>

#include "core/compressors.h"
#include "lzf.h"

int64_t quindle_lzf_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                             int64_t, void*) {
  // Lengths are 32-bit: a longer chunk is stored rather than cut.
  if (insize > UINT32_MAX) return 0;
  const unsigned cap = outsize > UINT32_MAX ? UINT32_MAX : unsigned(outsize);
  const unsigned n = unsigned(insize);
  return level == 0 ? lzf_compress(in, n, out, cap) : lzf_compress_very(in, n, out, cap);
}

int64_t quindle_lzf_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t, void*) {
  if (insize > UINT32_MAX || outsize > UINT32_MAX) return 0;
  return lzf_decompress(in, unsigned(insize), out, unsigned(outsize));
}
