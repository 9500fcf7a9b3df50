// yappy row: init fills the process-wide coding tables; no work memory.
#include "core/compressors.h"
#include "yappy.h"

void* quindle_yappy_init(uint64_t, int64_t, int64_t) {
  YappyFillTables();
  return nullptr;
}

int64_t quindle_yappy_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  // The compressor takes no capacity: its worst case is one count byte per 32 literals.
  if (outsize < insize + (insize + 31) / 32) return 0;
  return YappyCompress(in, out, int64_t(insize), int(level)) - out;
}

int64_t quindle_yappy_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t, int64_t, int64_t,
                                 void*) {
  return YappyUnCompress(in, in + insize, out) - out;
}
