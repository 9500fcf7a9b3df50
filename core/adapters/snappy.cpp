// The snappy row: raw snappy blocks.
#include <snappy.h>

#include "core/compressors.h"

// The compressor takes no output capacity: a room below its worst case
// stores the chunk.
int64_t quindle_snappy_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void*) {
  if (outsize < snappy::MaxCompressedLength(insize)) return 0;
  size_t written = 0;
  snappy::RawCompress(reinterpret_cast<const char*>(in), insize, reinterpret_cast<char*>(out), &written);
  return int64_t(written);
}

// The stream states its decoded length up front; a stream that would not fit
// the capacity, or that the library rejects, is a failure.
int64_t quindle_snappy_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  const char* src = reinterpret_cast<const char*>(in);
  size_t length = 0;
  if (!snappy::GetUncompressedLength(src, insize, &length) || length > outsize) return 0;
  if (!snappy::RawUncompress(src, insize, reinterpret_cast<char*>(out))) return 0;
  return int64_t(length);
}
