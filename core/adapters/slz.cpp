// slz rows: the chunk is encoded in pieces of 8,192 << (2 x (level & 3))
// bytes (32 KiB at level 1, 128 KiB at 2, 512 KiB at 3) and read back by
// zlib's inflate. The extra parameter picks the container: 0 gzip (the
// slz_zlib row), 1 zlib (the slz_gzip row), any other raw DEFLATE.
#include <zlib.h>

#include <climits>

#include "core/compressors.h"
#include "slz.h"

namespace {

// slz writes without a bound, so the room must cover its worst case:
// L + L/8 + 64. Fixed-block literals cost at most 9 bits a byte and a match
// (4 bytes or more, at most 31 bits) less. A stored block costs at most 52
// bits beyond its bytes (closing the fixed block before it, its header and
// padding, LEN and NLEN, the fixed-block header after it); it covers at least
// 52 bytes, except the rest of a run cut at 65,535 bytes (whose first block
// saved far more) and the last piece of a call in stored-only mode. The
// constant covers that piece, the final empty block, the padding, and the
// wrapper's header and trailer (at most 18 bytes).
uint64_t worst_case(uint64_t n) { return n + n / 8 + 64; }

struct format_entry {
  int (*init)(slz_stream*, int);
  int (*encode)(slz_stream*, unsigned char*, const unsigned char*, int, int);
  int (*finish)(slz_stream*, unsigned char*);
  int window_bits;  // for inflate
};

const format_entry& format_of(int64_t extra) {
  static const format_entry gzip = {slz_rfc1952_init, slz_rfc1952_encode, slz_rfc1952_finish, 31};
  static const format_entry zlib = {slz_rfc1950_init, slz_rfc1950_encode, slz_rfc1950_finish, 15};
  static const format_entry raw = {slz_rfc1951_init, slz_rfc1951_encode, slz_rfc1951_finish, -15};
  return extra == 0 ? gzip : extra == 1 ? zlib : raw;
}

}  // namespace

int64_t quindle_slz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                             int64_t extra, void*) {
  if (insize > INT_MAX || outsize < worst_case(insize)) return 0;
  const format_entry& f = format_of(extra);
  const uint64_t piece = uint64_t(8192) << (2 * (level & 3));
  slz_stream strm;
  f.init(&strm, level != 0);
  uint64_t done = 0, written = 0;
  while (done < insize) {
    const uint64_t n = insize - done < piece ? insize - done : piece;
    written += uint64_t(f.encode(&strm, out + written, in + done, int(n), done + n < insize));
    done += n;
  }
  written += uint64_t(f.finish(&strm, out + written));
  return int64_t(written);
}

// One inflate call with Z_FINISH; bytes after the stream's end are not
// looked at.
int64_t quindle_slz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t extra, void*) {
  if (insize > UINT_MAX || outsize > UINT_MAX) return 0;
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = uInt(insize);
  zs.next_out = out;
  zs.avail_out = uInt(outsize);
  if (inflateInit2(&zs, format_of(extra).window_bits) != Z_OK) return 0;
  const int64_t result = inflate(&zs, Z_FINISH) == Z_STREAM_END ? int64_t(zs.total_out) : 0;
  inflateEnd(&zs);
  return result;
}
