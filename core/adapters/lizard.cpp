// lizard row: one Lizard frame per chunk, levels 10 to 49. Sizes are 32-bit
// in Lizard's interface: a larger chunk is stored, a larger frame refused.
#include <cstdint>

#include "core/adapters/limits.h"
#include "core/compressors.h"
#include "lizard.h"

using adapters::capacity_as;

int64_t quindle_lizard_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                int64_t, void*) {
  // Lizard_compressBound's limit.
  if (insize > 0x7E000000u) return 0;
  return Lizard_compress(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                         capacity_as<int>(outsize), int(level));
}

int64_t quindle_lizard_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  if (insize > uint64_t(INT32_MAX)) return -1;
  return Lizard_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                                capacity_as<int>(outsize));
}
