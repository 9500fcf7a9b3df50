// yalz77 row: a compressor object of searchlen = level and 65,536 buckets per
// call, a fresh decoder per decompression.
#include <cstring>
#include <stdexcept>

#include "core/compressors.h"
#include "yalz77.h"

int64_t quindle_yalz77_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                int64_t, void*) {
  if (level < 1) return 0;
  lz77::compress_t c(size_t(level), 65536);
  std::string packed = c.feed(in, in + insize);
  if (packed.size() > outsize) return 0;
  std::memcpy(out, packed.data(), packed.size());
  return int64_t(packed.size());
}

int64_t quindle_yalz77_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                  int64_t, void*) {
  // The header's size is checked against the capacity before anything is decoded.
  uint64_t declared;
  if (insize == 0 || !lz77::read_header(in, in + insize, declared) || declared > outsize) return 0;
  try {
    lz77::decompress_t d;
    if (!d.feed(in, in + insize)) return 0;
    std::memcpy(out, d.result.data(), d.result.size());
    return int64_t(d.result.size());
  } catch (const std::runtime_error&) {
    return 0;  // a malformed stream is a failed decompression
  }
}
