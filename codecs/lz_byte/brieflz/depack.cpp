// BriefLZ depacker for streams the packer made: no checks, gamma codes of up
// to 8 bits decoded with one table look-up, long matches copied in 16-byte blocks.
#include <array>

#include "brieflz.h"
#include "common/mem.h"

namespace {

// For each 8-bit window of pending tag bits: the gamma value whose whole code
// lies in it and the code's length in bits, or length 0.
struct gamma_entry {
  uint8_t value;
  uint8_t bits;
};

constexpr std::array<gamma_entry, 256> make_gamma_table() {
  std::array<gamma_entry, 256> t{};
  for (unsigned w = 0; w < 256; ++w) {
    unsigned v = 1, used = 0;
    while (used + 2 <= 8) {
      v = 2 * v + ((w >> (7 - used)) & 1);
      bool more = (w >> (6 - used)) & 1;
      used += 2;
      if (!more) {
        t[w] = {uint8_t(v), uint8_t(used)};
        break;
      }
    }
  }
  return t;
}

constexpr std::array<gamma_entry, 256> kGamma = make_gamma_table();

struct bit_reader {
  const uint8_t* in;
  uint32_t tag = 0;  // pending bits at the top of the word
  int bits_left = 0;

  uint32_t bit() {
    if (!bits_left) {
      tag = uint32_t(mem::load_le16(in)) << 16;
      in += 2;
      bits_left = 16;
    }
    uint32_t b = tag >> 31;
    tag <<= 1;
    --bits_left;
    return b;
  }

  uint32_t gamma() {
    if (bits_left >= 8) {
      gamma_entry e = kGamma[tag >> 24];
      if (e.bits) {
        tag <<= e.bits;
        bits_left -= e.bits;
        return e.value;
      }
    }
    uint32_t v = 1;
    do v = 2 * v + bit();
    while (bit());
    return v;
  }
};

}  // namespace

uint32_t blz_depack(const void* src, void* dst, uint32_t depacked_size) {
  if (depacked_size == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint8_t* const start = out;
  uint8_t* const end = out + depacked_size;
  *out++ = *in++;
  bit_reader br{in};
  while (out < end) {
    if (!br.bit()) {
      *out++ = *br.in++;
      continue;
    }
    uint32_t len = br.gamma() + 2;
    uint32_t off = ((br.gamma() - 2) << 8) + *br.in++ + 1;
    const uint8_t* from = out - off;
    if (off >= 16 && size_t(end - out) >= size_t(len) + 15) {
      mem::wild_copy16(out, from, len);
      out += len;
    } else {
      mem::match_copy_exact(out, off, len);
      out += len;
    }
  }
  return uint32_t(out - start);
}
