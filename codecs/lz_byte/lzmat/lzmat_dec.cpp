// LZMAT decoder with every read checked against the input and every write
// against the capacity.
#include <cstring>

#include "lzmat.h"
#include "lzmat_nibbles.h"

namespace {

struct nibble_reader {
  const uint8_t* in;
  uint64_t pos;   // nibble position
  uint64_t end;   // nibbles in the input

  uint64_t available() const { return end - pos; }
  uint32_t take(int k) {  // k <= available()
    uint32_t v = 0;
    for (int i = 0; i < k; ++i, ++pos) v |= uint32_t((in[pos >> 1] >> ((pos & 1) * 4)) & 15) << (4 * i);
    return v;
  }
  uint32_t peek() const { return (in[pos >> 1] >> ((pos & 1) * 4)) & 15; }
  // Items continue while a whole byte is left beyond the current half byte.
  bool lasts() const { return (pos >> 1) + (pos & 1) < (end >> 1); }
};

}  // namespace

int lzmat_decode(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len) {
  const uint32_t cap = *out_len;
  *out_len = 0;
  if (in_len == 0 || cap == 0) return LZMAT_STATUS_OK;
  out[0] = in[0];
  uint32_t i = 1;
  nibble_reader r{in, 2, uint64_t(in_len) * 2};
  while (r.lasts() && i < cap) {
    if (r.available() < 2) break;
    const uint32_t flag = r.take(2);
    for (int k = 0; k < 8 && r.lasts() && i < cap; ++k) {
      if (!(flag & (0x80u >> k))) {
        out[i++] = uint8_t(r.take(2));
        continue;
      }
      // Offset code: its class and width depend on the output so far.
      int nibbles;
      const uint32_t first = r.peek();
      if (i < lzmat::kClassSwitch) nibbles = (first & 1) ? 3 : 2;
      else nibbles = 2 + int(first & 3);
      if (r.available() < uint64_t(nibbles)) {
        *out_len = i;
        return LZMAT_STATUS_OFFSET_CUT;
      }
      const uint32_t code = r.take(nibbles);
      uint32_t distance;
      if (i < lzmat::kClassSwitch) {
        distance = (code & 1) ? ((code >> 1) & 0x7FF) + 129 : ((code >> 1) & 0x7F) + 1;
      } else {
        static constexpr uint32_t kBase[4] = {1, 65, 1089, 17473};
        static constexpr uint32_t kMask[4] = {0x3F, 0x3FF, 0x3FFF, 0x3FFFF};
        distance = ((code >> 2) & kMask[code & 3]) + kBase[code & 3];
      }
      // Length code.
      if (r.available() < 1) {
        *out_len = i;
        return LZMAT_STATUS_LENGTH_BYTE_CUT;
      }
      uint32_t len = r.take(1);
      if (len < 15) {
        len += 3;
      } else {
        if (r.available() < 2) {
          *out_len = i;
          return LZMAT_STATUS_LENGTH_BYTE_CUT;
        }
        len = r.take(2);
        if (len < 255) {
          len += 18;
        } else {
          if (r.available() < 4) {
            *out_len = i;
            return LZMAT_STATUS_LENGTH_WORD_CUT;
          }
          len = r.take(4);
          if (len == lzmat::kRawEscape) {
            // Raw block: 8 x P bytes after the next byte boundary; P comes from
            // the offset code and the flag bits after the escape's own bit.
            const uint32_t p = (((code >> 2) & 0x3F) << 7) + (flag & 0x7F) + 4;
            r.pos += r.pos & 1;
            const uint32_t bytes = 8 * p;
            if (uint64_t(i) + bytes > cap) {
              *out_len = i;
              return LZMAT_STATUS_RAW_TOO_LONG;
            }
            if (r.available() < uint64_t(bytes) * 2) {
              *out_len = i;
              return LZMAT_STATUS_RAW_CUT;
            }
            std::memcpy(out + i, in + (r.pos >> 1), bytes);
            r.pos += uint64_t(bytes) * 2;
            i += bytes;
            break;  // a new group starts byte-aligned
          }
          len += 273;
        }
      }
      if (distance > i) {
        *out_len = i;
        return LZMAT_STATUS_DISTANCE;
      }
      if (len > cap - i) {
        *out_len = i;
        return LZMAT_STATUS_MATCH_TOO_LONG;
      }
      uint8_t* op = out + i;
      const uint8_t* from = op - distance;
      if (distance >= 8) {
        uint32_t k2 = 0;
        for (; k2 + 8 <= len; k2 += 8) std::memcpy(op + k2, from + k2, 8);
        for (; k2 < len; ++k2) op[k2] = from[k2];
      } else {
        for (uint32_t k2 = 0; k2 < len; ++k2) op[k2] = from[k2];
      }
      i += len;
    }
  }
  *out_len = i;
  return LZMAT_STATUS_OK;
}
