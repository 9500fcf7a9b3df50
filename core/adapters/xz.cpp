// The xz row: the .lzma format of liblzma with a preset level.
#include "core/alone.h"
#include "core/compressors.h"

int64_t quindle_xz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                            int64_t, void*) {
  return xz_alone_compress(in, insize, out, outsize, uint32_t(level));
}

int64_t quindle_xz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                              void*) {
  return xz_alone_decompress(in, insize, out, outsize);
}
