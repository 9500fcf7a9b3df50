// crush compressor and decoders.
#include "crush.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/mem.h"
#include "platform/memory.h"

namespace crush {

// The bit I/O state of the current call. The coders keep it in registers
// while they run and leave it here, cleared, when they return.
uint32_t bit_buf;
uint32_t bit_count;
unsigned char* g_outbuf;
uint32_t g_outbuf_pos;
const unsigned char* g_inbuf;
uint32_t g_inbuf_pos;

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr int kWindowBits = 21;
constexpr int kWindowSize = 1 << kWindowBits;
constexpr int kWindowMask = kWindowSize - 1;
constexpr int kHash3Bits = 21;
constexpr int kHash4Bits = 24;
constexpr uint32_t kHash3Mask = (1u << kHash3Bits) - 1;
constexpr uint32_t kHash4Mask = (1u << kHash4Bits) - 1;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 566;
// A 3-byte match farther back than this costs more than its literals.
constexpr int kTooFar = 1 << 16;
constexpr int kMaxChain[3] = {4, 256, 4096};

// Bits leave from the bottom in 4-byte stores, each holding only finished
// stream bytes, so nothing is written past the stream's last byte.
struct bit_writer {
  uint64_t buf = 0;
  unsigned count = 0;
  unsigned char* out;

