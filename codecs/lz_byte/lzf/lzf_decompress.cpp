// LZF decoder. Every token is checked against both ends: the output (E2BIG)
// and the input (EINVAL, like a reference before the output start).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzf.h"

unsigned lzf_decompress(const void* in_, unsigned in_len, void* out_, unsigned out_len) {
  const uint8_t* ip = static_cast<const uint8_t*>(in_);
  const uint8_t* const in_end = ip + in_len;
  uint8_t* const out = static_cast<uint8_t*>(out_);
  uint8_t* op = out;
  uint8_t* const out_end = out + out_len;

  while (ip < in_end) {
    size_t c = *ip++;
    if (c < 32) {
      const size_t n = c + 1;
      if (n > size_t(out_end - op)) {
        errno = E2BIG;
        return 0;
      }
      if (n > size_t(in_end - ip)) {
        errno = EINVAL;
        return 0;
      }
      if (out_end - op >= 32 && in_end - ip >= 32)
        mem::copy32(op, ip);
      else
        std::memcpy(op, ip, n);
      op += n;
      ip += n;
      continue;
    }

    size_t len = c >> 5;
    if (len == 7) {
      if (ip == in_end) {
        errno = EINVAL;
        return 0;
      }
      len += *ip++;
    }
    if (ip == in_end) {
      errno = EINVAL;
      return 0;
    }
    const size_t dist = ((c & 31) << 8) + *ip++ + 1;
    len += 2;
    if (len > size_t(out_end - op)) {
      errno = E2BIG;
      return 0;
    }
    if (dist > size_t(op - out)) {
      errno = EINVAL;
      return 0;
    }
    if (size_t(out_end - op) >= len + 15)
      mem::match_copy_wild(op, dist, len);
    else
      mem::match_copy_exact(op, dist, len);
    op += len;
  }
  return unsigned(op - out);
}
