// The libdeflate row: raw DEFLATE, a fresh compressor or decompressor per call.
#include <libdeflate.h>

#include "core/compressors.h"

int64_t quindle_libdeflate_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                                    int64_t level, int64_t, void*) {
  // Null when the level is outside the library's range or memory runs out; the chunk then gives 0.
  libdeflate_compressor* c = libdeflate_alloc_compressor(int(level));
  if (!c) return 0;
  const size_t written = libdeflate_deflate_compress(c, in, insize, out, outsize);  // 0: does not fit
  libdeflate_free_compressor(c);
  return int64_t(written);
}

int64_t quindle_libdeflate_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                      int64_t, void*) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return 0;
  size_t written = 0;
  // Passing &written lets a stream decode to fewer than outsize bytes and still succeed; with a
  // null pointer the library would demand exactly outsize.
  const libdeflate_result r = libdeflate_deflate_decompress(d, in, insize, out, outsize, &written);
  libdeflate_free_decompressor(d);
  // written counts only on success; every other result becomes 0.
  return r == LIBDEFLATE_SUCCESS ? int64_t(written) : 0;
}
