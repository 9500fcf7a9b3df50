// LZMAT encoder: hash chains over a 279,615-byte window, nibble-coded items,
// and raw blocks for stretches that do not compress.
#include <cstring>

#include "common/mem.h"
#include "lzmat.h"
#include "lzmat_nibbles.h"

namespace {

constexpr uint32_t kWindow = 279615;
constexpr uint32_t kTableSize = 32768;
constexpr uint32_t kMaxGroupBytes = 49;  // flag value and 8 items of at most 12 nibbles
constexpr uint32_t kMaxRawUnits = (63u << 7) + 127 + 4;  // largest P the format holds

// Writes nibbles in stream order. A value is or-ed into the current half
// byte and stored with one 8-byte move while 8 bytes of the capacity remain
// there; the bytes it sets beyond the value are not yet part of the stream
// and are overwritten by the next value. Near the end it goes nibble by
// nibble.
struct nibble_writer {
  uint8_t* out;
  uint64_t pos;   // nibble position
  uint64_t wide;  // byte positions below this take an 8-byte store

  void put(uint32_t v, int k) {
    const uint64_t at = pos >> 1;
    if (at < wide) {
      const unsigned half = unsigned(pos & 1) * 4;
      const uint64_t kept = out[at] & ((1u << half) - 1);  // the low nibble when half used
      const uint64_t bits = uint64_t(v) & ((uint64_t(1) << (4 * k)) - 1);
      mem::store64(out + at, kept | bits << half);
      pos += uint64_t(k);
      return;
    }
    for (int i = 0; i < k; ++i, ++pos, v >>= 4) {
      uint8_t& b = out[pos >> 1];
      if (pos & 1) b = uint8_t(b | (v & 15) << 4);
      else b = uint8_t(v & 15);
    }
  }
  // Stores a flag value over the two zero nibbles reserved for it.
  void store_flag(uint64_t at, uint32_t flag) {
    for (int i = 0; i < 2; ++i, ++at, flag >>= 4) out[at >> 1] = uint8_t(out[at >> 1] | (flag & 15) << ((at & 1) * 4));
  }
};

struct encoder {
  const uint8_t* in;
  uint32_t n;
  int32_t head[kTableSize];
  int32_t chain[kTableSize];

  // Only the first three bytes count, so positions up to n - 3 are hashed.
  uint32_t hash(uint32_t j) const {
    uint32_t v = uint32_t(in[j]) | uint32_t(in[j + 1]) << 8 | uint32_t(in[j + 2]) << 16;
    return (v + (v >> 9)) & 0x7FFF;
  }
  void enter(uint32_t j) {
    if (j + 3 > n) return;
    uint32_t h = hash(j);
    chain[j & 0x7FFF] = head[h];
    head[h] = int32_t(j);
  }
  // Equal bytes at a (earlier) and b, at most limit.
  uint32_t equal(uint32_t a, uint32_t b, uint32_t limit) const {
    return uint32_t(mem::common_prefix(in + b, in + a, in + b + limit));
  }

  // Longest match at j; u = distance - 1. A candidate only one byte longer
  // than the best is judged against best_u, which starts at the u of the
  // previous match written.
  uint32_t find(uint32_t j, uint32_t& u, uint32_t best_u) const {
    const uint32_t d = n - j;
    const uint32_t limit = d < lzmat::kMaxMatch ? d : lzmat::kMaxMatch;
    const uint8_t* const s = in + j;
    if (d > 3 && mem::load32(s) == mem::load32(s - 1)) {
      // A run: every byte equals the one before it.
      u = 0;
      return 4 + equal(j + 3, j + 4, limit - 4);
    }
    if (d < 3) return 0;
    // The walk visits p in [lo, j) while the chain decreases. Positions are
    // kept relative to lo, so that one unsigned compare per link covers both
    // rules and the empty value -1.
    const int64_t lo = j > kWindow ? int64_t(j - kWindow) : 0;
    int64_t p = head[hash(j)];
    uint64_t rel = uint64_t(p - lo);
    if (rel >= uint64_t(j) - uint64_t(lo)) return 0;
    uint32_t best = 2;
    bool found = false;
    // A candidate can become the best only when its first best + 1 bytes
    // equal those at j, so only candidates that pass a cheap test of that are
    // measured: the first 8 bytes under a mask of best + 1 bytes (all 8 from
    // a best of 7 on), then the two bytes at best - 1 and best. Near the end
    // of the input only the d bytes left are looked at.
    const unsigned head_bytes = d < 8 ? d : 8;
    const auto load_head = [head_bytes](const uint8_t* q) {
      if (head_bytes == 8) return mem::load64(q);
      uint64_t v = 0;
      for (unsigned k = 0; k < head_bytes; ++k) v |= uint64_t(q[k]) << (8 * k);
      return v;
    };
    const auto head_mask = [](uint32_t b) { return b >= 7 ? ~uint64_t(0) : (uint64_t(1) << (8 * (b + 1))) - 1; };
    const uint64_t head_s = load_head(s);
    uint64_t mask = head_mask(best);
    uint16_t tail = mem::load16(s + best - 1);
    for (;;) {
      // The next link is loaded first: the walk waits on these loads, and a
      // mispredicted probe then does not delay the next one.
      const int64_t next = chain[p & 0x7FFF];
      const uint8_t* const c = in + p;
      if (((load_head(c) ^ head_s) & mask) == 0 && mem::load16(c + best - 1) == tail) {
        const uint32_t len = uint32_t(mem::common_prefix(s, c, s + limit));
        const uint32_t cu = j - 1 - uint32_t(p);
        if (len > best &&
            (len >= best + 2 || cu < 8 * best_u || (j > 2176 && uint64_t(cu) < 128ull * best_u))) {
          best = len;
          u = cu;
          best_u = cu;
          found = true;
          // No later candidate can be longer than the limit.
          if (len > lzmat::kMaxMatch - 1 || best >= limit) break;
          mask = head_mask(best);
          tail = mem::load16(s + best - 1);
        }
      }
      const uint64_t next_rel = uint64_t(next - lo);
      if (next_rel >= rel) break;
      rel = next_rel;
      p = next;
    }
    return found ? best : 0;
  }
};

void put_offset(nibble_writer& w, uint32_t j, uint32_t u) {
  if (j < lzmat::kClassSwitch) {
    if (u <= 127) w.put(u << 1, 2);
    else w.put(((u - 128) << 1) | 1, 3);
  } else if (u <= 63) {
    w.put(u << 2, 2);
  } else if (u < 1088) {
    w.put(((u - 64) << 2) | 1, 3);
  } else if (u <= 17471) {
    w.put(((u - 1088) << 2) | 2, 4);
  } else {
    w.put(((u - 17472) << 2) | 3, 5);
  }
}

void put_length(nibble_writer& w, uint32_t len) {
  if (len < 18) {
    w.put(len - 3, 1);
  } else if (len <= 272) {
    w.put(15, 1);
    w.put(len - 18, 2);
  } else {
    w.put(15, 1);
    w.put(255, 2);
    w.put(len - 273, 4);
  }
}

}  // namespace

