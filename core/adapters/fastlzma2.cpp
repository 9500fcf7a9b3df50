// The fastlzma2 row: one frame per chunk (property byte, LZMA2 chunks, end
// byte, XXH32 checksum), decoded straight into the output buffer.
#include "core/compressors.h"
#include "fastlzma2.h"
#include "fl2_compress.h"

int64_t quindle_fastlzma2_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                   int64_t, void*) {
  const uint64_t r = FL2_compress(out, size_t(outsize), in, size_t(insize), int(level));
  return FL2_isError(r) ? 0 : int64_t(r);
}

int64_t quindle_fastlzma2_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                     int64_t, void*) {
  const uint64_t r = FL2_decompress(out, size_t(outsize), in, size_t(insize));
  return FL2_isError(r) ? 0 : int64_t(r);
}
