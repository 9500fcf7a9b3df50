#include "zling_lz.h"

#include <cstring>

#include "common/mem.h"

namespace zling::lz {

namespace {

constexpr uint32_t kPositionMask = 0xFFFFFF;

// Hash of the four bytes at p: a 13-bit bucket and an 8-bit check byte that
// rejects most candidates of the same bucket without touching their data.
inline uint32_t hash4(const uint8_t* p) { return mem::load_le32(p) + p[3] * 13337u + p[2] * 137u; }

// Length of the common prefix of a and b, at most kMaxMatch; both need
// kMaxMatch readable bytes plus 5 for the word compares.
inline int match_length(const uint8_t* a, const uint8_t* b) {
  int len = 0;
  for (; len < 256; len += 8) {
    const uint64_t diff = mem::load64(a + len) ^ mem::load64(b + len);
    if (diff) return len + int(mem::ctz64(diff) >> 3);
  }
  while (len < kMaxMatch && a[len] == b[len]) ++len;
  return len;
}

inline uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

ZlingMTFEncoder::ZlingMTFEncoder() {
  for (int r = 0; r < 256; ++r) {
    byte_at_[r] = mtfinit[r];
    rank_of_[mtfinit[r]] = uint8_t(r);
  }
}

ZlingMTFDecoder::ZlingMTFDecoder() { std::memcpy(byte_at_, mtfinit, 256); }

ZlingRolzEncoder::ZlingRolzEncoder() = default;

void ZlingRolzEncoder::Reset() {
  for (Context& ctx : contexts_) {
    std::memset(ctx.link, 0xFF, sizeof ctx.link);
    std::memset(ctx.position, 0, sizeof ctx.position);
    ctx.ring_head = 0;
    std::memset(ctx.head, 0xFF, sizeof ctx.head);
  }
}

int ZlingRolzEncoder::Encode(int level, const uint8_t* chunk, uint16_t* symbols, int len, int capacity, int* pos) {
  switch (level) {
    case 0: return EncodeImpl<2, 1, 0>(chunk, symbols, len, capacity, pos);
    case 1: return EncodeImpl<4, 1, 0>(chunk, symbols, len, capacity, pos);
    case 2: return EncodeImpl<6, 2, 0>(chunk, symbols, len, capacity, pos);
    case 3: return EncodeImpl<8, 3, 1>(chunk, symbols, len, capacity, pos);
    case 4: return EncodeImpl<16, 4, 2>(chunk, symbols, len, capacity, pos);
    default: return -1;
  }
}

// kChain: candidates tried at a position; kLookahead1/2: candidates tried at
// the next two positions, where a longer match drops the one found here.
template <int kChain, int kLookahead1, int kLookahead2>
int ZlingRolzEncoder::EncodeImpl(const uint8_t* chunk, uint16_t* symbols, int len, int capacity, int* pos) {
  RepeatEntry rep[256] = {};
  int ip = *pos, op = 0;

  // The first two bytes of a chunk have no context to code them in.
  if (ip == 0 && ip < len && op < capacity - 1) symbols[op++] = chunk[ip++];
  if (ip == 1 && ip < len && op < capacity - 1) symbols[op++] = chunk[ip++];

  // Does the position `p` (context chunk[p - 1]) have a candidate whose four
  // bytes at offset `off` agree with its own? Up to `tries` candidates.
  auto lookahead_agrees = [&](int p, int off, int tries) {
    const Context& ctx = contexts_[chunk[p - 1]];
    uint16_t node = ctx.head[hash4(chunk + p) & ((1u << kHashBits) - 1)];
    if (node == kNone) return false;
    const uint32_t want = mem::load32(chunk + p + off);
    uint32_t last = uint32_t(p);
    for (int i = 0; i < tries; ++i) {
      const uint32_t cand = ctx.position[node] & kPositionMask;
      if (cand >= last) break;
      if (mem::load32(chunk + cand + off) == want) return true;
      last = cand;
      node = ctx.link[node];
      if (node == kNone) break;
    }
    return false;
  };

  while (ip < len && op < capacity - 1) {
    const uint8_t c = chunk[ip - 1];
    const uint8_t* cur = chunk + ip;

    if (ip + kSpare < len) {
      Context& ctx = contexts_[c];
      const uint32_t h = hash4(cur);
      const uint32_t bucket = h & ((1u << kHashBits) - 1);
      const uint32_t check = h >> kHashBits & 0xFF;
      const uint16_t s = uint16_t((ctx.ring_head + 1) & kRingMask);
      const uint16_t old = ctx.head[bucket];
      ctx.ring_head = s;
      ctx.link[s] = old;
      ctx.position[s] = uint32_t(ip) | check << 24;
      ctx.head[bucket] = s;

      int best_len = kMinMatch - 1;
      uint16_t best_slot = 0;
      if (old != kNone && old != s) {
        const uint32_t cur4 = mem::load32(cur);
        uint16_t node = old;
        uint32_t last = uint32_t(ip);
        for (int i = 0; i < kChain; ++i) {
          const uint32_t entry = ctx.position[node];
          const uint32_t cand = entry & kPositionMask;
          if (cand >= last) break;
          last = cand;
          const uint8_t* cp = chunk + cand;
          if (entry >> 24 == check && cp[best_len] == cur[best_len] && mem::load32(cp) == cur4) {
            const int n = match_length(cur, cp);
            if (n > best_len) {
              best_len = n;
              best_slot = node;
              if (n == kMaxMatch) break;
            }
          }
          node = ctx.link[node];
          if (node == kNone) break;
        }
      }

      if (best_len >= kMinMatch) {
        // A longer match one or two bytes on: code this byte on its own.
        const bool lazy = best_len < 128 &&
                          ((kLookahead1 > 0 && lookahead_agrees(ip + 1, best_len - 3, kLookahead1)) ||
                           (kLookahead2 > 0 && lookahead_agrees(ip + 2, best_len - 3, kLookahead2)));
        if (!lazy) {
          symbols[op++] = uint16_t(best_len + kMatchBase - kMinMatch);
          symbols[op++] = uint16_t((s - best_slot) & kRingMask);
          ip += best_len;
          RepeatEntry& r = rep[chunk[ip - 3]];
          const uint16_t w = word_at(chunk + ip - 2);
          if (r.first != w) {
            r.second = r.first;
            r.first = w;
          }
          continue;
        }
      }
    }

    if (ip + 1 < len) {
      const uint16_t w = word_at(cur);
      RepeatEntry& r = rep[c];
      if (w == r.first) {
        symbols[op++] = kRepeat1;
        ip += 2;
        continue;
      }
      if (w == r.second) {
        symbols[op++] = kRepeat2;
        r.second = r.first;
        r.first = w;
        ip += 2;
        continue;
      }
    }

    symbols[op++] = uint16_t(mtf_[c].Encode(*cur));
    RepeatEntry& r = rep[chunk[ip - 2]];
    r.second = r.first;
    r.first = word_at(cur - 1);
    ip += 1;
  }
  *pos = ip;
  return op;
}

void ZlingRolzDecoder::Reset() {
  std::memset(count_, 0, sizeof count_);
}

int ZlingRolzDecoder::Decode(const uint16_t* symbols, uint8_t* chunk, int count, int end, int* pos) {
  // Matches may run kMaxMatch bytes plus a wide copy's overrun past the end
  // position; the chunk buffer has kSpare bytes of room for that and no more.
  if (end < 0 || end > kChunkSize) return -1;
  RepeatEntry rep[256] = {};
  int op = *pos, ip = 0;

  if (op == 0 && ip < count) chunk[op++] = uint8_t(symbols[ip++]);
  if (op == 1 && ip < count) chunk[op++] = uint8_t(symbols[ip++]);
  if (op > end) return -1;

  while (ip < count) {
    const uint8_t c = chunk[op - 1];
    uint32_t* const ring = rings_[c];
    const uint32_t sym = symbols[ip++];
    const uint32_t head = ++count_[c];
    ring[head & kRingMask] = uint32_t(op);

    if (sym < 256) {
      const uint8_t b = mtf_[c].Decode(int(sym));
      chunk[op] = b;
      RepeatEntry& r = rep[chunk[op - 2]];
      r.second = r.first;
      r.first = uint16_t(c << 8 | b);
      op += 1;
    } else if (sym == kRepeat1) {
      const uint16_t w = rep[c].first;
      chunk[op] = uint8_t(w >> 8);
      chunk[op + 1] = uint8_t(w);
      op += 2;
    } else if (sym == kRepeat2) {
      RepeatEntry& r = rep[c];
      const uint16_t w = r.second;
      chunk[op] = uint8_t(w >> 8);
      chunk[op + 1] = uint8_t(w);
      r.second = r.first;
      r.first = w;
      op += 2;
    } else if (sym < kMatchBase + 256 && ip < count) {
      const uint32_t index = symbols[ip++] & kRingMask;
      const uint32_t src = index < head ? ring[(head - index) & kRingMask] : 0;
      // Index 0 names the position being decoded: its bytes do not exist yet.
      if (src >= uint32_t(op)) return -1;
      const int n = int(sym) - (kMatchBase - kMinMatch);
      mem::match_copy_wild(chunk + op, size_t(uint32_t(op) - src), size_t(n));
      op += n;
      RepeatEntry& r = rep[chunk[op - 3]];
      const uint16_t w = word_at(chunk + op - 2);
      if (r.first != w) {
        r.second = r.first;
        r.first = w;
      }
    } else {
      return -1;  // not a main symbol, or a match without its index
    }
    if (op > end) return -1;
  }
  if (op != end) return -1;
  *pos = op;
  return 0;
}

}  // namespace zling::lz
