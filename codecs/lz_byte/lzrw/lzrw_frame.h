// The container all LZRW variants share, and the hashes they use.
//
//   byte 0     flag: 1 = stored, anything else = compressed
//   bytes 1-3  reserved (0)
//   then       the input unchanged (stored), or groups: a 16-bit control
//              word (low byte first, bit 0 = first item) and up to 16 items,
//              1 = copy (2 bytes), 0 = literal (1 byte)
//
// A copy item is b0 = (x >> 8) << 4 | (length - bias), b1 = x & 0xFF, where
// x is the variant's 12-bit name of the source (an offset, an item number or
// a table slot). The frame writes and reads the items; a variant supplies
// its coder:
//   uint32_t match(const uint8_t* src, const uint8_t* p, uint32_t& x)
//       the copy length (3 or more) at p and its source name x, or 0 for a
//       literal; at least max_len bytes remain at p
//   void literal_tail(const uint8_t* p)   a literal coded without a look-up
//       near the end
// and its decoder:
//   const uint8_t* source(uint32_t x, uint8_t* op)   where the copy at op reads
//   void copied(uint32_t x, uint8_t* op)   after the copy at op is written
//   void literal(uint8_t* op)              after the literal at op is written
#pragma once

#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzrw.h"

namespace lzrw {

constexpr uint32_t kFlagCompress = 0;
constexpr uint32_t kFlagCopy = 1;
constexpr uint32_t kGroup = 16;

// Work memory every variant fits in: 4,096 16-bit item numbers, 4,096
// pointers and some spare.
constexpr uint32_t kWorkMem = 4096 * 2 + 4096 * 8 + 100;

// How a variant codes its copy items. LZRW1 codes lengths 3 to 16 as N + 1
// and leaves the last group's unused control bits 0; the others code 3 to 18
// as N + 3 and set them. A whole group covers at most 16 x max_len input
// bytes, and an item's comparison reads at most max_len bytes.
struct item_format {
  uint32_t max_len;
  uint32_t len_bias;
  bool unused_bits_one;
};
inline constexpr item_format kLzrw1Items{16, 1, false};
inline constexpr item_format kItems{18, 3, true};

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

// With at least 16 x max_len bytes left, items go 16 at a time (one whole
// group between checks); with fewer than max_len, every item is a literal
// without a look-up.
template <item_format F, class Coder>
void compress_frame(Coder coder, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  constexpr uint32_t zone_batch = kGroup * F.max_len, zone_literal = F.max_len;
  const uint8_t* p = src;
  const uint8_t* const end = src + src_len;
  dst[0] = kFlagCompress;
  dst[1] = dst[2] = dst[3] = 0;
  uint8_t* ctrl_pos = dst + 4;
  uint8_t* out = ctrl_pos + 2;
  uint32_t ctrl = 0, items = 0;
  auto code_one = [&](bool far_from_end) {
    uint32_t x, len = 0;
    if (far_from_end || uint32_t(end - p) >= zone_literal)
      len = coder.match(src, p, x);
    else
      coder.literal_tail(p);
    if (len) {
      out[0] = uint8_t((x >> 8) << 4 | (len - F.len_bias));
      out[1] = uint8_t(x);
      out += 2;
      p += len;
      ctrl |= 1u << items;
    } else {
      *out++ = *p++;
    }
    if (++items == kGroup) {
      mem::store_le16(ctrl_pos, uint16_t(ctrl));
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
    if (F.unused_bits_one) ctrl |= (0xFFFFu << items) & 0xFFFFu;
    mem::store_le16(ctrl_pos, uint16_t(ctrl));
  }
  *dst_len = uint32_t(out - dst);
}

template <item_format F, class Decoder>
void decompress_frame(Decoder decoder, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  if (src[0] == kFlagCopy) {
    fast_copy(src + 4, dst, src_len - 4);
    *dst_len = src_len - 4;
    return;
  }
  const uint8_t* p = src + 4;
  const uint8_t* const end = src + src_len;
  uint8_t* op = dst;
  auto decode_one = [&](uint32_t ctrl) {
    if (ctrl & 1) {
      const uint32_t x = uint32_t(p[0] >> 4) << 8 | p[1], len = (p[0] & 15u) + F.len_bias;
      p += 2;
      copy_forward(op, decoder.source(x, op), len);
      decoder.copied(x, op);
      op += len;
    } else {
      *op = *p++;
      decoder.literal(op);
      ++op;
    }
  };
  // A whole group is at most a control word and 16 copy items.
  constexpr uint32_t kMaxGroupBytes = 2 + 2 * kGroup;
  while (p < end) {
    uint32_t ctrl = mem::load_le16(p);
    p += 2;
    if (uint32_t(end - p) + 2 >= kMaxGroupBytes) {
      for (uint32_t i = 0; i < kGroup; ++i, ctrl >>= 1) decode_one(ctrl);
    } else {
      for (uint32_t i = 0; i < kGroup && p < end; ++i, ctrl >>= 1) decode_one(ctrl);
    }
  }
  *dst_len = uint32_t(op - dst);
}

// The coders whose state lives in the work memory and starts afresh each
// call: Tables (with reset()) at its start, reached by Coder{t} and Decoder{t}.
template <class Tables>
Tables* fresh_tables(uint8_t* wrk_mem) {
  static_assert(sizeof(Tables) <= kWorkMem);
  Tables* t = reinterpret_cast<Tables*>(wrk_mem);
  t->reset();
  return t;
}

template <item_format F, class Tables, class Coder>
void compress_in(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  Coder c{fresh_tables<Tables>(wrk_mem)};
  compress_frame<F>(c, src, src_len, dst, dst_len);
}

template <item_format F, class Tables, class Decoder>
void decompress_in(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  Decoder d{fresh_tables<Tables>(wrk_mem)};
  decompress_frame<F>(d, src, src_len, dst, dst_len);
}

using coder_fn = void (*)(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);

// The work-memory entry points' action: 1 compresses, 2 decompresses, any
// other does nothing.
template <coder_fn Compress, coder_fn Decompress>
void dispatch(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
              uint32_t* dst_len) {
  if (action == LZRW_COMPRESS) Compress(wrk_mem, src, src_len, dst, dst_len);
  if (action == LZRW_DECOMPRESS) Decompress(wrk_mem, src, src_len, dst, dst_len);
}

}  // namespace lzrw
