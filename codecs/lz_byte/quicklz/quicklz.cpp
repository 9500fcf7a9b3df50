// QuickLZ, one source for the four builds.
//
// Header: byte 0 flags (bit 0 compressed, bit 1 long header, bits 2-3 level,
// bit 6 set); short header (input below 216 bytes): total size and
// uncompressed size in one byte each; long header: both as 32-bit words.
// Body: a 32-bit control word (bit 0 = first item, 1 = match; bit 31 always
// set), up to 31 items, the next control word, and so on.
// Match items:
//   level 1: 16 bits: hash (12) | length - 2 (4); 0 there: a length byte follows
//   level 2: 16 bits: bucket (11) | length - 2 (3) | slot (2); 0 length: a byte follows
//   level 3: forms A to E by distance and length (see write_match3)
// Levels 1 and 2 name a source through the decoder's own table, which it
// rebuilds from the output; level 3 names the distance.
#include "quicklz.h"

#include <cstdint>
#include <cstring>

#include "common/mem.h"

namespace {

constexpr size_t kMaxSize = 0xFFFFFE6Fu;
constexpr uint32_t kSentinel = 0x80000000u;

inline uint32_t hash_level13(uint32_t v) { return (v ^ (v >> 12)) & 0xFFF; }
inline uint32_t hash_level2(uint32_t v) { return ((v >> 9) ^ (v >> 13) ^ v) & 0x7FF; }

struct state1_compress {
  uint64_t stream_counter;
  struct {
    uint32_t cache;
    uint32_t offset;  // 0 = none
  } entry[4096];
  uint8_t counter[4096];
};
struct state1_decompress {
  const uint8_t* position[4096];
  uint8_t counter[4096];
  uint64_t stream_counter;
};
struct state2 {
  uint64_t stream_counter;
  const uint8_t* bucket[2048][4];
  uint8_t counter[2048];
};
struct state3_compress {
  uint64_t stream_counter;
  const uint8_t* bucket[4096][16];
  uint8_t counter[4096];
};
struct state3_decompress {
  uint64_t stream_counter;
};

template <int Level>
struct sizes;
template <>
struct sizes<1> {
  static constexpr int compress = sizeof(state1_compress), decompress = sizeof(state1_decompress);
};
template <>
struct sizes<2> {
  static constexpr int compress = sizeof(state2), decompress = sizeof(state2);
};
template <>
struct sizes<3> {
  static constexpr int compress = sizeof(state3_compress), decompress = sizeof(state3_decompress);
};
static_assert(sizes<1>::compress == 36872 && sizes<1>::decompress == 36872);
static_assert(sizes<2>::compress == 67592 && sizes<3>::compress == 528392 && sizes<3>::decompress == 8);

// Level 3 match item for distance d and length len.
inline uint8_t* write_match3(uint8_t* out, uint32_t d, uint32_t len) {
  if (len == 3 && d <= 63) {  // A
    *out = uint8_t(d << 2);
    return out + 1;
  }
  if (len == 3 && d <= 16383) {  // B
    mem::store_le16(out, uint16_t(d << 2 | 1));
    return out + 2;
  }
  if (len <= 18 && d <= 1023) {  // C
    mem::store_le16(out, uint16_t(d << 6 | (len - 3) << 2 | 2));
    return out + 2;
  }
  if (len >= 34) {  // E
    mem::store_le32(out, d << 15 | (len - 3) << 7 | 3);
    return out + 4;
  }
  uint32_t v = d << 7 | (len - 2) << 2 | 3;  // D
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  return out + 3;
}

// Copies a match forward; the source is at least 3 bytes back (the level-1
// run case resolves to 3 back). The caller's margin leaves room for words
// written past the match end.
inline void copy_match(uint8_t* op, const uint8_t* from, uint32_t len, const uint8_t* oend) {
  uint8_t* const end = op + len;
  size_t dist = size_t(op - from);
  if (dist >= 8 && size_t(oend - op) >= size_t(len) + 8) {
    do {
      mem::copy8(op, from);
      op += 8;
      from += 8;
    } while (op < end);
    return;
  }
  // Near sources (3 to 7 back) repeat: three bytes a step never read unwritten ones.
  while (end - op >= 3) {
    op[0] = from[0];
    op[1] = from[1];
    op[2] = from[2];
    op += 3;
    from += 3;
  }
  while (op < end) *op++ = *from++;
}

template <int Level, int Margin, bool Version151>
struct build {
  static int get_setting(int setting) {
    switch (setting) {
      case 0: return Level;
      case 1: return sizes<Level>::compress;
      case 2: return sizes<Level>::decompress;
      case 3: return 0;
      case 4: case 5: return -1;
      case 6: return 0;
      case 7: return 1;
      case 8: return 5;
      case 9: return Version151 ? 1 : 0;
      default: return -1;
    }
  }

