// lzrw row: level 2 LZRW1-A, 3 LZRW2, 4 LZRW3, 5 LZRW3-A, any other LZRW1.
#include <cstdlib>

#include "core/compressors.h"
#include "lzrw.h"

namespace {

// Runs the level's coder in the direction `action` names; returns the length
// it reports.
int64_t run(uint32_t action, int64_t level, void* workmem, const uint8_t* in, uint64_t insize, uint8_t* out) {
  uint8_t* const wrk = static_cast<uint8_t*>(workmem);
  const uint32_t n = uint32_t(insize);
  uint32_t written = 0;
  switch (level) {
    case 2: lzrw1a_compress(action, wrk, in, n, out, &written); break;
    case 3: lzrw2_compress(action, wrk, in, n, out, &written); break;
    case 4: lzrw3_compress(action, wrk, in, n, out, &written); break;
    case 5: lzrw3a_compress(action, wrk, in, n, out, &written); break;
    default: (action == LZRW_COMPRESS ? lzrw1_compress : lzrw1_decompress)(in, n, out, &written);
  }
  return int64_t(uint64_t(written));
}

}  // namespace

void* quindle_lzrw_init(uint64_t, int64_t, int64_t) { return std::malloc(lzrw2_req_mem()); }

void quindle_lzrw_deinit(void* workmem) { std::free(workmem); }

int64_t quindle_lzrw_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                              int64_t, void* workmem) {
  // The coders take no capacity: they may write up to 34 bytes past the input length.
  if (!workmem || insize > 0xFFFFFFFFu - 34 || outsize < insize + 34) return 0;
  return run(LZRW_COMPRESS, level, workmem, in, insize, out);
}

int64_t quindle_lzrw_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t, int64_t level, int64_t,
                                void* workmem) {
  if (!workmem || insize > 0xFFFFFFFFu) return 0;
  return run(LZRW_DECOMPRESS, level, workmem, in, insize, out);
}
