// The zlib row: compress2 / uncompress (zlib container, default window).
#include <zlib.h>

#include "core/compressors.h"

// The compressor's room is the input length, not the capacity: a chunk that
// zlib cannot shrink is stored by the benchmark instead.
int64_t quindle_zlib_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t, int64_t level, int64_t,
                              void*) {
  uLongf written = insize;
  if (compress2(out, &written, in, insize, int(level)) != Z_OK) return 0;
  return int64_t(uint64_t(written));
}

// Returns the length the stream really decoded to, so that a short stream is
// reported by its length and not taken for a full chunk.
int64_t quindle_zlib_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void*) {
  uLongf written = outsize;
  if (uncompress(out, &written, in, insize) != Z_OK) return 0;
  return int64_t(uint64_t(written));
}
