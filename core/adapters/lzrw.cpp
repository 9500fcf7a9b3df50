// lzrw row: level 2 LZRW1-A, 3 LZRW2, 4 LZRW3, 5 LZRW3-A, any other LZRW1.
#include <cstdlib>

#include "core/compressors.h"
#include "lzrw.h"

namespace {

using coder_fn = void (*)(uint32_t, uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint32_t*);

coder_fn coder_of(int64_t level) {
  switch (level) {
    case 2: return lzrw1a_compress;
    case 3: return lzrw2_compress;
    case 4: return lzrw3_compress;
    case 5: return lzrw3a_compress;
    default: return nullptr;
  }
}

}  // namespace

void* quindle_lzrw_init(uint64_t, int64_t, int64_t) { return std::malloc(lzrw2_req_mem()); }

void quindle_lzrw_deinit(void* workmem) { std::free(workmem); }

int64_t quindle_lzrw_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                              int64_t, void* workmem) {
  // The coders take no capacity: they may write up to 34 bytes past the input length.
  if (!workmem || insize > 0xFFFFFFFFu - 34 || outsize < insize + 34) return 0;
  uint32_t written = 0;
  if (coder_fn f = coder_of(level))
    f(LZRW_COMPRESS, static_cast<uint8_t*>(workmem), in, uint32_t(insize), out, &written);
  else
    lzrw1_compress(in, uint32_t(insize), out, &written);
  return int64_t(uint64_t(written));
}

int64_t quindle_lzrw_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t, int64_t level, int64_t,
                                void* workmem) {
  if (!workmem || insize > 0xFFFFFFFFu) return 0;
  uint32_t written = 0;
  if (coder_fn f = coder_of(level))
    f(LZRW_DECOMPRESS, static_cast<uint8_t*>(workmem), in, uint32_t(insize), out, &written);
  else
    lzrw1_decompress(in, uint32_t(insize), out, &written);
  return int64_t(uint64_t(written));
}