  static size_t size_header(const uint8_t* s) { return (s[0] & 2) ? 9 : 3; }
  static size_t size_compressed(const uint8_t* s) { return (s[0] & 2) ? mem::load_le32(s + 1) : s[1]; }
  static size_t size_decompressed(const uint8_t* s) { return (s[0] & 2) ? mem::load_le32(s + 5) : s[2]; }

  static size_t write_header(uint8_t* dst, size_t total, size_t size, bool compressed) {
    bool long_header = size >= 216;
    dst[0] = uint8_t((compressed ? 1 : 0) | (long_header ? 2 : 0) | Level << 2 | 0x40);
    if (long_header) {
      mem::store_le32(dst + 1, uint32_t(total));
      mem::store_le32(dst + 5, uint32_t(size));
    } else {
      dst[1] = uint8_t(total);
      dst[2] = uint8_t(size);
    }
    return total;
  }

  static size_t compress(const uint8_t* src, uint8_t* dst, size_t size, void* state) {
    if (size == 0 || size > kMaxSize) return 0;
    const size_t header = size < 216 ? 3 : 9;
    if constexpr (Level == 1) {
      auto* s = static_cast<state1_compress*>(state);
      for (auto& e : s->entry) e.offset = 0;
    } else if constexpr (Level == 2) {
      std::memset(static_cast<state2*>(state)->counter, 0, 2048);
    } else {
      std::memset(static_cast<state3_compress*>(state)->counter, 0, 4096);
    }
    uint8_t* const body = dst + header;
    uint8_t* cword_ptr = body;
    uint8_t* out = body + 4;
    uint32_t cword = kSentinel;
    const int64_t last = int64_t(size) - 1;  // index of the final byte
    int64_t p = 0;
    uint32_t literals = 0;  // items since the last match, for the level-1 run case

    auto flush_cword = [&] {
      mem::store_le32(cword_ptr, (cword >> 1) | kSentinel);
      cword_ptr = out;
      out += 4;
      cword = kSentinel;
    };

    while (p <= last - Margin) {
      if (cword & 1) {
        // Give up when more than half is coded and it has not paid.
        size_t done = size_t(p);
        if (done > (size >> 1) && size_t(out - body) > done - (done >> 5)) {
          std::memcpy(dst + header, src, size);
          return write_header(dst, header + size, size, false);
        }
        flush_cword();
      }
      const uint8_t* const ip = src + p;
      const uint32_t limit = uint32_t(last - p - 3 < 255 ? last - p - 3 : 255);
      uint32_t len = 0;
      if constexpr (Level == 1) {
        auto* s = static_cast<state1_compress*>(state);
        const uint32_t v = mem::load32(ip);
        const uint32_t h = hash_level13(v);
        const uint32_t c = s->entry[h].cache, o = s->entry[h].offset;
        s->entry[h].cache = v;
        s->entry[h].offset = uint32_t(p);
        if (((v ^ c) & 0xFFFFFF) == 0 && o != 0) {
          const uint8_t* q = src + o;
          bool run = p - o == 1 && literals >= 3 && p > 3 && ip[-3] == ip[0] && ip[-2] == ip[0] &&
                     ip[-1] == ip[0] && ip[1] == ip[0] && ip[2] == ip[0];
          if (p - o > 2 || run) {
            len = 3 + uint32_t(mem::common_prefix(ip + 3, q + 3, ip + limit));
            if (len <= 17) {
              mem::store_le16(out, uint16_t(h << 4 | (len - 2)));
              out += 2;
            } else {
              mem::store_le16(out, uint16_t(h << 4));
              out[2] = uint8_t(len);
              out += 3;
            }
          }
        }
      } else {
        constexpr uint32_t kWays = Level == 2 ? 4 : 16;
        const uint32_t v = mem::load32(ip);
        const uint32_t b = Level == 2 ? hash_level2(v) : hash_level13(v);
        const uint8_t** bucket;
        uint8_t* counter;
        if constexpr (Level == 2) {
          bucket = static_cast<state2*>(state)->bucket[b];
          counter = &static_cast<state2*>(state)->counter[b];
        } else {
          bucket = static_cast<state3_compress*>(state)->bucket[b];
          counter = &static_cast<state3_compress*>(state)->counter[b];
        }
        const uint32_t n = *counter;
        uint32_t best = 0, best_slot = 0;
        const uint8_t* best_q = nullptr;
        auto first_three = [&](const uint8_t* q) { return ((mem::load32(q) ^ v) & 0xFFFFFF) == 0; };
        if (n > 0) {
          const uint8_t* q = bucket[0];
          if (q < ip - 2 && first_three(q)) {
            best = 3 + uint32_t(mem::common_prefix(ip + 3, q + 3, ip + limit));
            best_q = q;
          }
          const uint32_t ways = n < kWays ? n : kWays;
          for (uint32_t slot = 1; slot < ways; ++slot) {
            q = bucket[slot];
            if (Level == 2 && q[best] != ip[best]) continue;
            if (!(q < ip - 2) || !first_three(q)) continue;
            uint32_t l = 3 + uint32_t(mem::common_prefix(ip + 3, q + 3, ip + limit));
            if (l > best || (Level == 3 && l == best && q > best_q)) {
              best = l;
              best_slot = slot;
              best_q = q;
            }
          }
        }
        bucket[n & (kWays - 1)] = ip;
        *counter = uint8_t(n + 1);
        if (best >= 3) {
          if constexpr (Level == 2) {
            len = best;
            if (len <= 9) {
              mem::store_le16(out, uint16_t(b << 5 | (len - 2) << 2 | best_slot));
              out += 2;
            } else {
              mem::store_le16(out, uint16_t(b << 5 | best_slot));
              out[2] = uint8_t(len);
              out += 3;
            }
          } else if (size_t(ip - best_q) <= 131070) {
            len = best;
            out = write_match3(out, uint32_t(ip - best_q), len);
            auto* s = static_cast<state3_compress*>(state);
            for (uint32_t i = 1; i < len; ++i) {
              const uint32_t hb = hash_level13(mem::load32(ip + i));
              s->bucket[hb][s->counter[hb] & 15] = ip + i;
              ++s->counter[hb];
            }
          }
        }
      }
      if (len) {
        cword = (cword >> 1) | kSentinel;
        p += len;
        literals = 0;
      } else {
        *out++ = *ip;
        cword >>= 1;
        ++p;
        ++literals;
      }
    }
    // Tail: the rest are literals.
    while (p <= last) {
      if (cword & 1) flush_cword();
      *out++ = src[p++];
      cword >>= 1;
    }
    while (!(cword & 1)) cword >>= 1;
    mem::store_le32(cword_ptr, (cword >> 1) | kSentinel);
    size_t body_len = size_t(out - body);
    if (body_len < 9) {
      std::memset(out, 0, 9 - body_len);  // the short body's filler
      body_len = 9;
    }
    return write_header(dst, header + body_len, size, true);
  }

