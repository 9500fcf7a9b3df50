// The one-shot functions over memory, their callback, and the streaming
// decompressor's header reading.
#include <algorithm>
#include <cstring>

#include "tor_decompress.h"
#include "tor_method.h"
#include "tornado.h"

int ReadWriteCallback(const char* what, void* buf, int size, void* r_) {
  ReadWriteRecord& r = *static_cast<ReadWriteRecord*>(r_);
  if (std::strcmp(what, "init") == 0) {
    r.inpos = r.outpos = 0;
    return 0;
  }
  if (std::strcmp(what, "read") == 0) {
    if (size <= 0 || r.inpos >= r.insize) return 0;
    const uint32_t n = std::min(uint32_t(size), r.insize - r.inpos);
    std::memcpy(buf, r.inbuf + r.inpos, n);
    r.inpos += n;
    return int(n);
  }
  if (std::strcmp(what, "write") == 0) {
    // A block that does not fit whole is refused (compared as a difference:
    // outpos + size may pass 2^32).
    if (size < 0 || r.outpos > r.outsize || uint32_t(size) > r.outsize - r.outpos) return 0;
    if (size) std::memcpy(r.outbuf + r.outpos, buf, uint32_t(size));
    r.outpos += uint32_t(size);
    return size;
  }
  if (std::strcmp(what, "done") == 0) return 0;
  return TOR_ERROR_CALLBACK;
}

namespace {

// The one-shot functions see a refused write as an error, so that a stream
// that does not fit stops at once instead of running on past a full output.
struct one_shot {
  ReadWriteRecord record;
  bool refused = false;
};

int one_shot_callback(const char* what, void* buf, int size, void* r_) {
  one_shot& s = *static_cast<one_shot*>(r_);
  const int r = ReadWriteCallback(what, buf, size, &s.record);
  if (r == 0 && size > 0 && std::strcmp(what, "write") == 0) {
    s.refused = true;
    return TOR_ERROR_DATA;
  }
  return r;
}

}  // namespace

uint32_t tor_compress(uint8_t method, const uint8_t* in, uint32_t insize, uint8_t* out, uint32_t outsize) {
  static one_shot r;
  r = {{0, insize, 0, outsize, in, out}, false};
  ReadWriteCallback("init", nullptr, 0, &r.record);
  PackMethod m;
  if (method <= 16) m = std_Tornado_method[method];
  else if (method >= 20 && method <= 27) m = second_Tornado_method[method - 20];
  else return 0;
  const uint64_t limit = std::max<uint64_t>(uint64_t(insize) + 2400, 4096);
  if (limit < uint32_t(m.buffer)) m.buffer = int32_t(limit);
  tor_compress(m, one_shot_callback, &r, nullptr, -1);
  // Blocks that did not fit make no stream: report nothing written.
  return r.refused ? 0 : r.record.outpos;
}

uint32_t tor_decompress(const uint8_t* in, uint32_t insize, uint8_t* out, uint32_t outsize) {
  static one_shot r;
  r = {{0, insize, 0, outsize, in, out}, false};
  ReadWriteCallback("init", nullptr, 0, &r.record);
  tor_decompress(one_shot_callback, &r, nullptr, -1);
  ReadWriteCallback("done", nullptr, 0, &r.record);
  return r.record.outpos;
}

namespace {
// "read" repeated until n bytes arrived, the input ended (0) or failed.
int read_whole(tor_callback callback, void* auxdata, uint8_t* buf, int n) {
  int got = 0;
  while (got < n) {
    const int r = callback("read", buf + got, n - got, auxdata);
    if (r < 0) return r;
    if (r == 0) break;
    got += std::min(r, n - got);
  }
  return got;
}
}  // namespace

int tor_decompress(tor_callback callback, void* auxdata, void* /*buf*/, int /*bytes*/) {
  // The header's two parts are read whole even from a callback that hands out
  // fewer bytes per call.
  uint8_t header[6];
  int r = read_whole(callback, auxdata, header, 2);
  if (r != 2) return r < 0 ? r : TOR_ERROR_HEADER;
  r = read_whole(callback, auxdata, header + 2, 4);
  if (r != 4) return r < 0 ? r : TOR_ERROR_HEADER;
  const uint32_t bufsize = uint32_t(header[2]) | uint32_t(header[3]) << 8 | uint32_t(header[4]) << 16 |
                           uint32_t(header[5]) << 24;
  return tor_decompress_stream(header[0], callback, auxdata, bufsize, header[1]);
}
