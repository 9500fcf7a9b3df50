// What every BriefLZ packer level shares: the tag-word bit writer, the gamma
// coder, the position hash and the match measure.
#pragma once

#include <cstdint>

#include "common/mem.h"

namespace blz {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// Tag bits travel in 16-bit little-endian words used from the top bit down.
// A new word is reserved at the output cursor only when the next bit is
// needed, so a word may fall between a match's gamma codes and its offset byte.
struct bit_writer {
  uint8_t* out;      // next byte of the stream
  uint8_t* tag_out;  // where the current tag word goes
  uint32_t tag;      // bits shifted in from the right
  int bits_left;     // free bits in the current tag word

  // Starts a stream whose first byte is already at dst[0].
  explicit bit_writer(uint8_t* dst) : out(dst + 3), tag_out(dst + 1), tag(0), bits_left(16) {}

  void put_bits(uint32_t bits, int n) {  // n <= 24, most significant first
    while (n > bits_left) {
      int take = bits_left;
      n -= take;
      tag = (tag << take) | (bits >> n);
      bits &= (1u << n) - 1;
      mem::store_le16(tag_out, uint16_t(tag));
      tag_out = out;
      out += 2;
      bits_left = 16;
    }
    tag = (tag << n) | bits;
    bits_left -= n;
  }
  void put_bit(uint32_t bit) { put_bits(bit, 1); }
  void put_byte(uint8_t b) { *out++ = b; }

  // Gamma code of v >= 2: the digits below the leading 1, each followed by a
  // continuation bit (1 when more digits follow).
  void put_gamma(uint32_t v) {
    int k = int(mem::bsr32(v));  // digits below the leading 1; the code has 2k bits
    uint64_t code = 0;
    for (int i = k - 1; i >= 0; --i) code = (code << 2) | (((v >> i) & 1u) << 1) | (i > 0 ? 1u : 0u);
    int n = 2 * k;
    while (n > 24) {
      n -= 24;
      put_bits(uint32_t(code >> n) & 0xFFFFFFu, 24);
    }
    put_bits(uint32_t(code) & ((1u << n) - 1), n);
  }

  void put_literal(uint8_t b) {
    put_bit(0);
    put_byte(b);
  }
  // A match of len >= 2 bytes whose offset value (distance - 1) is offs.
  void put_match(uint32_t len, uint32_t offs) {
    put_bit(1);
    put_gamma(len - 2);
    put_gamma((offs >> 8) + 2);
    put_byte(uint8_t(offs));
  }

  // End bit, pad the last tag word with zeros, store it; returns the size.
  uint32_t finish(const uint8_t* dst) {
    put_bit(1);
    mem::store_le16(tag_out, uint16_t(tag << bits_left));
    return uint32_t(out - dst);
  }
};

inline uint32_t hash4(const uint8_t* p, int bits) { return (mem::load32(p) * 0x9E3779B1u) >> (32 - bits); }

// Equal bytes at a and b, at most limit.
inline uint32_t match_len(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  return uint32_t(mem::common_prefix(b, a, b + limit));
}

// Length in bits of the gamma code of v >= 2.
inline uint32_t gamma_bits(uint32_t v) { return 2 * mem::bsr32(v); }

// The backward optimal parse of levels 5 to 10; left_extension is off at level 10.
uint32_t pack_optimal(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t* workmem, uint32_t max_depth,
                      uint32_t accept_len, bool left_extension);

}  // namespace blz
