// The LZ4 rows: lz4 (default), lz4fast (acceleration = level) and lz4hc.
// Results are the library's int, widened with their sign.
#include <lz4.h>
#include <lz4hc.h>

#include "core/adapters/limits.h"
#include "core/compressors.h"

using adapters::capacity_as;
using adapters::fits;

int64_t quindle_lz4_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                             void*) {
  // LZ4 takes int sizes: an insize of 2^31 would turn negative in the cast, so the chunk yields 0,
  // the same value the library returns when the output does not fit.
  if (!fits<int>(insize)) return 0;
  return LZ4_compress_default(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                              capacity_as<int>(outsize));
}

int64_t quindle_lz4fast_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                 int64_t, void*) {
  if (!fits<int>(insize)) return 0;
  // Here level is the acceleration: larger values search less, trading ratio for speed.
  return LZ4_compress_fast(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                           capacity_as<int>(outsize), int(level));
}

int64_t quindle_lz4hc_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  if (!fits<int>(insize)) return 0;
  // Here level is the HC search effort, so larger values compress more slowly and usually smaller.
  // The output is still plain LZ4 block format.
  return LZ4_compress_HC(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                         capacity_as<int>(outsize), int(level));
}

int64_t quindle_lz4_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, int64_t,
                               void*) {
  if (!fits<int>(insize)) return -1;
  // Gives the decoded length, or a negative value for malformed input or output beyond the
  // capacity.
  return LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(insize),
                             capacity_as<int>(outsize));
}
