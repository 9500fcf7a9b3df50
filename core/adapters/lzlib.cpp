// The lzlib row: one lzip member per chunk through the library's streaming
// encoder and decoder, fed from and drained into memory.
#include <cstdint>
// lzlib.h uses uint8_t without including its header.
#include <lzlib.h>

#include <algorithm>
#include <climits>

#include "core/adapters/lzlib_levels.h"
#include "core/compressors.h"

const lzlib_level lzlib_levels[10] = {
    {65535, 16},     // 0: the library's fast encoder
    {1 << 20, 5},    // 1: 1 MiB
    {3 << 19, 6},    // 2: 1.5 MiB
    {1 << 21, 8},    // 3: 2 MiB
    {3 << 20, 12},   // 4: 3 MiB
    {1 << 22, 20},   // 5: 4 MiB
    {1 << 23, 36},   // 6: 8 MiB
    {1 << 24, 68},   // 7: 16 MiB
    {3 << 23, 132},  // 8: 24 MiB
    {1 << 25, 273},  // 9: 32 MiB
};

int lzlib_dictionary_size(int64_t level, uint64_t chunk) {
  const uint64_t size = std::min<uint64_t>(lzlib_levels[level].dictionary_size, chunk);
  return int(std::max<uint64_t>(size, uint64_t(LZ_min_dictionary_size())));
}

namespace {

// The interfaces count in int; longer pieces go through in several calls.
int piece(uint64_t n) { return int(std::min<uint64_t>(n, INT_MAX)); }

// Writes input while the coder has room and finishes it once all input is in,
// reading what it has after every step. Returns the bytes read, or -1 when
// the coder fails, when the member needs more room than the capacity, or
// when a step moves nothing (no byte in or out, no position change) and the
// member is not finished: the same call would then move nothing forever.
template <class Coder>
int64_t pump(Coder& coder, const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize) {
  uint64_t fed = 0, total = 0;
  uint64_t position = coder.position();
  bool finishing = false;
  for (;;) {
    bool progress = false;
    if (!finishing) {
      const int room = coder.write_size();
      if (fed < insize && room > 0) {
        const int n = coder.write(in + fed, piece(std::min<uint64_t>(insize - fed, uint64_t(room))));
        if (n < 0) return -1;
        fed += uint64_t(n);
        progress = n > 0;
      }
      if (fed == insize) {
        if (coder.finish() < 0) return -1;
        finishing = progress = true;
      }
    }
    int n;
    if (total < outsize) {
      n = coder.read(out + total, piece(outsize - total));
    } else {
      uint8_t spare;  // with the output full, any further byte is one too many
      n = coder.read(&spare, 1);
      if (n > 0) return -1;
    }
    if (n < 0) return -1;
    total += uint64_t(n);
    if (coder.finished() == 1) return int64_t(total);
    const uint64_t now = coder.position();
    if (n == 0 && !progress && now == position) return -1;
    position = now;
  }
}

struct encoder {
  LZ_Encoder* e;
  int write_size() { return LZ_compress_write_size(e); }
  int write(const uint8_t* p, int n) { return LZ_compress_write(e, p, n); }
  int finish() { return LZ_compress_finish(e); }
  int read(uint8_t* p, int n) { return LZ_compress_read(e, p, n); }
  int finished() { return LZ_compress_finished(e); }
  uint64_t position() { return LZ_compress_data_position(e); }
};

struct decoder {
  LZ_Decoder* d;
  int write_size() { return LZ_decompress_write_size(d); }
  int write(const uint8_t* p, int n) { return LZ_decompress_write(d, p, n); }
  int finish() { return LZ_decompress_finish(d); }
  int read(uint8_t* p, int n) { return LZ_decompress_read(d, p, n); }
  int finished() { return LZ_decompress_finished(d); }
  uint64_t position() { return LZ_decompress_total_in_size(d) + LZ_decompress_data_position(d); }
};

}  // namespace

// Levels outside 0 to 9 have no parameters: the chunk is stored.
int64_t quindle_lzlib_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  if (level < 0 || level > 9) return 0;
  encoder enc{LZ_compress_open(lzlib_dictionary_size(level, insize), lzlib_levels[level].match_len_limit, INT64_MAX)};
  if (!enc.e || LZ_compress_errno(enc.e) != LZ_ok) {
    LZ_compress_close(enc.e);
    return 0;
  }
  const int64_t total = pump(enc, in, insize, out, outsize);
  const bool closed = LZ_compress_close(enc.e) == 0;
  return total > 0 && closed ? total : 0;
}

// A stream that fails, stalls, or decodes to more than the capacity is a
// failure (0), never a partial length.
int64_t quindle_lzlib_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  decoder dec{LZ_decompress_open()};
  if (!dec.d || LZ_decompress_errno(dec.d) != LZ_ok) {
    LZ_decompress_close(dec.d);
    return 0;
  }
  const int64_t total = pump(dec, in, insize, out, outsize);
  LZ_decompress_close(dec.d);
  return std::max<int64_t>(total, 0);
}