int lzmat_encode(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len) {
  const uint32_t cap = *out_len;
  if (in_len == 0) {
    *out_len = 0;
    return LZMAT_STATUS_OK;
  }
  if (cap < 2 + kMaxGroupBytes) return LZMAT_STATUS_OUTPUT_FULL;
  out[0] = in[0];
  if (in_len < 2) {
    out[1] = 0xFF;
    *out_len = 2;
    return LZMAT_STATUS_OK;
  }
  encoder enc;
  enc.in = in;
  enc.n = in_len;
  std::memset(enc.head, 0xFF, sizeof enc.head);
  std::memset(enc.chain, 0xFF, sizeof enc.chain);
  enc.enter(0);

  // A group starts only while a whole group still fits the capacity.
  const uint64_t limit = uint64_t(cap - kMaxGroupBytes) * 2;
  nibble_writer w{out, 2, cap - 8};
  w.put(0, 2);  // the first flag value
  uint64_t flag_pos = 2;
  uint32_t flag = 0, items = 0;
  bool group_has_match = false;
  // Raw-block bookkeeping: the stretch starts at input f and flag value fpos;
  // c counts groups without gain, e is the input extent recorded for them.
  uint32_t f = 1, c = 0, e = 0;
  uint64_t fpos = 2;
  uint32_t best_u = 0;

  uint32_t j = 1;
  while (j < in_len) {
    const uint32_t d = in_len - j;
    uint32_t u = 0;
    uint32_t len = enc.find(j, u, best_u);
    uint32_t wlen = len < d ? len : d;
    if (wlen >= 3 && !(wlen == 3 && u > 17471)) {
      best_u = u;
      put_offset(w, j, u);
      put_length(w, wlen);
      flag |= 0x80u >> items;
      group_has_match = true;
      const uint32_t enter_end = j + (wlen < 56 ? wlen : 56);
      for (uint32_t k = j; k < enter_end; ++k) enc.enter(k);
    } else {
      wlen = 1;
      w.put(in[j], 2);
      enc.enter(j);
    }
    const uint32_t last_j = j;
    j += wlen;
    if (++items < 8) continue;

    bool raw = false;
    if (c > 0 && e > 65528) {
      raw = true;
    } else {
      const int64_t o = int64_t((w.pos - fpos) / 2);
      const int64_t t = int64_t(last_j) - int64_t(f) - int64_t(wlen);
      if (group_has_match) {
        if (c > 255) {
          raw = true;
        } else if (o < t) {
          if (c > 63) {
            raw = true;
          } else {
            f = j;
            fpos = w.pos;
            c = 0;
          }
        }
      } else if (c > 0 || t + 4 < o) {
        ++c;
        e = last_j - f;
      }
    }
    if (raw) {
      uint32_t p = e >> 3;
      if (p > kMaxRawUnits) p = kMaxRawUnits;
      if (p < 4) p = 4;
      const uint32_t bytes = 8 * p;
      const uint64_t start = (fpos + 11 + 1) / 2;  // header nibbles, then the byte boundary
      if (f + uint64_t(bytes) > in_len || start + bytes + kMaxGroupBytes + 2 > cap) return LZMAT_STATUS_OUTPUT_FULL;
      w.pos = fpos;
      if (fpos & 1) out[fpos >> 1] &= 15;
      w.put(0x80 | ((p - 4) & 0x7F), 2);
      w.put(((p - 4) >> 7) << 2, 2);
      w.put(15, 1);
      w.put(255, 2);
      w.put(lzmat::kRawEscape, 4);
      if (w.pos & 1) w.put(0, 1);
      std::memcpy(out + (w.pos >> 1), in + f, bytes);
      w.pos += uint64_t(bytes) * 2;
      j = f + bytes;
      f = j;
      c = 0;
      e = 0;
      flag_pos = w.pos;
      fpos = w.pos;
    } else {
      w.store_flag(flag_pos, flag);
      flag_pos = w.pos;
    }
    w.put(0, 2);  // reserve the next flag value
    flag = 0;
    items = 0;
    group_has_match = false;
    if (flag_pos + 2 >= limit) return LZMAT_STATUS_OUTPUT_FULL;
  }
  if (items < 8) flag |= 0xFFu >> items;
  w.store_flag(flag_pos, flag);
  *out_len = uint32_t((w.pos + 1) / 2);
  return LZMAT_STATUS_OK;
}
