// BriefLZ packer levels 1 to 4: greedy, lazy, and lazy over hash buckets of
// 2 and 4 positions; and the level dispatcher.
#include <cstring>

#include "brieflz.h"
#include "brieflz_internal.h"

using namespace blz;

namespace {

constexpr int kHashBits = 17;
constexpr uint32_t kHashSize = 1u << kHashBits;

// A 4-byte match pays off only when its offset is small enough.
constexpr uint32_t kGreedyMaxOffs4 = 32255;
constexpr uint32_t kLazyMaxOffs4 = 261631;

// Writes the first byte; returns the size for inputs of 0 or 1 byte, else 0
// (continue with the writer started behind it).
uint32_t start(const uint8_t* src, uint8_t* dst, uint32_t n) {
  if (n == 0) return 0;
  dst[0] = src[0];
  return n == 1 ? 1 : 0;
}

uint32_t end_with_literals(bit_writer& bw, const uint8_t* src, uint32_t cur, uint32_t n, const uint8_t* dst) {
  for (; cur < n; ++cur) bw.put_literal(src[cur]);
  return bw.finish(dst);
}

// The lazy decision shared by levels 2 to 4: the match (pos, len) at cur
// against a candidate q for cur + 1 whose length next_len >= len.
// Returns false when the current match is dropped for a literal at cur.
inline bool lazy_step(const uint8_t* src, uint32_t cur, uint32_t q, uint32_t next_len, uint32_t& pos, uint32_t& len) {
  uint32_t offs = cur - pos - 1;
  if (q > 0 && src[q - 1] == src[cur]) {
    // The next match extends back to cur: it may replace the current one.
    uint32_t new_offs = cur - q;
    if (next_len + 1 >= len + 2 || (next_len + 1 == len + 1 && (new_offs >> 3) <= offs)) {
      pos = q - 1;
      len = next_len + 1;
    }
    return true;
  }
  uint32_t next_offs = cur - q;
  bool better = (next_len >= len + 2 && (next_offs >> 3) < offs) || (next_len > len && next_offs < offs) ||
                next_offs < (offs >> 2);
  return !better;
}

// Codes the match (pos, len) at cur, or a literal when it does not pay.
template <uint32_t MaxOffs4>
inline void put_item(bit_writer& bw, const uint8_t* src, uint32_t& cur, uint32_t pos, uint32_t len) {
  if (len >= 5 || (len == 4 && cur - pos - 1 <= MaxOffs4)) {
    bw.put_match(len, cur - pos - 1);
    cur += len;
  } else {
    bw.put_literal(src[cur]);
    ++cur;
  }
}

// Levels 1 (greedy) and 2 (lazy): one position per hash entry.
template <bool Lazy>
uint32_t pack_single(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t* table) {
  if (n < 2) return start(src, dst, n);
  start(src, dst, n);
  bit_writer bw(dst);
  uint32_t cur = 1;
  if (n >= 5) {
    std::memset(table, 0xFF, kHashSize * sizeof(uint32_t));
    const uint32_t last = n - 4;
    uint32_t inserted = 0;
    while (cur <= last) {
      for (; inserted < cur; ++inserted) table[hash4(src + inserted, kHashBits)] = inserted;
      uint32_t pos = table[hash4(src + cur, kHashBits)];
      uint32_t len = 0;
      if (pos != kEmpty) len = match_len(src + pos, src + cur, n - cur);
      if (Lazy && len >= 4 && cur < n - 4) {
        table[hash4(src + cur, kHashBits)] = cur;
        inserted = cur + 1;
        uint32_t next_pos = table[hash4(src + cur + 1, kHashBits)];
        uint32_t next_limit = n - cur - 1;
        if (next_pos != kEmpty && next_pos != pos + 1 && len <= next_limit &&
            src[next_pos + len - 1] == src[cur + len]) {
          uint32_t next_len = match_len(src + next_pos, src + cur + 1, next_limit);
          if (next_len >= len && !lazy_step(src, cur, next_pos, next_len, pos, len)) len = 0;
        }
      }
      put_item<Lazy ? kLazyMaxOffs4 : kGreedyMaxOffs4>(bw, src, cur, pos, len);
    }
  }
  return end_with_literals(bw, src, cur, n, dst);
}

// Levels 3 and 4: lazy over buckets of B positions, newest first.
template <uint32_t B>
uint32_t pack_buckets(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t* table) {
  if (n < 2) return start(src, dst, n);
  start(src, dst, n);
  bit_writer bw(dst);
  uint32_t cur = 1;
  auto insert = [&](uint32_t p) {
    uint32_t* bucket = table + size_t(hash4(src + p, kHashBits)) * B;
    for (uint32_t i = B - 1; i > 0; --i) bucket[i] = bucket[i - 1];
    bucket[0] = p;
  };
  if (n >= 5) {
    std::memset(table, 0xFF, size_t(kHashSize) * B * sizeof(uint32_t));
    const uint32_t last = n - 4;
    uint32_t inserted = 0;
    while (cur <= last) {
      for (; inserted < cur; ++inserted) insert(inserted);
      const uint32_t* bucket = table + size_t(hash4(src + cur, kHashBits)) * B;
      uint32_t best_len = 0, best_pos = kEmpty;
      for (uint32_t i = 0; i < B && bucket[i] != kEmpty; ++i) {
        uint32_t p = bucket[i];
        if (best_len < n - cur && src[p + best_len] == src[cur + best_len]) {
          uint32_t l = match_len(src + p, src + cur, n - cur);
          if (l > best_len + 1 ||
              (l == best_len + 1 && (best_pos == kEmpty || ((cur - 1 - p) >> 3) <= cur - 1 - best_pos))) {
            best_len = l;
            best_pos = p;
          }
        }
        if (best_len >= 16) break;
      }
      if (best_len >= 4 && best_len <= 15 && cur < n - 4) {
        insert(cur);
        inserted = cur + 1;
        const uint32_t next_limit = n - cur - 1;
        const uint32_t* next = table + size_t(hash4(src + cur + 1, kHashBits)) * B;
        for (uint32_t i = 0; i < B && next[i] != kEmpty; ++i) {
          uint32_t q = next[i];
          if (best_len > next_limit || src[q + best_len - 1] != src[cur + best_len]) continue;
          uint32_t next_len = match_len(src + q, src + cur + 1, next_limit);
          if (next_len < best_len) continue;
          if (!lazy_step(src, cur, q, next_len, best_pos, best_len)) {
            best_len = 0;
            break;
          }
        }
      }
      put_item<kLazyMaxOffs4>(bw, src, cur, best_pos, best_len);
    }
  }
  return end_with_literals(bw, src, cur, n, dst);
}

}  // namespace

