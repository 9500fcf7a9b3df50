// The reference row: compression stores every chunk, decompression is a copy.
#include <cstring>

#include "core/compressors.h"

int64_t quindle_return_0(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*) { return 0; }

int64_t quindle_memcpy(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t, int64_t, int64_t, void*) {
  std::memcpy(out, in, insize);
  return int64_t(insize);
}
