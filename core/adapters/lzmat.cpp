// lzmat row: one call each way, the status mapped to a length or 0.
#include "core/compressors.h"
#include "lzmat.h"

int64_t quindle_lzmat_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                               void*) {
  // The codec takes 32-bit lengths: a plain cast would wrap a chunk of 0x100000005 bytes to 5 and
  // encode only those.
  if (insize > 0xFFFFFFFFu) return 0;
  // Lowering an oversized capacity merely understates the room, where a cast would turn
  // 0x100000000 into 0.
  uint32_t len = outsize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(outsize);
  return lzmat_encode(out, &len, in, uint32_t(insize)) == LZMAT_STATUS_OK ? int64_t(uint64_t(len)) : 0;
}

int64_t quindle_lzmat_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  if (insize > 0xFFFFFFFFu || outsize > 0xFFFFFFFFu) return 0;
  // Holds the capacity on entry and the decoded length on return.
  uint32_t len = uint32_t(outsize);
  return lzmat_decode(out, &len, in, uint32_t(insize)) == LZMAT_STATUS_OK ? int64_t(uint64_t(len)) : 0;
}
