// Decoding: a ring window of W = max(header buffer, 256 KiB) bytes with 512
// bytes of slack on either side, output written out in segments of at most
// 8 MiB, data tables restored before each write.
#include "tor_decompress.h"

#include <algorithm>
#include <memory>

#include "tor_bytecoder.h"
#include "tor_datatables.h"
#include "tor_lz77coder.h"
#include "tor_memory.h"

namespace {

constexpr uint32_t kMinWindow = 262144;
constexpr uint32_t kMaxBuffer = 1u << 30;
constexpr size_t kSegment = 8388608;
constexpr size_t kSlack = 512;

struct big_block {
  void operator()(uint8_t* p) const { BigFree(p); }
};

// Copies len bytes from dist back, as a forward byte copy would (a distance
// below len repeats the pattern). May write up to 15 bytes past the end.
inline void copy_match(uint8_t* out, uint32_t dist, uint32_t len) {
  const uint8_t* src = out - dist;
  uint8_t* const end = out + len;
  if (dist >= 16) {
    do {
      mem::copy16(out, src);
      out += 16;
      src += 16;
    } while (out < end);
  } else if (dist >= 8) {
    do {
      mem::copy8(out, src);
      out += 8;
      src += 8;
    } while (out < end);
  } else {
    // The pattern also repeats with period p = dist x ceil(8 / dist) >= 8:
    // its first p bytes one at a time, the rest 8 at a time from p back.
    const uint32_t p = dist * ((8 + dist - 1) / dist);
    const uint32_t head = std::min(p, len);
    for (uint32_t i = 0; i < head; ++i) out[i] = src[i];
    out += head;
    src = out - p;
    while (out < end) {
      mem::copy8(out, src);
      out += 8;
      src += 8;
    }
  }
}

template <class Decoder>
int decode_stream(tor_callback callback, void* auxdata, uint32_t bufsize, int minlen) {
  if (bufsize > kMaxBuffer) return TOR_ERROR_DATA;
  Decoder dec(callback, auxdata, bufsize, minlen);
  if (dec.status < 0) return dec.status;
  if constexpr (requires { dec.start(); }) dec.start();

  const size_t W = std::max(bufsize, kMinWindow);
  std::unique_ptr<uint8_t, big_block> window(static_cast<uint8_t*>(BigAlloc(int64_t(W + 2 * kSlack))));
  if (!window) return TOR_ERROR_MEMORY;
  DataTables tables;
  if (!tables.first) return TOR_ERROR_MEMORY;

  uint8_t* const ws = window.get() + kSlack;  // window start
  uint8_t* const we = ws + W;                 // window end
  uint8_t* out = ws;
  uint8_t* seg = ws;
  uint8_t* wl = seg + std::min<size_t>(size_t(we - seg), kSegment);  // write limit
  uint64_t total = 0;  // bytes of earlier laps
  const uint64_t length_limit = 2 * uint64_t(bufsize);
  uint64_t last_inpos = 0;

  auto report = [&](int64_t produced) {
    const uint64_t now = dec.inpos();
    int64_t record[2] = {int64_t(now - last_inpos), produced};
    last_inpos = now;
    callback("progress", record, 0, auxdata);
  };
  auto flush = [&]() -> int {
    if (dec.status < 0) return dec.status;
    tables.undiff_tables(seg, out);
    if (out > seg) {
      const int r = callback("write", seg, int(out - seg), auxdata);
      if (r < 0) return r;
    }
    report(out - seg);
    tables.diff_tables(seg, out);
    if (out >= we) {
      total += W;
      tables.shift(out, ws);
      out = ws;
    }
    seg = out;
    wl = seg + std::min<size_t>(size_t(we - seg), kSegment);
    return 0;
  };

  for (;;) {
    uint32_t dist;
    const uint32_t len = dec.decode(dist);
    if (len == 0) {
      *out++ = uint8_t(dist);
      if (out >= wl)
        if (const int r = flush()) return r;
      continue;
    }
    // Fast path: the match lies inside this lap and ends before the write
    // limit.
    if (dist - 1 < uint32_t(out - ws) && len < uint32_t(wl - out)) {
      copy_match(out, dist, len);
      out += len;
      continue;
    }
    if (len < kTorEndLength) {
      if (dist == 0 || dist > W || len > length_limit || dist > total + uint64_t(out - ws)) return TOR_ERROR_DATA;
      const uint8_t* src = out - dist;
      if (src < ws) src += W;
      for (uint32_t k = 0; k < len; ++k) {
        *out++ = *src++;
        if (src == we) src = ws;
        if (out >= wl) {
          if (const int r = flush()) return r;
        }
      }
      continue;
    }
    if (len == kTorEndLength) {
      if (dist != kTorEndLength) return TOR_ERROR_DATA;
      if (const int r = flush()) return r;
      report(0);
      return dec.status < 0 ? dec.status : 0;
    }
    if (len == kBadItem) return TOR_ERROR_DATA;
    // A table record: the next k x count output bytes form a table of k-byte
    // elements. Encoders write k = 1 to 4 only.
    const uint32_t k = len - kTorEndLength;
    if (k > 4 || dist == 0 || uint64_t(k) * dist > length_limit) return TOR_ERROR_DATA;
    if (!tables.add(int(k), out, dist)) return TOR_ERROR_MEMORY;
    if (tables.filled())
      if (const int r = flush()) return r;
  }
}

}  // namespace

template <class Decoder>
int tor_decompress0(tor_callback callback, void* auxdata, uint32_t bufsize, int minlen) {
  try {
    return decode_stream<Decoder>(callback, auxdata, bufsize, minlen);
  } catch (const tor_fatal_error& e) {
    return e.code;
  }
}

int tor_decompress_stream(int encoding, tor_callback callback, void* auxdata, uint32_t bufsize, int minlen) {
  switch (encoding) {
    case 1: return tor_decompress0<LZ77_ByteDecoder>(callback, auxdata, bufsize, minlen);
    case 2: return tor_decompress0<LZ77_BitDecoder>(callback, auxdata, bufsize, minlen);
    case 3: return tor_decompress0<LZ77_Decoder<HuffmanDecoder<832>>>(callback, auxdata, bufsize, minlen);
    case 4: return tor_decompress0<LZ77_Decoder<ArithDecoder<832>>>(callback, auxdata, bufsize, minlen);
    default: return TOR_ERROR_DATA;
  }
}
