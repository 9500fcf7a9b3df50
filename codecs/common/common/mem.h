// Small helpers every codec needs: unaligned little- and big-endian loads and
// stores, bit counts and wide copies. Unaligned access goes through memcpy,
// which compilers turn into single moves on x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mem {

inline uint16_t load16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t load32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t load64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void store16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

// x86-64 is little-endian: the native loads are the little-endian ones.
inline uint16_t load_le16(const void* p) { return load16(p); }
inline uint32_t load_le32(const void* p) { return load32(p); }
inline uint64_t load_le64(const void* p) { return load64(p); }
inline void store_le16(void* p, uint16_t v) { store16(p, v); }
inline void store_le32(void* p, uint32_t v) { store32(p, v); }
inline void store_le64(void* p, uint64_t v) { store64(p, v); }

inline uint16_t load_be16(const void* p) { return __builtin_bswap16(load16(p)); }
inline uint32_t load_be32(const void* p) { return __builtin_bswap32(load32(p)); }
inline uint64_t load_be64(const void* p) { return __builtin_bswap64(load64(p)); }
inline void store_be16(void* p, uint16_t v) { store16(p, __builtin_bswap16(v)); }
inline void store_be32(void* p, uint32_t v) { store32(p, __builtin_bswap32(v)); }
inline void store_be64(void* p, uint64_t v) { store64(p, __builtin_bswap64(v)); }

// Little-endian 24-bit load (reads exactly 3 bytes).
inline uint32_t load_le24(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}

// Bit counts; the argument must not be 0.
inline unsigned ctz32(uint32_t v) { return unsigned(__builtin_ctz(v)); }
inline unsigned ctz64(uint64_t v) { return unsigned(__builtin_ctzll(v)); }
inline unsigned clz32(uint32_t v) { return unsigned(__builtin_clz(v)); }
inline unsigned clz64(uint64_t v) { return unsigned(__builtin_clzll(v)); }
inline unsigned bsr32(uint32_t v) { return 31u - clz32(v); }

// Number of leading bytes that p and q share, comparing 8 bytes at a time,
// looking at no byte of p at or beyond p_end.
inline size_t common_prefix(const uint8_t* p, const uint8_t* q, const uint8_t* p_end) {
  const uint8_t* start = p;
  while (p + 8 <= p_end) {
    uint64_t diff = load64(p) ^ load64(q);
    if (diff) return size_t(p - start) + (ctz64(diff) >> 3);
    p += 8;
    q += 8;
  }
  while (p < p_end && *p == *q) { ++p; ++q; }
  return size_t(p - start);
}

inline void copy8(void* d, const void* s) { std::memcpy(d, s, 8); }
inline void copy16(void* d, const void* s) { std::memcpy(d, s, 16); }
inline void copy32(void* d, const void* s) { std::memcpy(d, s, 32); }
// One 16-byte load, then one store: also right when the two blocks overlap.
inline void move16(void* d, const void* s) { std::memmove(d, s, 16); }

// `if_below` when x < limit, else `other`, always by a conditional move: the
// compiler would turn this unpredictable choice into a branch.
template <class T>
inline T select_below(size_t x, size_t limit, T if_below, T other) {
  static_assert(sizeof(T) == 8, "a 64-bit register value");
  asm("cmp %2, %1\n\tcmovb %3, %0" : "+r"(other) : "r"(x), "re"(limit), "r"(if_below) : "cc");
  return other;
}

// Copies [s, s + n) to d in 8-byte steps; may write up to 7 bytes past d + n
// and read up to 7 bytes past s + n. Safe for overlapping forward copies
// only when d - s >= 8.
inline void wild_copy8(uint8_t* d, const uint8_t* s, size_t n) {
  uint8_t* const e = d + n;
  do { copy8(d, s); d += 8; s += 8; } while (d < e);
}

// Same in 16-byte steps (d - s >= 16 for overlapping copies); may overrun by 15.
inline void wild_copy16(uint8_t* d, const uint8_t* s, size_t n) {
  uint8_t* const e = d + n;
  do { copy16(d, s); d += 16; s += 16; } while (d < e);
}

// Copies an LZ match of n bytes (n >= 1) from `dist` bytes behind d (dist >= 1)
// with the result of a front-to-back byte copy, so a short distance repeats its
// pattern. May write up to 15 bytes past d + n. Distances below 8 are first
// doubled by whole copies (the output is periodic in `dist`, hence in 2 x dist).
inline void match_copy_wild(uint8_t* d, size_t dist, size_t n) {
  if (dist >= 16) {
    wild_copy16(d, d - dist, n);
    return;
  }
  while (dist < 8) {
    // Only the first `dist` bytes of this store are final; the rest is redone.
    store64(d, load64(d - dist));
    if (n <= dist) return;
    d += dist;
    n -= dist;
    dist *= 2;
  }
  wild_copy8(d, d - dist, n);
}

// Copies an LZ match of n bytes from distance `dist` behind d (dist >= 1) in
// 8-byte words; needs n + 8 bytes of room at d and may overwrite the last 8.
// A distance below 8 is first widened: after 8 bytes copied one by one, the
// run repeats with a period of the smallest multiple of dist that is >= 8.
// Besides its smaller overrun, this start is faster than match_copy_wild's
// doubling where short-distance matches are mostly long runs (LZG), and
// slower where they are short (LZJB, shrinker), so both forms are kept.
inline void match_copy_wild8(uint8_t* d, size_t dist, size_t n) {
  if (dist >= 8) {
    wild_copy8(d, d - dist, n);
    return;
  }
  static constexpr uint8_t kWidened[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  const uint8_t* s = d - dist;
  for (size_t i = 0; i < 8; ++i) d[i] = s[i];
  const size_t step = kWidened[dist];
  for (size_t i = 8; i < n; i += 8) copy8(d + i, d + i - step);
}

// Copies an LZ match of n bytes from distance `dist` behind d (dist >= 1),
// exactly, without writing past d + n: the overlap-safe slow form.
inline void match_copy_exact(uint8_t* d, size_t dist, size_t n) {
  const uint8_t* s = d - dist;
  if (dist >= 8) {
    while (n >= 8) { copy8(d, s); d += 8; s += 8; n -= 8; }
  }
  while (n--) *d++ = *s++;
}

// A decoder's match copy: the wide form while `room` (bytes writable from d)
// leaves 15 bytes to spare, else the exact form.
inline void match_copy(uint8_t* d, size_t dist, size_t n, size_t room) {
  if (room >= n + 15)
    match_copy_wild(d, dist, n);
  else
    match_copy_exact(d, dist, n);
}

// A decoder's short literal copy (n <= 32): one 32-byte move when both the
// destination and the source have 32 bytes available (d_room, s_room).
inline void copy_short(uint8_t* d, const uint8_t* s, size_t n, size_t d_room, size_t s_room) {
  if (d_room >= 32 && s_room >= 32)
    copy32(d, s);
  else
    std::memcpy(d, s, n);
}

}  // namespace mem