uint64_t blz_workmem_size_level(uint64_t src_size, int level) {
  switch (level) {
    case 1:
    case 2:
      return uint64_t(kHashSize) * 4;
    case 3:
      return uint64_t(kHashSize) * 2 * 4;
    case 4:
      return uint64_t(kHashSize) * 4 * 4;
    case 5: case 6: case 7: case 8: case 9: case 10:
      return 2 * src_size <= kHashSize ? 4 * src_size + uint64_t(kHashSize) * 4 : 12 * src_size;
    default:
      return BLZ_ERROR;
  }
}

uint64_t blz_workmem_size() { return uint64_t(kHashSize) * 4; }

uint64_t blz_max_packed_size(uint64_t src_size) { return src_size + src_size / 8 + 64; }

uint32_t blz_pack(const void* src, void* dst, uint32_t src_size, void* workmem) {
  return pack_single<false>(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), src_size,
                            static_cast<uint32_t*>(workmem));
}

uint32_t blz_pack_level(const void* src, void* dst, uint32_t src_size, void* workmem, int level) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t* wm = static_cast<uint32_t*>(workmem);
  switch (level) {
    case 1: return pack_single<false>(s, d, src_size, wm);
    case 2: return pack_single<true>(s, d, src_size, wm);
    case 3: return pack_buckets<2>(s, d, src_size, wm);
    case 4: return pack_buckets<4>(s, d, src_size, wm);
    case 5: return blz_pack_leparse(src, dst, src_size, workmem, 1, 0xFFFFFFFFu);
    case 6: return blz_pack_leparse(src, dst, src_size, workmem, 8, 32);
    case 7: return blz_pack_leparse(src, dst, src_size, workmem, 64, 64);
    case 8: return blz_pack_leparse(src, dst, src_size, workmem, 512, 128);
    case 9: return blz_pack_leparse(src, dst, src_size, workmem, 4096, 256);
    case 10: return pack_optimal(s, d, src_size, wm, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    default: return BLZ_ERROR;
  }
}
