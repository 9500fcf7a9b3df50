// The container all LZRW variants share, and the hashes they use.
//
//   byte 0     flag: 1 = stored, anything else = compressed
//   bytes 1-3  reserved (0)
//   then       the input unchanged (stored), or groups: a 16-bit control
//              word (low byte first, bit 0 = first item) and up to 16 items,
//              1 = copy (2 bytes), 0 = literal (1 byte)
//
// A variant supplies its coder to the frame:
//   uint32_t item(const uint8_t* p, uint8_t* out, bool& copy)  codes the item
//       at p (at least `zone_literal` bytes remain); writes 1 or 2 bytes at
//       out and returns how many input bytes it covers
//   void literal_tail(const uint8_t* p)                           a literal
//       coded without a look-up near the end
// and its decoder:
//   void literal(uint8_t* op)                after the literal at op is written
//   uint32_t copy(uint8_t b0, uint8_t b1, uint8_t* op)   copies one item, returns its length
#pragma once

#include <cstdint>
#include <cstring>

#include "lzrw.h"

namespace lzrw {

constexpr uint32_t kFlagCompress = 0;
constexpr uint32_t kFlagCopy = 1;
constexpr uint32_t kGroup = 16;

// The 18-byte text every variant that names sources by table starts its table with.
inline const uint8_t* start_string() { return reinterpret_cast<const uint8_t*>("123456789012345678"); }

inline uint32_t hash_value(const uint8_t* p) { return (uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 4) ^ p[2]; }
// One of 4,096 slots.
inline uint32_t hash_slot(const uint8_t* p) { return ((hash_value(p) * 40543u) >> 4) & 0xFFF; }
// The first slot of one of 512 sets of 8.
inline uint32_t hash_set(const uint8_t* p) { return ((hash_value(p) * 40543u) >> 1) & 0xFF8; }

// Equal leading bytes of a and b, at most limit.
inline uint32_t equal_bytes(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

inline void store_stored(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  dst[0] = kFlagCopy;
  dst[1] = dst[2] = dst[3] = 0;
  fast_copy(src, dst + 4, src_len);
  *dst_len = src_len + 4;
}

// zone_batch: with at least this many bytes left, items go 16 at a time;
// zone_literal: with fewer, every item is a literal without a look-up;
// unused_bits_one: the last group's unused control bits are 1.
template <class Coder>
void compress_frame(Coder& coder, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len,
                    uint32_t zone_batch, uint32_t zone_literal, bool unused_bits_one) {
  const uint8_t* p = src;
  const uint8_t* const end = src + src_len;
  dst[0] = kFlagCompress;
  dst[1] = dst[2] = dst[3] = 0;
  uint8_t* ctrl_pos = dst + 4;
  uint8_t* out = ctrl_pos + 2;
  uint32_t ctrl = 0, items = 0;
  auto code_one = [&](bool far_from_end) {
    bool copy = false;
    if (far_from_end || uint32_t(end - p) >= zone_literal) {
      uint8_t* at = out;
      uint32_t n = coder.item(p, at, copy);
      out += copy ? 2 : 1;
      p += n;
    } else {
      coder.literal_tail(p);
      *out++ = *p++;
    }
    ctrl |= uint32_t(copy) << items;
    if (++items == kGroup) {
      ctrl_pos[0] = uint8_t(ctrl);
      ctrl_pos[1] = uint8_t(ctrl >> 8);
      ctrl_pos = out;
      out += 2;
      ctrl = 0;
      items = 0;
    }
  };
  while (p < end) {
    // Give up when the coded form has grown beyond the input.
    if (uint32_t(out - dst) > src_len) {
      store_stored(src, src_len, dst, dst_len);
      return;
    }
    if (uint32_t(end - p) >= zone_batch) {
      for (uint32_t i = 0; i < kGroup; ++i) code_one(true);
    } else {
      code_one(false);
    }
  }
  if (items == 0) {
    out -= 2;  // the reserved control word has no item
  } else {
    if (unused_bits_one) ctrl |= (0xFFFFu << items) & 0xFFFFu;
    ctrl_pos[0] = uint8_t(ctrl);
    ctrl_pos[1] = uint8_t(ctrl >> 8);
  }
  *dst_len = uint32_t(out - dst);
}

template <class Decoder>
void decompress_frame(Decoder& decoder, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  if (src[0] == kFlagCopy) {
    fast_copy(src + 4, dst, src_len - 4);
    *dst_len = src_len - 4;
    return;
  }
  const uint8_t* p = src + 4;
  const uint8_t* const end = src + src_len;
  uint8_t* op = dst;
  // A whole group is at most a control word and 16 copy items.
  constexpr uint32_t kMaxGroupBytes = 2 + 2 * kGroup;
  while (p < end) {
    uint32_t ctrl = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    p += 2;
    if (uint32_t(end - p) + 2 >= kMaxGroupBytes) {
      for (uint32_t i = 0; i < kGroup; ++i, ctrl >>= 1) {
        if (ctrl & 1) {
          op += decoder.copy(p[0], p[1], op);
          p += 2;
        } else {
          *op = *p++;
          decoder.literal(op);
          ++op;
        }
      }
      continue;
    }
    for (uint32_t i = 0; i < kGroup && p < end; ++i, ctrl >>= 1) {
      if (ctrl & 1) {
        op += decoder.copy(p[0], p[1], op);
        p += 2;
      } else {
        *op = *p++;
        decoder.literal(op);
        ++op;
      }
    }
  }
  *dst_len = uint32_t(op - dst);
}

// Copies an item of len (3 to 18) bytes from `from`: with word moves when the
// source lies wholly before the destination (or elsewhere, as the start
// text does), else forward one byte at a time, so that a source overlapping
// the destination repeats bytes as the format means. Writes exactly len bytes.
inline void copy_forward(uint8_t* op, const uint8_t* from, uint32_t len) {
  if (uintptr_t(op) - uintptr_t(from) >= len) {
    if (len >= 8) {
      uint64_t a, b, c;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + len - 8, 8);
      if (len > 16) {
        std::memcpy(&c, from + 8, 8);
        std::memcpy(op + 8, &c, 8);
      }
      std::memcpy(op, &a, 8);
      std::memcpy(op + len - 8, &b, 8);
    } else if (len >= 4) {
      uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + len - 4, 4);
      std::memcpy(op, &a, 4);
      std::memcpy(op + len - 4, &b, 4);
    } else {
      op[0] = from[0];
      op[1] = from[1];
      op[2] = from[2];
    }
    return;
  }
  while (len--) *op++ = *from++;
}

}  // namespace lzrw
