// wflz row: level 0 runs the fast compressor, any other the thorough one.
#include <cstdlib>

#include "core/compressors.h"
#include "wflz.h"

void* quindle_wflz_init(uint64_t, int64_t, int64_t) { return std::malloc(wfLZ_GetWorkMemSize()); }

void quindle_wflz_deinit(void* workmem) { std::free(workmem); }

int64_t quindle_wflz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                              int64_t, void* workmem) {
  // The compressors take no capacity: refuse room below their worst case.
  if (!workmem || insize > 0xFFFFFFFFu / 2 || outsize < wfLZ_GetMaxCompressedSize(uint32_t(insize))) return 0;
  uint8_t* wm = static_cast<uint8_t*>(workmem);
  uint32_t n = level == 0 ? wfLZ_CompressFast(in, uint32_t(insize), out, wm, 0)
                          : wfLZ_Compress(in, uint32_t(insize), out, wm, 0);
  return int64_t(uint64_t(n));
}

int64_t quindle_wflz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void*) {
  // The block's own sizes bound the decoder: they must be the chunk's.
  if (insize < 20 || wfLZ_GetCompressedSize(in) != insize || wfLZ_GetDecompressedSize(in) != outsize) return 0;
  wfLZ_Decompress(in, out);
  return int64_t(outsize);
}
