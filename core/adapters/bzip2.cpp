// The bzip2 row: level = block size in units of 100,000 bytes.
#include <bzlib.h>

#include "core/adapters/limits.h"
#include "core/compressors.h"

using adapters::capacity_as;
using adapters::fits;

int64_t quindle_bzip2_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  // bzip2 counts in unsigned int, so a longer chunk would be cut by the cast below; it is refused
  // instead.
  if (!fits<unsigned>(insize)) return -1;
  // Holds the capacity going in and the stream's length coming out. A capacity of 5,000,000,000 is
  // lowered to 4,294,967,295.
  unsigned written = capacity_as<unsigned>(outsize);
  // The const_cast only satisfies bzip2's non-const signature. The trailing zeros mean no
  // verbosity and the default work factor.
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &written,
                               const_cast<char*>(reinterpret_cast<const char*>(in)), unsigned(insize), int(level), 0,
                               0) != BZ_OK)
    return -1;
  return int64_t(uint64_t(written));
}

int64_t quindle_bzip2_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  if (!fits<unsigned>(insize)) return -1;
  unsigned written = capacity_as<unsigned>(outsize);
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &written,
                                 const_cast<char*>(reinterpret_cast<const char*>(in)), unsigned(insize), 0, 0) != BZ_OK)
    return -1;
  return int64_t(uint64_t(written));
}
