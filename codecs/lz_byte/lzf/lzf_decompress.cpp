// LZF decoder. Every token is checked against both ends: the output (E2BIG)
// and the input (EINVAL, like a reference before the output start).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzf.h"

namespace {

inline unsigned fail(int error) {
  errno = error;
  return 0;
}

}  // namespace

// An empty input also returns 0 but leaves errno alone, so a caller that tells the cases apart
// must clear errno first.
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
      // Output is tested first, so a run too long for both buffers reports E2BIG.
      if (n > size_t(out_end - op)) return fail(E2BIG);
      if (n > size_t(in_end - ip)) return fail(EINVAL);
      mem::copy_short(op, ip, n, size_t(out_end - op), size_t(in_end - ip));
      op += n;
      ip += n;
      continue;
    }

    size_t len = c >> 5;
    // The longest reference has 7 + 255 + 2 = 264 bytes.
    if (len == 7) {
      if (ip == in_end) return fail(EINVAL);
      len += *ip++;
    }
    if (ip == in_end) return fail(EINVAL);
    const size_t dist = ((c & 31) << 8) + *ip++ + 1;
    len += 2;
    if (len > size_t(out_end - op)) return fail(E2BIG);
    if (dist > size_t(op - out)) return fail(EINVAL);
    // dist may be smaller than len; with dist 1 the last byte written is repeated len times.
    mem::match_copy(op, dist, len, size_t(out_end - op));
    op += len;
  }
  return unsigned(op - out);
}
