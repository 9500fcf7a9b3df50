// LZJB decoder, checked against the end of its input and the output start.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzjb.h"

int64_t lzjb_decompress2010(const void* s_start, void* d_start, size_t s_len, size_t d_len) {
  if (d_len == 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(s_start);
  const uint8_t* const s_end = src + s_len;
  uint8_t* const d = static_cast<uint8_t*>(d_start);
  uint8_t* dst = d;
  uint8_t* const d_end = d + d_len;
  unsigned copymask = 1u << 7, copymap = 0;

  while (dst < d_end) {
    if ((copymask <<= 1) == 1u << 8) {
      if (src == s_end) return -1;
      copymap = *src++;
      copymask = 1;
      // A group of eight literals moves as one word.
      if (copymap == 0 && s_end - src >= 8 && d_end - dst >= 8) {
        mem::copy8(dst, src);
        src += 8;
        dst += 8;
        copymask = 1u << 7;
        continue;
      }
    }
    if (copymap & copymask) {
      if (s_end - src < 2) return -1;
      size_t len = (src[0] >> 2) + 3;
      const size_t offset = size_t(src[0] & 3) << 8 | src[1];
      src += 2;
      if (offset > size_t(dst - d)) return -1;
      const size_t room = size_t(d_end - dst);
      if (offset == 0) {
        // A copy onto itself leaves the output's bytes as they are.
        dst += len < room ? len : room;
      } else if (room >= len + 15) {
        mem::match_copy_wild(dst, offset, len);
        dst += len;
      } else {
        if (len > room) len = room;
        mem::match_copy_exact(dst, offset, len);
        dst += len;
      }
    } else {
      if (src == s_end) return -1;
      *dst++ = *src++;
    }
  }
  return int64_t(dst - d);
}