  static size_t decompress(const uint8_t* src, uint8_t* dst, void* state) {
    const size_t header = size_header(src);
    const size_t size = size_decompressed(src);
    if (!(src[0] & 1)) {
      if (Version151 && header + size != size_compressed(src)) return 0;
      // An empty chunk needs no destination buffer.
      if (size) std::memcpy(dst, src + header, size);
      return size;
    }
    const uint8_t* ip = src + header;
    uint8_t* op = dst;
    uint8_t* const oend = dst + size;
    const uint8_t* const last = dst + size - 1;
    const uint8_t* next_hashed = dst;  // first position not yet in the table
    uint32_t cword = 1;

    // Enters every position before `upto` whose three bytes exist.
    auto enter_upto = [&](const uint8_t* upto) {
      if constexpr (Level == 1) {
        auto* s = static_cast<state1_decompress*>(state);
        for (; next_hashed < upto; ++next_hashed) s->position[hash_level13(mem::load_le24(next_hashed))] = next_hashed;
      } else if constexpr (Level == 2) {
        auto* s = static_cast<state2*>(state);
        for (; next_hashed < upto; ++next_hashed) {
          const uint32_t b = hash_level2(mem::load_le24(next_hashed));
          s->bucket[b][s->counter[b] & 3] = next_hashed;
          ++s->counter[b];
        }
      }
    };
    if constexpr (Level == 2) std::memset(static_cast<state2*>(state)->counter, 0, 2048);

    for (;;) {
      if (cword == 1) {
        cword = mem::load_le32(ip);
        ip += 4;
      }
      if (cword & 1) {
        cword >>= 1;
        uint32_t len;
        const uint8_t* from;
        if constexpr (Level != 3) {
          // A 16-bit item whose length field (bits 0-3 at level 1, 2-4 at
          // level 2) holds length - 2, or 0 for a length in a third byte.
          const uint32_t v = mem::load_le16(ip);
          len = Level == 1 ? v & 15 : (v >> 2) & 7;
          if (len) {
            len += 2;
            ip += 2;
          } else {
            len = ip[2];
            ip += 3;
          }
          if constexpr (Level == 1)
            from = static_cast<state1_decompress*>(state)->position[v >> 4];
          else
            from = static_cast<state2*>(state)->bucket[v >> 5][v & 3];
        } else {
          uint32_t v = ip[0], d;
          switch (v & 3) {
            case 0: d = v >> 2; len = 3; ip += 1; break;
            case 1: d = mem::load_le16(ip) >> 2; len = 3; ip += 2; break;
            case 2: v = mem::load_le16(ip); d = v >> 6; len = ((v >> 2) & 15) + 3; ip += 2; break;
            default:
              v = mem::load_le24(ip);
              if ((v >> 2) & 31) {
                d = v >> 7;
                len = ((v >> 2) & 31) + 2;
                ip += 3;
              } else {
                v = mem::load_le32(ip);
                d = v >> 15;
                len = ((v >> 7) & 255) + 3;
                ip += 4;
              }
          }
          from = op - d;
        }
        // Look up, copy, then enter the pending positions up to the match
        // start: hashing them reads bytes the copy has just written.
        copy_match(op, from, len, oend);
        enter_upto(op + 1);
        op += len;
        next_hashed = op;
        continue;
      }
      if (op < last - 10) {
        // Up to four literals at once, counted by the low control bits.
        static constexpr uint8_t kRun[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
        const uint32_t n = kRun[cword & 15];
        mem::store32(op, mem::load32(ip));
        op += n;
        ip += n;
        cword >>= n;
        enter_upto(op - 2);
        continue;
      }
      // Tail: literals to the end; control words met on the way are skipped.
      while (op <= last) {
        if (cword == 1) {
          ip += 4;
          cword = kSentinel;
        }
        *op++ = *ip++;
        cword >>= 1;
      }
      break;
    }
    return size;
  }
};

using build151 = build<1, 16, true>;
using build1 = build<1, 10, false>;
using build2 = build<2, 10, false>;
using build3 = build<3, 10, false>;

}  // namespace

#define QUINDLE_QLZ_ENTRIES(suffix, B)                                                                      \
  size_t qlz_compress##suffix(const void* source, char* destination, size_t size, void* state) {           \
    return B::compress(static_cast<const uint8_t*>(source), reinterpret_cast<uint8_t*>(destination), size, \
                       state);                                                                               \
  }                                                                                                          \
  size_t qlz_decompress##suffix(const char* source, void* destination, void* state) {                      \
    return B::decompress(reinterpret_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination),     \
                         state);                                                                             \
  }                                                                                                          \
  int qlz_get_setting##suffix(int setting) { return B::get_setting(setting); }                             \
  size_t qlz_size_decompressed##suffix(const char* source) {                                               \
    return B::size_decompressed(reinterpret_cast<const uint8_t*>(source));                                 \
  }                                                                                                          \
  size_t qlz_size_compressed##suffix(const char* source) {                                                 \
    return B::size_compressed(reinterpret_cast<const uint8_t*>(source));                                   \
  }                                                                                                          \
  size_t qlz_size_header##suffix(const char* source) {                                                     \
    return B::size_header(reinterpret_cast<const uint8_t*>(source));                                       \
  }

QUINDLE_QLZ_ENTRIES(, build151)
QUINDLE_QLZ_ENTRIES(_1, build1)
QUINDLE_QLZ_ENTRIES(_2, build2)
QUINDLE_QLZ_ENTRIES(_3, build3)
