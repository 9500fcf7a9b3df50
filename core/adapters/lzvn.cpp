// lzvn row: one scratch block, large enough for the encoder's match table
// and the decoder's state, lives from init to deinit.
#include <algorithm>
#include <cstdlib>

#include "core/compressors.h"
#include "lzvn.h"

void* quindle_lzvn_init(uint64_t, int64_t, int64_t) {
  return std::malloc(std::max(lzvn_encode_scratch_size(), lzvn_decode_scratch_size()));
}

void quindle_lzvn_deinit(void* workmem) { std::free(workmem); }

int64_t quindle_lzvn_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                              void* workmem) {
  if (!workmem) return 0;
  return int64_t(lzvn_encode_buffer(out, outsize, in, insize, workmem));
}

int64_t quindle_lzvn_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void* workmem) {
  if (!workmem) return 0;
  return int64_t(lzvn_decode_buffer_scratch(out, outsize, in, insize, workmem));
}
