// BriefLZ depacker that checks every read against the input, every write
// against the output, and every offset against the bytes already written.
#include "brieflz.h"
#include "common/mem.h"

namespace {

// Tag words and whole bytes share one input cursor, and a word is loaded only when its first bit
// is needed, matching the packer's order. A failed read sets bad, which is never cleared, and
// yields 0, so callers test bad before using a value.
struct checked_reader {
  const uint8_t* in;
  const uint8_t* in_end;
  uint32_t tag = 0;
  int bits_left = 0;
  bool bad = false;

  uint32_t bit() {
    if (!bits_left) {
      if (in_end - in < 2) {
        bad = true;
        return 0;
      }
      tag = mem::load_le16(in);
      in += 2;
      bits_left = 16;
    }
    --bits_left;
    return (tag >> bits_left) & 1;
  }

  // Digits and continuation bits alternate: 0,1,1,0 gives v = 2, then 5, and stops.
  uint32_t gamma() {
    uint32_t v = 1;
    do {
      // Another doubling would lose the top bit.
      if (v & 0x80000000u) {
        bad = true;
        return 0;
      }
      v = 2 * v + bit();
    } while (bit() && !bad);
    return v;
  }

  uint32_t byte() {
    if (in == in_end) {
      bad = true;
      return 0;
    }
    return *in++;
  }
};

}  // namespace

uint32_t blz_depack_safe(const void* src, uint32_t src_size, void* dst, uint32_t depacked_size) {
  if (depacked_size == 0) return 0;
  if (src_size == 0) return BLZ_ERROR;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint8_t* const start = out;
  uint8_t* const end = out + depacked_size;
  checked_reader br{in + 1, in + src_size};
  *out++ = in[0];
  while (out < end) {
    uint32_t is_match = br.bit();
    if (br.bad) return BLZ_ERROR;
    if (!is_match) {
      uint32_t b = br.byte();
      if (br.bad) return BLZ_ERROR;
      *out++ = uint8_t(b);
      continue;
    }
    uint32_t len = br.gamma() + 2;
    if (br.bad || len < 2) return BLZ_ERROR;  // len < 2: the gamma value wrapped
    uint32_t high = br.gamma() - 2;
    // The bound keeps off within 32 bits: 0x00FFFFFF with a low byte of 255 would wrap to 0.
    if (br.bad || high > 0x00FFFFFEu) return BLZ_ERROR;
    uint32_t low = br.byte();
    if (br.bad) return BLZ_ERROR;
    uint32_t off = (high << 8) + low + 1;
    // An offset shorter than len is valid; the copy then repeats its own output.
    if (off > size_t(out - start) || len > size_t(end - out)) return BLZ_ERROR;
    mem::match_copy_exact(out, off, len);
    out += len;
  }
  return depacked_size;
}
