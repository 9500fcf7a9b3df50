// glza row: one GLZA stream per chunk (level 0). Both entries take the output
// capacity through the size they pass; the codec never writes past it.
#include <cstdint>

#include "core/compressors.h"
#include "glza.h"

int64_t quindle_glza_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                              void*) {
  uint64_t size = outsize;
  // Without an output file the input is copied before it is transformed.
  if (!glza::GLZAcomp(insize, const_cast<uint8_t*>(in), &size, out, nullptr, nullptr)) return 0;
  return int64_t(size);
}

int64_t quindle_glza_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                                void*) {
  uint64_t size = outsize;
  if (glza::GLZAdecode(insize, const_cast<uint8_t*>(in), &size, out, nullptr) == nullptr) return 0;
  return int64_t(size);
}
