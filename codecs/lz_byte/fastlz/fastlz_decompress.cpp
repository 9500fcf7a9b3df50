// FastLZ decoder, one source for both layouts. Every control, extension,
// distance and literal byte is checked against the end of the input, and every
// copy against the output's capacity and start.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "fastlz.h"
#include "fastlz_format.h"

namespace {

// Needs at least one input byte, which fastlz_decompress_layout checks. Returns the decoded size,
// or 0 on bad input, when out may already hold part of the data.
template <int Level>
int decode(const uint8_t* ip, const uint8_t* in_end, uint8_t* out, uint8_t* out_end) {
  uint8_t* op = out;
  size_t ctrl = *ip++ & 31;
  for (;;) {
    if (ctrl < 32) {
      const size_t run = ctrl + 1;
      // Comparing with the remaining sizes avoids forming pointers past either buffer.
      if (run > size_t(out_end - op) || run > size_t(in_end - ip)) return 0;
      mem::copy_short(op, ip, run, size_t(out_end - op), size_t(in_end - ip));
      op += run;
      ip += run;
    } else {
      size_t len = ctrl >> 5;
      if (len == 7) {
        if (Level == 1) {
          if (ip == in_end) return 0;
          len += *ip++;
        } else {
          unsigned b;
          // A byte of 255 means another follows, so a field of 262 arrives as 7, 255, 0 and gives
          // 264 bytes.
          do {
            if (ip == in_end) return 0;
            b = *ip++;
            len += b;
          } while (b == 255);
        }
      }
      if (ip == in_end) return 0;
      const size_t high = ctrl & 31, low = *ip++;
      size_t distance = (high << 8 | low) + 1;
      // As a near distance this pair would mean 8,192; at level 2 it is an escape, and 8,192 is
      // sent as the far value 0.
      if (Level == 2 && high == 31 && low == 255) {
        if (in_end - ip < 2) return 0;
        distance = fastlz::kNearLimit + 1 + mem::load_be16(ip);
        ip += 2;
      }
      len += 2;
      // distance is at least 1 by construction, so only its upper bound needs a test.
      if (len > size_t(out_end - op) || distance > size_t(op - out)) return 0;
      mem::match_copy(op, distance, len, size_t(out_end - op));
      op += len;
    }
    if (ip == in_end) return int(op - out);
    ctrl = *ip++;
  }
}

}  // namespace

int fastlz_decompress_layout(int level, const void* input, int length, void* output, int maxout) {
  if (length <= 0 || maxout < 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  if (level == 1) return decode<1>(in, in + length, out, out + maxout);
  if (level == 2) return decode<2>(in, in + length, out, out + maxout);
  return 0;
}

int fastlz_decompress(const void* input, int length, void* output, int maxout) {
  if (length <= 0) return 0;
  // A first byte of 37 gives 37 >> 5 = 1, so level 2; from 64 up the level is 3 or more and gets
  // rejected.
  const int level = (*static_cast<const uint8_t*>(input) >> 5) + 1;
  return fastlz_decompress_layout(level, input, length, output, maxout);
}