  explicit bit_writer(unsigned char* o) : out(o) {}
  // n <= 32 bits; at most 31 are pending before.
  void put(uint32_t x, unsigned n) {
    buf |= uint64_t(x) << count;
    count += n;
    if (count >= 32) {
      mem::store_le32(out, uint32_t(buf));
      out += 4;
      buf >>= 32;
      count -= 32;
    }
  }
  void flush() {
    while (count > 0) {
      *out++ = uint8_t(buf);
      buf >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
    buf = 0;
  }
};

void put_literal(bit_writer& w, unsigned char c) { w.put(uint32_t(c) << 1, 9); }

// Flag bit, length code, then distance code.
void put_match(bit_writer& w, int len, int dist) {
  uint32_t code;
  unsigned n;
  if (len < 7) {
    code = 1u | uint32_t(len - 3) << 1, n = 3;
  } else if (len < 11) {
    code = 2u | uint32_t(len - 7) << 2, n = 4;
  } else if (len < 15) {
    code = 4u | uint32_t(len - 11) << 3, n = 5;
  } else if (len < 23) {
    code = 8u | uint32_t(len - 15) << 4, n = 7;
  } else if (len < 55) {
    code = 16u | uint32_t(len - 23) << 5, n = 10;
  } else {
    code = uint32_t(len - 55) << 5, n = 14;
  }
  w.put(1u | code << 1, n + 1);
  const uint32_t o = uint32_t(dist - 1);
  if (o < 64) {
    w.put(o << 4, 10);
  } else {
    const unsigned cls = mem::bsr32(o) - 5;
    w.put(cls | (o - (1u << (cls + 5))) << 4, 4 + cls + 5);
  }
}

// The byte at i, or 0 past the end: hashes of the last positions count
// missing bytes as zero.
inline uint32_t byte_or_0(const unsigned char* in, int n, int i) { return i < n ? in[i] : 0; }

// Right shifts by 3 that a candidate's distance term takes to come down to
// the best distance: its cost in the comparison with the best length.
inline int distance_cost(uint32_t d, uint32_t best_dist) {
  int k = 0;
  for (; d > best_dist; d >>= 3) ++k;
  return k;
}

}  // namespace

int compress(int level, unsigned char* buf, int size, unsigned char* outbuf) {
  // head: the newest position of each 3-byte hash, then the head of each
  // 4-byte hash chain; prev: the chain links by position modulo the window.
  // Both are read at random: in 2 MiB pages most reads miss the cache but
  // not the TLB. The advice comes before the first touch.
  alignas(kHugePage) static int32_t head[(1 << kHash3Bits) + (1 << kHash4Bits)];
  alignas(kHugePage) static int32_t prev[kWindowSize];
  static const bool advised = (platform::advise_huge_pages(head, sizeof head),
                               platform::advise_huge_pages(prev, sizeof prev), true);
  (void)advised;
  int32_t* const head4 = head + (1 << kHash3Bits);

  bit_buf = bit_count = 0;
  g_outbuf = outbuf;
  g_outbuf_pos = 0;
  if (size <= 0 || level < 0 || level > 2) return 0;
  const int max_chain = kMaxChain[level];
  const unsigned char* const in = buf;
  const int n = size;

  std::memset(head, 0xFF, sizeof head);  // every entry -1
  bit_writer w(outbuf);

  uint32_t h3 = (byte_or_0(in, n, 0) << 14 | byte_or_0(in, n, 1) << 7 | byte_or_0(in, n, 2)) & kHash3Mask;
  uint32_t h4 = (byte_or_0(in, n, 0) << 18 | byte_or_0(in, n, 1) << 12 | byte_or_0(in, n, 2) << 6 |
                 byte_or_0(in, n, 3)) &
                kHash4Mask;

  int p = 0;
  while (p < n) {
    const int t = n - p < kMaxMatch ? n - p : kMaxMatch;
    const int wstart = p > kWindowSize ? p - kWindowSize : 0;
    const unsigned char* const ip = in + p;
    // The tables are far larger than the caches: ask early for the entries
    // that the position four ahead will read.
    if (p + 8 <= n) {
      const uint32_t a0 = ip[4], a1 = ip[5], a2 = ip[6], a3 = ip[7];
      __builtin_prefetch(&head[(a0 << 14 | a1 << 7 | a2) & kHash3Mask]);
      __builtin_prefetch(&head4[(a0 << 18 | a1 << 12 | a2 << 6 | a3) & kHash4Mask]);
    }
    int len = kMinMatch - 1;
    uint32_t dist = kWindowSize;

    int c = head[h3];
    if (c >= wstart && in[c] == ip[0]) {
      const int l = int(mem::common_prefix(ip, in + c, ip + t));
      if (l >= kMinMatch) {
        len = l;
        dist = uint32_t(p - c);
      }
    }
    // A length of t cannot be beaten (the 566 case writes the match at once).
    if (len < t) {
      c = head4[h4];
      for (int chain = max_chain; chain > 0 && c >= wstart; --chain, c = prev[c & kWindowMask]) {
        if (in[c + len] != ip[len] || in[c] != ip[0]) continue;
        const int l = int(mem::common_prefix(ip, in + c, ip + t));
        if (l > len + distance_cost(uint32_t(p - c) >> 4, dist)) {
          len = l;
          dist = uint32_t(p - c);
        }
        if (l == t) break;
      }
    }
    if (len == kMinMatch && dist > uint32_t(kTooFar)) len = kMinMatch - 1;

    // Lazy check: a clearly longer match at p + 1 makes p a literal. Bytes
    // past the input count as absent: a candidate needs the byte at
    // p + 1 + len, and lengths stop at the input's end.
    if (level == 2 && len >= kMinMatch && len < t && p + 1 + len < n) {
      const int t2 = len + 4 < t ? len + 4 : t;
      const int room = n - p - 1;
      const int t2_in = t2 < room ? t2 : room;
      const unsigned char* const ip1 = ip + 1;
      c = head4[((h4 << 6) + byte_or_0(in, n, p + 4)) & kHash4Mask];
      for (int chain = max_chain; chain > 0 && c >= wstart; --chain, c = prev[c & kWindowMask]) {
        if (in[c + len] != ip1[len] || in[c] != ip1[0]) continue;
        const int l = int(mem::common_prefix(ip1, in + c, ip1 + t2_in));
        if (l > len + distance_cost(uint32_t(p + 1 - c), dist)) {
          len = kMinMatch - 1;
          break;
        }
        if (l == t2) break;
      }
    }

    int step;
    if (len < kMinMatch) {
      put_literal(w, ip[0]);
      step = 1;
    } else {
      put_match(w, len, int(dist));
      step = len;
    }

    // Enter every covered position and roll the hashes forward.
    const int end = p + step;
    if (end + 4 <= n) {
      for (; p < end; ++p) {
        head[h3] = p;
        prev[p & kWindowMask] = head4[h4];
        head4[h4] = p;
        h3 = ((h3 << 7) + in[p + 3]) & kHash3Mask;
        h4 = ((h4 << 6) + in[p + 4]) & kHash4Mask;
      }
    } else {
      for (; p < end; ++p) {
        head[h3] = p;
        prev[p & kWindowMask] = head4[h4];
        head4[h4] = p;
        h3 = ((h3 << 7) + byte_or_0(in, n, p + 3)) & kHash3Mask;
        h4 = ((h4 << 6) + byte_or_0(in, n, p + 4)) & kHash4Mask;
      }
    }
  }

  w.flush();
  g_outbuf_pos = uint32_t(w.out - outbuf);
  return int(g_outbuf_pos);
}

namespace {

// Bounded: the input ends at `end`; bits past it read as zeros, and an item
// that used any of them is corrupt. Unbounded: bytes are taken one at a time
// as the fields need them, never more.
template <bool Bounded>
struct bit_reader {
  uint64_t buf = 0;
  int count = 0;
  const unsigned char* ip;
  const unsigned char* end;

