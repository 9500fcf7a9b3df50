// BriefLZ levels 5 to 10: a cheapest coding of the whole input found by
// dynamic programming from the end towards the start over a bit-cost model
// of the stream, then written in a forward pass.
//
// Work memory of n input bytes, as 32-bit words:
//   [0, n)       prev: hash-chain link of each position; later cost: bits
//                needed to code the input from that position to the end
//   [n, ...)     lookup: chain heads (2^bits words); later mpos: the chosen
//                match source of each position. Word n is also cost[n] = 0.
//   [2n, 3n)     mlen: the chosen item length of each position (1 = literal)
#include <cstring>

#include "brieflz.h"
#include "brieflz_internal.h"

namespace blz {

namespace {

// Bits of a match of length l >= 4 whose source is pos for position cur.
inline uint32_t match_cost(uint32_t l, uint32_t cur, uint32_t pos) {
  return 9 + gamma_bits(l - 2) + gamma_bits(((cur - 1 - pos) >> 8) + 2);
}

}  // namespace

uint32_t pack_optimal(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t* wm, uint32_t max_depth,
                      uint32_t accept_len, bool left_extension) {
  if (n == 0) return 0;
  dst[0] = src[0];
  if (n == 1) return 1;
  bit_writer bw(dst);
  if (n < 4) {
    for (uint32_t i = 1; i < n; ++i) bw.put_literal(src[i]);
    return bw.finish(dst);
  }
  const uint32_t last = n >= 5 ? n - 4 : 0;
  const size_t N = n;
  const int bits = 2 * N < 131072 ? 17 : int(mem::bsr32(n));
  uint32_t* prev = wm;
  uint32_t* cost = wm;
  uint32_t* lookup = wm + N;
  uint32_t* mpos = wm + N;
  uint32_t* mlen = wm + 2 * N;

  std::memset(lookup, 0xFF, (size_t(1) << bits) * sizeof(uint32_t));
  if (last > 0) {
    for (uint32_t i = 0; i <= last; ++i) {
      uint32_t h = hash4(src + i, bits);
      prev[i] = lookup[h];
      lookup[h] = i;
    }
  }

  mlen[N - 3] = mlen[N - 2] = mlen[N - 1] = 1;
  cost[N - 3] = 27;
  cost[N - 2] = 18;
  cost[N - 1] = 9;
  cost[N] = 0;

  for (uint32_t cur = last; cur >= 1; --cur) {
    uint32_t pos = prev[cur];  // read before the word becomes cost[cur]
    cost[cur] = cost[cur + 1] + 9;
    mlen[cur] = 1;
    uint32_t best = 3;
    for (uint32_t depth = max_depth; pos != kEmpty && depth > 0; --depth, pos = prev[pos]) {
      const uint32_t limit = n - cur;
      // Once a match reaches the end of the input no later candidate can be longer.
      if (best >= limit) break;
      if (src[pos + best] != src[cur + best] || src[pos] != src[cur]) continue;
      uint32_t len = match_len(src + pos, src + cur, limit);
      if (len > best) {
        uint32_t min_cost = 0xFFFFFFFFu, min_len = 0;
        for (uint32_t l = best + 1; l <= len; ++l) {
          uint32_t c = match_cost(l, cur, pos) + cost[cur + l];
          if (c < min_cost) {
            min_cost = c;
            min_len = l;
          }
        }
        best = len;
        if (min_cost < cost[cur]) {
          cost[cur] = min_cost;
          mpos[cur] = pos;
          mlen[cur] = min_len;
          if (left_extension && pos > 0 && src[pos - 1] == src[cur - 1]) {
            // Positions covered by stepping the match back get no search of their own.
            uint32_t length = min_len;
            do {
              --cur;
              --pos;
              ++length;
              cost[cur] = match_cost(length, cur, pos) + cost[cur + length];
              mpos[cur] = pos;
              mlen[cur] = length;
            } while (pos > 0 && src[pos - 1] == src[cur - 1]);
            break;
          }
        }
      }
      if (len >= accept_len) break;
    }
  }

  for (uint32_t i = 1; i < n;) {
    if (mlen[i] == 1) {
      bw.put_literal(src[i]);
      ++i;
    } else {
      bw.put_match(mlen[i], i - 1 - mpos[i]);
      i += mlen[i];
    }
  }
  return bw.finish(dst);
}

}  // namespace blz

uint32_t blz_pack_leparse(const void* src, void* dst, uint32_t src_size, void* workmem, uint32_t max_depth,
                          uint32_t accept_len) {
  return blz::pack_optimal(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), src_size,
                           static_cast<uint32_t*>(workmem), max_depth, accept_len, true);
}
