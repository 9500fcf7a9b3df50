// The lzfse row, built only where the library is installed (it has no Debian
// package). One scratch block serves both directions.
#ifdef QUINDLE_HAVE_LZFSE
#include <lzfse.h>

#include <algorithm>
#include <cstdlib>

#include "core/compressors.h"

void* quindle_lzfse_init(uint64_t, int64_t, int64_t) {
  return std::malloc(std::max(lzfse_encode_scratch_size(), lzfse_decode_scratch_size()));
}

void quindle_lzfse_deinit(void* workmem) { std::free(workmem); }

int64_t quindle_lzfse_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t, void* workmem) {
  if (!workmem) return 0;
  return int64_t(lzfse_encode_buffer(out, outsize, in, insize, workmem));  // 0: does not fit
}

int64_t quindle_lzfse_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void* workmem) {
  if (!workmem) return 0;
  return int64_t(lzfse_decode_buffer(out, outsize, in, insize, workmem));
}
#endif
