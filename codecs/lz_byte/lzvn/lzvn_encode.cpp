// LZVN encoder: one pass over the input with a 4-way hashed match table.
// Each position offers up to five candidates (the table's four and the last
// distance used); the best by gain is held back as a pending match for one
// step, so that an overlapping better match found at the next positions can
// replace it.
#include <algorithm>
#include <cstring>

#include "common/mem.h"
#include "lzvn.h"

namespace {

constexpr int64_t kMaxDistance = 0xFFFF;
// Distances below this fit the 2-byte small-distance opcode; its distance
// bits 10-8 may not be 6 or 7, which would read as other opcodes.
constexpr int64_t kSmallDistanceLimit = 0x600;
// The medium-distance opcode holds 14 distance bits and lengths up to 34.
constexpr int64_t kMediumDistanceLimit = 0x4000;
constexpr int64_t kMediumMaxLength = 34;
// Literals waiting longer than this are flushed even without a match.
constexpr int64_t kLiteralBacklog = 400;
constexpr int64_t kMaxLargeLiteral = 271;
constexpr int64_t kMaxLargeMatch = 271;

// Table index of the first 3 bytes of v (a 4-byte little-endian value).
inline uint32_t hash3(uint32_t v) { return ((v & 0xFFFFFF) * 4161u >> 12) & (kLzvnHashSize - 1); }

// Writes n literals (1 to 271) as one literal opcode when the opcode, the
// literals and 10 bytes more fit before `end`; returns the new cursor or null.
inline uint8_t* emit_literals(uint8_t* d, const uint8_t* end, const uint8_t* lit, int64_t n) {
  if (!(d + n + 10 < end)) return nullptr;
  if (n >= 16) {
    *d++ = 0xE0;
    *d++ = uint8_t(n - 16);
  } else {
    *d++ = uint8_t(0xE0 + n);
  }
  std::memcpy(d, lit, size_t(n));
  return d + n;
}

// Writes the pending match m with the literals before it. On success updates
// the destination cursor, literal position and previous distance; on failure
// (no room) leaves them as they were and returns false.
bool write_match(lzvn_encode_state* s, const lzvn_pending_match& m) {
  uint8_t* d = s->dst;
  const uint8_t* const end = s->dst_end;
  const uint8_t* lit = s->src + s->src_literal;
  int64_t L = m.m_begin - s->src_literal;
  const int64_t M = m.M;
  const int64_t D = m.D;

  while (L >= 16) {
    const int64_t n = std::min(L, kMaxLargeLiteral);
    if (!(d = emit_literals(d, end, lit, n))) return false;
    lit += n;
    L -= n;
  }
  // Up to 3 literals ride in the match opcode; the opcode's length field
  // shrinks by 2 bits for each.
  int64_t bound;
  if (L >= 4) {
    if (!(d = emit_literals(d, end, lit, L))) return false;
    lit += L;
    L = 0;
    bound = 10;
  } else {
    bound = 10 - 2 * L;
  }

  if (!(d + 8 < end)) return false;
  const int64_t m1 = std::min(M, bound);
  int64_t R = M - m1;
  // Literals of up to 3 bytes go out as one 4-byte word; the 8-byte margin
  // holds it, and the input has bytes to spare after the match start.
  const uint32_t lit_word = mem::load32(lit);
  if (D == s->d_prev) {
    if (L == 0) {
      *d++ = uint8_t(0xF0 + m1);
    } else {
      *d++ = uint8_t(L << 6 | (m1 - 3) << 3 | 6);
      mem::store32(d, lit_word);
      d += L;
    }
  } else if (D < kSmallDistanceLimit) {
    d[0] = uint8_t(L << 6 | (m1 - 3) << 3 | D >> 8);
    d[1] = uint8_t(D);
    mem::store32(d + 2, lit_word);
    d += 2 + L;
  } else if (D < kMediumDistanceLimit && R > 0 && M <= kMediumMaxLength) {
    d[0] = uint8_t(0xA0 | L << 3 | (M - 3) >> 2);
    mem::store_le16(d + 1, uint16_t(((M - 3) & 3) | D << 2));
    mem::store32(d + 3, lit_word);
    d += 3 + L;
    R = 0;
  } else {
    d[0] = uint8_t(L << 6 | (m1 - 3) << 3 | 7);
    mem::store_le16(d + 1, uint16_t(D));
    mem::store32(d + 3, lit_word);
    d += 3 + L;
  }
  // The rest of a long match continues at the distance just set.
  while (R >= 16) {
    const int64_t n = std::min(R, kMaxLargeMatch);
    if (end - d < 2) return false;
    d[0] = 0xF0;
    d[1] = uint8_t(n - 16);
    d += 2;
    R -= n;
  }
  if (R > 0) {
    if (end - d < 1) return false;
    *d++ = uint8_t(0xF0 + R);
  }
  if (!(d < end)) return false;
  s->d_prev = D;
  s->dst = d;
  s->src_literal = m.m_end;
  return true;
}

}  // namespace

static_assert(sizeof(lzvn_hash_entry) == 32);

size_t lzvn_encode_scratch_size() { return kLzvnHashSize * sizeof(lzvn_hash_entry); }

