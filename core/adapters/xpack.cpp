// xpack row: the work memory holds one compressor, made for the chunk size
// and level, and one decompressor; both live from init to deinit.
#include <cstdlib>

#include "core/compressors.h"
#include "xpack.h"

namespace {

struct xpack_workmem {
  xpack_compressor* compressor;
  xpack_decompressor* decompressor;
};

}  // namespace

void* quindle_xpack_init(uint64_t chunk_size, int64_t level, int64_t) {
  auto* wm = static_cast<xpack_workmem*>(std::malloc(sizeof(xpack_workmem)));
  if (!wm) return nullptr;
  wm->compressor = xpack_alloc_compressor(size_t(chunk_size), int(level));
  wm->decompressor = xpack_alloc_decompressor();
  return wm;
}

void quindle_xpack_deinit(void* workmem) {
  auto* wm = static_cast<xpack_workmem*>(workmem);
  if (!wm) return;
  if (wm->compressor) xpack_free_compressor(wm->compressor);
  if (wm->decompressor) xpack_free_decompressor(wm->decompressor);
  std::free(wm);
}

int64_t quindle_xpack_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t, void* workmem) {
  auto* wm = static_cast<xpack_workmem*>(workmem);
  if (!wm || !wm->compressor) return 0;
  return int64_t(xpack_compress(wm->compressor, in, size_t(insize), out, size_t(outsize)));
}

// The stream must fill the chunk exactly: no size pointer, success gives cap.
int64_t quindle_xpack_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void* workmem) {
  auto* wm = static_cast<xpack_workmem*>(workmem);
  if (!wm || !wm->decompressor) return 0;
  return xpack_decompress(wm->decompressor, in, size_t(insize), out, size_t(outsize), nullptr) == XPACK_SUCCESS
             ? int64_t(outsize)
             : 0;
}
