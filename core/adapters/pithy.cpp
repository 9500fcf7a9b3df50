// pithy row: the decoder reports success as the whole capacity.
#include "core/compressors.h"
#include "pithy.h"

int64_t quindle_pithy_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  return int64_t(pithy_Compress(reinterpret_cast<const char*>(in), insize, reinterpret_cast<char*>(out), outsize,
                                int(level)));
}

int64_t quindle_pithy_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  // The decoder's result is tested only for success, so this gives outsize or 0, not a count of
  // bytes written: to get a true length, pass the chunk's own size, 100 for a 100-byte chunk.
  return pithy_Decompress(reinterpret_cast<const char*>(in), insize, reinterpret_cast<char*>(out), outsize)
             ? int64_t(outsize)
             : 0;
}