void lzvn_encode(lzvn_encode_state* s) {
  const uint8_t* const src = s->src;
  const int64_t src_begin = s->src_begin;
  const int64_t src_end = s->src_end;
  lzvn_hash_entry* const table = s->table;
  int64_t p = s->src_current;

  for (; p < s->src_current_end; ++p) {
    const uint32_t v = mem::load32(src + p);
    lzvn_hash_entry& e = table[hash3(v)];

    if (p >= s->src_literal) {
      const int64_t lit = s->src_literal;
      lzvn_pending_match best{};  // K = 0, end 0: none yet
      bool found = false;

      // Measures the match at distance D whose first 4 bytes read w; the
      // previous distance earns one more byte of gain (its opcode is shorter).
      auto consider = [&](int64_t D, uint32_t w, bool is_prev) {
        if (D < 1 || D > kMaxDistance) return;
        const uint32_t x = v ^ w;
        int64_t end;
        if (x == 0) {
          end = p + 4;
          while (end + 8 < src_end) {
            const uint64_t y = mem::load64(src + end) ^ mem::load64(src + end - D);
            if (y) {
              end += mem::ctz64(y) >> 3;
              goto extended;
            }
            end += 8;
          }
          while (end + 4 < src_end) {
            const uint32_t y = mem::load32(src + end) ^ mem::load32(src + end - D);
            if (y) {
              end += mem::ctz32(y) >> 3;
              break;
            }
            end += 4;
          }
        } else if ((x & 0xFFFFFF) == 0) {
          end = p + 3;
        } else {
          return;
        }
      extended:
        int64_t begin = p;
        while (begin > lit && begin - D > src_begin && src[begin - 1] == src[begin - 1 - D]) --begin;
        const int64_t M = end - begin;
        const int64_t K = is_prev ? M - 1 : D < kSmallDistanceLimit ? M - 2 : M - 3;
        if (K > best.K || (K == best.K && end > best.m_end + 1)) {
          best = {begin, end, M, D, K};
          found = true;
        }
      };

      for (int k = 0; k < 4; ++k) consider(int64_t(uint32_t(p) - uint32_t(e.indices[k])), e.values[k], false);
      if (s->d_prev > 0 && s->d_prev <= p) consider(s->d_prev, mem::load32(src + p - s->d_prev), true);

      lzvn_pending_match& pending = s->pending;
      if (found) {
        if (pending.M == 0) {
          pending = best;
        } else if (pending.m_end <= best.m_begin) {
          if (!write_match(s, pending)) break;
          pending = best;
        } else {
          // Overlapping: keep the better one, write it and start afresh.
          if (best.K > pending.K) pending = best;
          if (!write_match(s, pending)) break;
          pending = {};
        }
      } else if (p - lit >= kLiteralBacklog) {
        if (pending.M != 0) {
          if (!write_match(s, pending)) break;
          pending = {};
        } else {
          if (!(s->dst + kMaxLargeLiteral + 10 < s->dst_end)) break;
          s->dst = emit_literals(s->dst, s->dst_end, src + lit, kMaxLargeLiteral);
          s->src_literal = lit + kMaxLargeLiteral;
        }
      }
    }

    // Newest first: shift the four slots down and put p in front.
    for (int k = 3; k > 0; --k) {
      e.indices[k] = e.indices[k - 1];
      e.values[k] = e.values[k - 1];
    }
    e.indices[0] = int32_t(uint32_t(p));
    e.values[0] = v;
  }
  s->src_current = p;
}

size_t lzvn_encode_buffer(void* dst_, size_t dst_size, const void* src_, size_t src_size, void* work) {
  // Positions are kept as 32-bit values; larger inputs cannot be coded.
  if (dst_size < 8 || src_size > 0xFFFFFFFFu) return 0;
  uint8_t* const dst = static_cast<uint8_t*>(dst_);
  lzvn_encode_state s{};
  s.src = static_cast<const uint8_t*>(src_);
  s.src_begin = 0;
  s.src_end = int64_t(src_size);
  s.src_current = 0;
  s.src_literal = 0;
  s.dst = s.dst_begin = dst;
  s.dst_end = dst + dst_size - 8;
  s.table = static_cast<lzvn_hash_entry*>(work);

  if (src_size > 7) {
    s.src_current_end = s.src_end - 8;
    const uint32_t first = mem::load32(s.src);
    for (size_t i = 0; i < kLzvnHashSize; ++i) s.table[i] = {{0, 0, 0, 0}, {first, first, first, first}};
    lzvn_encode(&s);
  }

  // The remaining literals go out together or not at all.
  uint8_t* d = s.dst;
  int64_t lit = s.src_literal;
  while (d && s.src_end - lit >= 16) {
    const int64_t n = std::min(s.src_end - lit, kMaxLargeLiteral);
    d = emit_literals(d, s.dst_end, s.src + lit, n);
    lit += n;
  }
  if (d && s.src_end > lit) {
    d = emit_literals(d, s.dst_end, s.src + lit, s.src_end - lit);
    lit = s.src_end;
  }
  if (d) {
    s.dst = d;
    s.src_literal = lit;
  }

  if (dst + dst_size - s.dst >= 8) {
    s.dst[0] = 0x06;
    std::memset(s.dst + 1, 0, 7);
    s.dst += 8;
  }
  if (s.src_literal != int64_t(src_size)) return 0;
  return size_t(s.dst - dst);
}
