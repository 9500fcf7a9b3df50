// shrinker decoder, checked against both ends of the input and the output.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "shrinker.h"
#include "shrinker_format.h"

namespace {

// Adds an extension to `count`; false when the input ends inside it.
inline bool read_extension(const uint8_t*& ip, const uint8_t* in_end, size_t& count) {
  unsigned b;
  do {
    if (ip == in_end) return false;
    b = *ip++;
    count += b;
  } while (b == 255);
  return true;
}

}  // namespace

int shrinker_decompress(const void* in_, int in_size, void* out_, int out_size) {
  using namespace shrinker;
  if (in_size < 0 || out_size < 0) return -1;
  const uint8_t* ip = static_cast<const uint8_t*>(in_);
  const uint8_t* const in_end = ip + in_size;
  uint8_t* const out = static_cast<uint8_t*>(out_);
  uint8_t* op = out;
  uint8_t* const out_end = out + out_size;

  // The fast loop runs while 16 input and 48 output bytes remain (ip below
  // fast_in, op below fast_out).
  const uint8_t* const fast_in = in_size > 15 ? in_end - 15 : ip;
  uint8_t* const fast_out = out_size > 47 ? out_end - 47 : out;
  for (;;) {
    // A sequence without extensions (at most 6 literals, a match of at most
    // 18 bytes) moves in whole words.
    while (ip < fast_in && op < fast_out) {
      const unsigned token = *ip;
      const size_t lits = token >> 5, code = token & 15;
      if (__builtin_expect(lits == kLiteralField || code == kMatchField, 0)) {
        // Extensions: decoded here too while the whole sequence, plus the
        // slack of the wide copies, fits in both buffers.
        const uint8_t* p = ip + 1;
        size_t n = lits, m = code + kMinMatch;
        if (n == kLiteralField && !read_extension(p, in_end, n)) return -1;
        if (m == kMatchField + kMinMatch && !read_extension(p, in_end, m)) return -1;
        const size_t wide = (token & kLongOffset) >> 4;
        if (size_t(in_end - p) < 2 + n + 16 || size_t(out_end - op) < n + m + 32) break;
        const size_t o = mem::load_le16(p) & (0xFF | (token & kLongOffset) * 0xFF0);
        p += 1 + wide;
        mem::wild_copy16(op, p, n);
        op += n;
        ip = p + n;
        if (o == kEndOffset) return int(op - out);
        const size_t dist = o + 1;
        if (dist > size_t(op - out)) return -1;
        mem::match_copy_wild(op, dist, m);
        op += m;
        continue;
      }
      // The offset without a branch: the high byte is masked off unless bit
      // 4 is set (0x10 x 0xFF0 = 0xFF00); only a 2-byte offset can be the
      // end marker.
      const size_t o = mem::load_le16(ip + 1) & (0xFF | (token & kLongOffset) * 0xFF0);
      ip += 2 + ((token & kLongOffset) >> 4);
      mem::copy8(op, ip);
      op += lits;
      ip += lits;
      if (o == kEndOffset) return int(op - out);
      const size_t dist = o + 1;
      if (dist > size_t(op - out)) return -1;
      if (dist >= 8) {
        mem::copy8(op, op - dist);
        mem::copy8(op + 8, op + 8 - dist);
        mem::copy8(op + 16, op + 16 - dist);
      } else {
        mem::match_copy_wild(op, dist, code + kMinMatch);
      }
      op += code + kMinMatch;
    }

    if (ip == in_end) return -1;
    const unsigned token = *ip++;
    size_t lits = token >> 5;
    if (lits == kLiteralField && !read_extension(ip, in_end, lits)) return -1;
    size_t m = (token & 15) + kMinMatch;
    if (m == kMatchField + kMinMatch && !read_extension(ip, in_end, m)) return -1;
    size_t o;
    if (token & kLongOffset) {
      if (in_end - ip < 2) return -1;
      o = mem::load_le16(ip);
      ip += 2;
    } else {
      if (ip == in_end) return -1;
      o = *ip++;
    }

    if (lits > size_t(out_end - op) || lits > size_t(in_end - ip)) return -1;
    if (lits <= 16 && out_end - op >= 16 && in_end - ip >= 16)
      mem::copy16(op, ip);
    else
      std::memcpy(op, ip, lits);
    op += lits;
    ip += lits;
    if ((token & kLongOffset) && o == kEndOffset) return int(op - out);

    const size_t dist = o + 1;
    if (dist > size_t(op - out) || m > size_t(out_end - op)) return -1;
    mem::match_copy(op, dist, m, size_t(out_end - op));
    op += m;
  }
}