  // Bounded form: tops the buffer up to 56 bits or more while input lasts.
  void refill() {
    if (end - ip >= 8) {
      buf |= mem::load_le64(ip) << count;
      ip += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && ip < end) {
        buf |= uint64_t(*ip++) << count;
        count += 8;
      }
    }
  }
  // Unbounded form: makes n bits available.
  void need(int n) {
    if constexpr (!Bounded)
      while (count < n) {
        buf |= uint64_t(*ip++) << count;
        count += 8;
      }
  }
  uint32_t get(int n) {
    need(n);
    const uint32_t v = uint32_t(buf) & ((1u << n) - 1);
    buf >>= n;
    count -= n;
    return v;
  }
};

template <bool Bounded>
int decode(const unsigned char* in, size_t insize, unsigned char* out, int outsize) {
  bit_buf = bit_count = 0;
  g_inbuf = in;
  g_inbuf_pos = 0;
  if (outsize < 1) {
    std::fprintf(stderr, "File corrupted: size=%d\n", outsize);
    return 0;
  }
  bit_reader<Bounded> r;
  r.ip = in;
  r.end = Bounded ? in + insize : nullptr;
  int p = 0;
  while (p < outsize) {
    // One refill covers an item: at most 1 + 14 + 24 bits.
    if constexpr (Bounded) r.refill();
    if (r.get(1) == 0) {
      const unsigned char c = uint8_t(r.get(8));
      if (Bounded && r.count < 0) break;
      out[p++] = c;
      continue;
    }
    int len;
    if constexpr (Bounded) {
      const unsigned zeros = mem::ctz32(uint32_t(r.buf) | 32u);  // 5: the all-zero prefix
      static constexpr uint8_t kFieldBits[6] = {2, 2, 2, 3, 5, 9};
      static constexpr uint8_t kBase[6] = {3, 7, 11, 15, 23, 55};
      r.get(zeros == 5 ? 5 : int(zeros) + 1);
      len = kBase[zeros] + int(r.get(kFieldBits[zeros]));
    } else {
      int zeros = 0;
      while (zeros < 5 && r.get(1) == 0) ++zeros;
      static constexpr uint8_t kFieldBits[6] = {2, 2, 2, 3, 5, 9};
      static constexpr uint8_t kBase[6] = {3, 7, 11, 15, 23, 55};
      len = kBase[zeros] + int(r.get(kFieldBits[zeros]));
    }
    const uint32_t cls = r.get(4);
    const uint32_t o = cls == 0 ? r.get(6) : (1u << (cls + 5)) + r.get(int(cls) + 5);
    if (Bounded && r.count < 0) break;
    const int src = p - int(o) - 1;
    if (src < 0) {
      std::fprintf(stderr, "File corrupted: s=%d p=%d outsize=%d\n", src, p, outsize);
      return 0;
    }
    if (len > outsize - p) {
      std::fprintf(stderr, "File corrupted: match of %d at p=%d passes outsize=%d\n", len, p, outsize);
      return 0;
    }
    mem::match_copy(out + p, size_t(o) + 1, size_t(len), size_t(outsize - p));
    p += len;
  }
  g_inbuf_pos = uint32_t(r.ip - in);
  if (p < outsize) {
    std::fprintf(stderr, "File corrupted: stream ends at p=%d outsize=%d\n", p, outsize);
    return 0;
  }
  return p;
}

}  // namespace

int decompress(unsigned char* buf, unsigned char* outbuf, int outsize) {
  return decode<false>(buf, 0, outbuf, outsize);
}

int decompress_bounded(const unsigned char* buf, size_t size, unsigned char* outbuf, int outsize) {
  return decode<true>(buf, size, outbuf, outsize);
}

}  // namespace crush
