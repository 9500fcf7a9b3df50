// Tornado's match finders. Every finder indexes window positions as 32-bit
// offsets from the window start (`base`), so the compressor shifts or clears
// it whenever the window moves. `find_matchlen` returns the longest match it
// accepts (its source in `last_match`), `find_all_matches` lists every
// improving (length, distance) pair; both enter the position as they search.
// No match ends past the caller's limit, and every length is checked against
// the window's real bytes (caches only reject candidates early).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/mem.h"
#include "tor_memory.h"

namespace tornado {

// ---- Shared arithmetic ----

inline uint32_t w32(const uint8_t* p) { return mem::load_le32(p); }
inline uint32_t w16(const uint8_t* p) { return mem::load_le16(p); }

// Hash of the N bytes at p (N = 4 to 7); products wrap in 32 bits.
template <int N>
inline uint32_t hash_bytes(const uint8_t* p) {
  static_assert(N >= 4 && N <= 7, "hashes cover 4 to 7 bytes");
  if constexpr (N == 4) return w32(p) * 123456791u;
  else return w32(p) * 123456791u + w32(p + (N - 4)) * 789567123u;
}

// Row of a hash in a table indexed by its top `bits` bits (bits 0: one row).
inline uint32_t top_bits(uint32_t h, uint32_t shift) { return uint32_t(uint64_t(h) >> shift); }

// Leading bytes of p and q that agree, at most `limit`.
inline uint32_t check_match_len(const uint8_t* p, const uint8_t* q, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = mem::load64(p + n) ^ mem::load64(q + n);
    if (x) return n + (mem::ctz64(x) >> 3);
    n += 8;
  }
  while (n < limit && p[n] == q[n]) ++n;
  return n;
}

// Bytes a match at p may cover before the limit (0 when p is past it).
inline uint32_t room_before(const uint8_t* p, const uint8_t* limit) {
  return p < limit ? uint32_t(limit - p) : 0;
}

// Leading bytes in which a 4-byte cache agrees with v (0 to 4); the cache's
// first byte is its lowest.
inline int cache_level(uint32_t cache, uint32_t v) {
  const uint32_t x = cache ^ v;
  return x ? int(mem::ctz32(x) >> 3) : 4;
}

inline uint32_t floor_log2(uint64_t v) { return v ? 63u - mem::clz64(v) : 0; }

// Starts loading the cache line at p. GCC deletes `__builtin_prefetch` from
// small member functions whose only effect it is (it treats them as free of
// side effects), so the instruction is written out where it can be.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Entry of a table removed by a shift of n bytes: offsets at or before n no
// longer name a position of the window.
inline void shift_offsets(uint32_t* t, size_t count, uint32_t n, uint32_t gone) {
  for (size_t i = 0; i < count; ++i) t[i] = t[i] > n ? t[i] - n : gone;
}

// A table from BigAlloc with its size, freed on destruction.
struct BigTable {
  uint32_t* data = nullptr;
  size_t count = 0;
  BigTable() = default;
  // A zero-filled table of n entries (none on failure).
  void allocate(size_t n) {
    data = static_cast<uint32_t*>(BigAlloc(int64_t(n * 4), DefaultLargePageMode));
    count = data ? n : 0;
  }
  BigTable(const BigTable&) = delete;
  BigTable& operator=(const BigTable&) = delete;
  ~BigTable() { BigFree(data); }
  void fill(uint32_t v) { std::fill(data, data + count, v); }
};

// ---- One-array finders ----

// A table of 2^floor(log2(hash size)) / 4 offsets in rows of `row width`
// entries; a row is selected by the top bits of the position's hash.
// `kEmpty` is the offset every entry starts with: 1 (the window's second
// byte, a real if unlikely candidate) or 0 (no position).
template <uint32_t kEmpty>
struct BaseMatchFinder {
  uint32_t entries = 0;
  uint32_t shift_bits = 32;
  uint32_t mask = 0;
  BigTable table;
  const uint8_t* last_match = nullptr;
  uint8_t* base;
  int row_width;

  BaseMatchFinder(uint8_t* buf, uint32_t hash_size, int width) : base(buf), row_width(width) {
    const uint32_t log_entries = std::max<uint32_t>(floor_log2(hash_size), 2) - 2;
    entries = 1u << log_entries;
    shift_bits = 32 - log_entries;
    // A row never extends past the table.
    uint32_t span = 1;
    while (span < uint32_t(std::max(width, 1))) span <<= 1;
    if (span > entries) {
      span = entries;
      row_width = int(entries);
    }
    mask = width ? (entries - 1) & ~(span - 1) : 0;
    table.allocate(entries);
    if (kEmpty) table.fill(kEmpty);
  }
  uint32_t* row_of(uint32_t h) { return table.data + (top_bits(h, shift_bits) & mask); }
  int error() const { return table.data ? 0 : -5; }
  void clear_hash(uint8_t*) { table.fill(kEmpty); }
  // `held` (bytes in the window before the move) matters to the tree only.
  void shift(uint8_t*, uint32_t n, uint32_t = 0) { shift_offsets(table.data, table.count, n, kEmpty); }
  uint32_t off(const uint8_t* p) const { return uint32_t(p - base); }
};

// One candidate per row: the previous position with the same hash.
struct MatchFinder1 : BaseMatchFinder<1> {
  static constexpr int kMin = 4;
  MatchFinder1(uint8_t* buf, uint32_t hash_size, int) : BaseMatchFinder(buf, hash_size, 1) {}
  int find_matchlen(uint8_t* p, uint8_t* limit, int = 0) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    const uint8_t* c = base + row[0];
    row[0] = off(p);
    last_match = c;
    if (w32(c) != w32(p)) return 0;
    return int(check_match_len(p, c, room_before(p, limit)));
  }
};

// Two candidates per row, newest first.
struct MatchFinder2 : BaseMatchFinder<1> {
  static constexpr int kMin = 4;
  MatchFinder2(uint8_t* buf, uint32_t hash_size, int) : BaseMatchFinder(buf, hash_size, 2) {}
  void update_hash(uint8_t* p) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    row[1] = row[0];
    row[0] = off(p);
  }
  int find_matchlen(uint8_t* p, uint8_t* limit, int = 0) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    const uint8_t* c1 = base + row[0];
    const uint8_t* c2 = base + row[1];
    row[1] = row[0];
    row[0] = off(p);
    const uint32_t room = room_before(p, limit);
    if (w32(c1) != w32(p)) {
      last_match = c2;
      return w32(c2) == w32(p) ? int(check_match_len(p, c2, room)) : 0;
    }
    uint32_t len = check_match_len(p, c1, room);
    last_match = c1;
    if (c2[0] == p[0] && c2[len] == p[len]) {
      const uint32_t len2 = check_match_len(p, c2, room);
      if (len2 > len) {
        len = len2;
        last_match = c2;
      }
    }
    return int(len);
  }
};

// Rows of positions with distinct four-byte strings: the first row entry
// whose four bytes equal p's is the match, and p replaces it. kNearOnly (the
// lazy compressors' form) stops the walk at the first entry farther than
// 49,151 bytes.
template <int N, bool kNearOnly = false>
struct ExactMatchFinder : BaseMatchFinder<1> {
  static_assert(N == 4, "four-byte rows");
  static constexpr int kMin = 4;
  ExactMatchFinder(uint8_t* buf, uint32_t hash_size, int width) : BaseMatchFinder(buf, hash_size, width) {}
  // p replaces the row's first entry (insertion without search).
  void update_hash(uint8_t* p) { row_of(hash_bytes<4>(p))[0] = off(p); }
  int find_matchlen(uint8_t* p, uint8_t* limit, int = 0) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    const uint32_t v = w32(p);
    uint32_t prev = off(p);
    const bool fits = room_before(p, limit) >= 4;
    for (int i = 0; i < row_width; ++i) {
      const uint32_t cur = row[i];
      row[i] = prev;
      const uint8_t* c = base + cur;
      if (kNearOnly && uint32_t(p - c) > 49151) return 0;
      if (fits && w32(c) == v) {
        last_match = c;
        return 4;
      }
      prev = cur;
    }
    return 0;
  }
  // Lists (4, distance) for the match found.
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    if (find_matchlen(p, limit) == 4) {
      *out++ = 4;
      *out++ = uint32_t(p - last_match);
    }
    return out;
  }
};

// Rows of the latest positions, newest first (optimal parsers): every
// candidate that reaches at least the best length so far is listed.
template <int N>
struct MatchFinderN : BaseMatchFinder<1> {
  static_assert(N == 4, "four-byte rows");
  static constexpr int kMin = 4;
  MatchFinderN(uint8_t* buf, uint32_t hash_size, int width) : BaseMatchFinder(buf, hash_size, width) {}
  void update_hash(uint8_t* p) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    std::memmove(row + 1, row, size_t(row_width - 1) * 4);
    row[0] = off(p);
  }
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    uint32_t* row = row_of(hash_bytes<4>(p));
    const uint32_t room = room_before(p, limit);
    uint32_t prev = off(p);
    uint32_t best = 3;
    for (int i = 0; i < row_width; ++i) {
      const uint32_t cur = row[i];
      row[i] = prev;
      prev = cur;
      const uint8_t* c = base + cur;
      uint32_t len;
      if (i == 0) {
        if (w32(c) != w32(p) || room < 4) continue;
        len = check_match_len(p, c, room);
      } else {
        if (best >= room || c[best] != p[best]) continue;
        len = check_match_len(p, c, room);
        if (len < best) continue;
      }
      best = len;
      *out++ = len;
      *out++ = uint32_t(p - c);
    }
    return out;
  }
};

// ---- Caching finders ----

// Distance caps of the cache levels: a candidate whose cache agrees in only
// `level` leading bytes gives a short match, worth coding only when near.
struct LevelCaps {
  uint32_t cap[4];  // by agreeing cache bytes 1 to 3 (index 0 unused)
};

// Rows of w slots (offset, the four bytes at offset + N - 1). Most
// candidates are rejected by their cache without reading the window.
template <int N>
struct CachingTable {
  uint32_t total = 0;  // 32-bit entries: 2 x w x rows
  uint32_t shift_bits = 32;
  BigTable table;
  const uint8_t* last_match = nullptr;
  uint8_t* base;
  int w;
  uint32_t stride;

  // Slots per row and log2 of the row count for a table of hash_size bytes:
  // the largest power of two of rows that fits (at least one). A 2 GiB
  // table of power-of-two rows would need one entry more than 32 bits can
  // count; its rows lose a slot instead.
  static void geometry(uint32_t hash_size, int& width, uint32_t& log_rows) {
    if (hash_size == 0x80000000u && width > 0 && (width & (width - 1)) == 0) --width;
    const uint64_t rows = width > 0 ? uint64_t(hash_size) / (8 * uint64_t(width)) : 0;
    log_rows = rows ? floor_log2(rows) : 0;
  }

  CachingTable(uint8_t* buf, uint32_t hash_size, int width) : base(buf), w(width) {
    uint32_t log_rows;
    geometry(hash_size, w, log_rows);
    const uint64_t rows = uint64_t(1) << log_rows;
    shift_bits = 32 - log_rows;
    stride = 2 * uint32_t(std::max(w, 0));
    total = uint32_t(rows * stride);
    table.allocate(std::max<uint32_t>(total, 2));
  }
  uint32_t* row_of(const uint8_t* p) { return table.data + size_t(top_bits(hash_bytes<N>(p), shift_bits)) * stride; }
  uint32_t off(const uint8_t* p) const { return uint32_t(p - base); }
  int error() const { return table.data ? 0 : -5; }
  // Starts loading the row of p (the next position searched): rows are
  // reached at random and usually miss every cache. The optimal presets'
  // rows (24 to 64 slots, 192 to 512 bytes) are walked whole, so all of a
  // row is asked for; wider rows of custom methods only their first 512 bytes.
  void prefetch(const uint8_t* p) {
    const char* row = reinterpret_cast<const char*>(row_of(p));
    const uint32_t bytes = std::min<uint32_t>(stride * 4, 512);
    for (uint32_t b = 0; b < bytes; b += 64) prefetch_line(row + b);
  }
};

template <int N>
struct CachingMatchFinder : CachingTable<N> {
  static_assert(N >= 4 && N <= 6, "caching finders of 4 to 6 bytes");
  using CachingTable<N>::table;
  using CachingTable<N>::base;
  using CachingTable<N>::w;
  using CachingTable<N>::last_match;
  using CachingTable<N>::row_of;
  using CachingTable<N>::off;
  static constexpr int kMin = N;
  int k;  // insertion span: slots moved by an insertion without search

  CachingMatchFinder(uint8_t* buf, uint32_t hash_size, int width) : CachingTable<N>(buf, hash_size, width) {
    k = (w + (w % 2)) / 2;
    clear_hash(buf);
  }
  void clear_hash(uint8_t* window) {
    if (!table.data) return;
    const uint32_t c = w32(window + 4);
    for (size_t i = 0; i < table.count; i += 2) {
      table.data[i] = 1;
      table.data[i + 1] = c;
    }
  }
  void shift(uint8_t*, uint32_t n, uint32_t = 0) {
    uint32_t* t = table.data;
    for (size_t i = 0; i < table.count; i += 2) t[i] = t[i] > n ? t[i] - n : 1;
  }

  // Enters p without searching: slots 0 to k - 2 move down one place.
  void update_hash1(uint8_t* p) {
    uint32_t* row = row_of(p);
    if (k >= 2) std::memmove(row + 2, row, size_t(k - 1) * 8);
    row[0] = off(p);
    row[1] = w32(p + N - 1);
  }

  // Longest match at p (N = 4): lengths 4 to 6 are decided from the caches
  // and one comparison, each capped in distance; a fully agreeing cache is
  // measured. 3 is no match, 0 a short candidate too far or not real.
  int find_matchlen(uint8_t* p, uint8_t* limit, int = 0) {
    uint32_t* row = row_of(p);
    const uint32_t v = w32(p + N - 1);
    const uint32_t room = room_before(p, limit);
    uint32_t prev_off = off(p), prev_cache = v;
    int best_level = 0;
    const uint8_t* cand = nullptr;
    int i = 0;
    uint32_t len = 0;
    for (; i < w; ++i) {
      uint32_t* slot = row + 2 * i;
      const uint32_t o = slot[0], c = slot[1];
      slot[0] = prev_off;
      slot[1] = prev_cache;
      prev_off = o;
      prev_cache = c;
      const int level = cache_level(c, v);
      if (level > best_level) {
        best_level = level;
        cand = base + o;
        if (level == 4) {
          ++i;
          break;
        }
      }
    }
    if (best_level == 0) return N - 1;
    if (best_level < 4) {
      static constexpr uint32_t kCaps[4] = {0, 49151, 0x2FFFF, 0xFFFFF};
      const uint32_t want = uint32_t(N + best_level - 1);
      if (uint32_t(p - cand) > kCaps[best_level] || room < want || check_match_len(p, cand, want) < want) return 0;
      last_match = cand;
      return int(want);
    }
    // Full phase: measure, then every later fully agreeing slot that agrees
    // at the current best length too.
    len = room >= 4 && w32(cand) == w32(p) ? check_match_len(p, cand, room) : 3;
    last_match = cand;
    for (; i < w; ++i) {
      uint32_t* slot = row + 2 * i;
      const uint32_t o = slot[0], c = slot[1];
      slot[0] = prev_off;
      slot[1] = prev_cache;
      prev_off = o;
      prev_cache = c;
      if (c != v) continue;
      const uint8_t* q = base + o;
      if (len >= room || q[len] != p[len] || w32(q) != w32(p)) continue;
      const uint32_t l2 = check_match_len(p, q, room);
      if (l2 > len) {
        len = l2;
        last_match = q;
      }
    }
    return len < 4 ? 3 : int(len);
  }

  // Every improving match at p (N = 5, 6; optimal parsers), lengths strictly
  // increasing, no distance cap.
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    uint32_t* row = row_of(p);
    const uint32_t v = w32(p + N - 1);
    const uint32_t room = room_before(p, limit);
    uint32_t prev_off = off(p), prev_cache = v;
    uint32_t last_len = N - 1;
    for (int i = 0; i < w; ++i) {
      uint32_t* slot = row + 2 * i;
      const uint32_t o = slot[0], c = slot[1];
      slot[0] = prev_off;
      slot[1] = prev_cache;
      prev_off = o;
      prev_cache = c;
      if (uint8_t(c) != uint8_t(v)) continue;
      const uint8_t* q = base + o;
      // The cache promises at least the length at which it first differs;
      // a candidate that cannot beat the last listed length is skipped.
      const uint32_t promised = uint32_t(N - 1 + cache_level(c, v));
      if (promised < 4 + uint32_t(N - 1) && promised <= last_len) continue;
      const uint32_t len = check_match_len(p, q, room);
      if (len < uint32_t(N) || len <= last_len) continue;
      last_len = len;
      *out++ = len;
      *out++ = uint32_t(p - q);
    }
    return out;
  }
};

// Rings of w slots with one cycle counter per row: an insertion writes one
// slot, the walk goes newest first and weighs length against distance.
template <int N>
struct CycledCachingMatchFinder : CachingTable<N> {
  static_assert(N == 4 || N == 5 || N == 7, "cycled finders of 4, 5 or 7 bytes");
  using CachingTable<N>::table;
  using CachingTable<N>::base;
  using CachingTable<N>::w;
  using CachingTable<N>::last_match;
  using CachingTable<N>::row_of;
  using CachingTable<N>::off;
  using CachingTable<N>::stride;
  using CachingTable<N>::shift_bits;
  static constexpr int kMin = N;
  // Cycle counters: a row's newest slot. 16 bits hold any valid row width.
  uint16_t* cycle = nullptr;
  size_t rows = 0;

  CycledCachingMatchFinder(uint8_t* buf, uint32_t hash_size, int width) : CachingTable<N>(buf, hash_size, width) {
    rows = size_t(1) << (32 - shift_bits);
    cycle = static_cast<uint16_t*>(BigAlloc(int64_t(rows * 2), DefaultLargePageMode));
  }
  ~CycledCachingMatchFinder() { BigFree(cycle); }
  CycledCachingMatchFinder(const CycledCachingMatchFinder&) = delete;
  int error() const { return table.data && cycle ? 0 : -5; }
  void clear_hash(uint8_t*) {
    if (table.data) table.fill(0);
    if (cycle) std::fill(cycle, cycle + rows, uint16_t(0));
  }
  void shift(uint8_t*, uint32_t n, uint32_t = 0) {
    uint32_t* t = table.data;
    for (size_t i = 0; i < table.count; i += 2) t[i] = t[i] > n ? t[i] - n : 0;
  }

  // Enters p into its ring and returns the row and the slot it took.
  uint32_t* insert(uint8_t* p, uint32_t v, int& c) {
    const size_t r = top_bits(hash_bytes<N>(p), shift_bits);
    uint32_t* row = table.data + r * stride;
    c = cycle[r] ? cycle[r] - 1 : w - 1;
    cycle[r] = uint16_t(c);
    row[2 * c] = off(p);
    row[2 * c + 1] = v;
    return row;
  }
  void update_hash(uint8_t* p) {
    int c;
    insert(p, w32(p + N - 1), c);
  }

  int find_matchlen(uint8_t* p, uint8_t* limit, int = 0) {
    const uint32_t v = w32(p + N - 1);
    int c;
    const uint32_t* row = insert(p, v, c);
    const uint32_t room = room_before(p, limit);
    int level = 0;
    const uint8_t* cand = nullptr;
    uint32_t d = 0;
    int j = c;
    int left = w - 1;
    uint32_t len = 0;
    bool full = false;
    while (left-- > 0) {
      if (++j == w) j = 0;
      const uint32_t o = row[2 * j];
      if (o == 0) break;
      const uint8_t* q = base + o;
      const uint32_t d2 = uint32_t(p - q);
      if (!full) {
        const int l2 = cache_level(row[2 * j + 1], v);
        if (l2 <= level) continue;
        const bool take = !cand || l2 >= level + 2 || d >= d2 / 64 || (l2 == 4 && w32(q + N) == w32(p + N));
        if (!take) continue;
        level = l2;
        cand = q;
        d = d2;
        if (level == 4) {
          full = true;
          len = check_match_len(p, q, room);
        }
        continue;
      }
      // Full phase: later fully agreeing slots that agree at the current
      // length are measured; longer by two, or by one while near enough.
      if (row[2 * j + 1] != v || len >= room || q[len] != p[len]) continue;
      const uint32_t l2 = check_match_len(p, q, room);
      if (l2 >= len + 2 || (l2 == len + 1 && d >= d2 / 64)) {
        len = l2;
        cand = q;
        d = d2;
      }
    }
    if (level == 0) return N - 1;
    last_match = cand;
    if (full) return len >= uint32_t(N) ? int(len) : 0;
    static constexpr uint32_t kCaps4[4] = {0, 49151, 196607, 1048575};
    static constexpr uint32_t kCaps5[4] = {0, 196607, 1048575, 0xBFFFFF};
    static constexpr uint32_t kCaps7[4] = {0, 0xBFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t cap = N == 4 ? kCaps4[level] : N == 5 ? kCaps5[level] : kCaps7[level];
    const uint32_t want = uint32_t(N + level - 1);
    if (d > cap || room < want || check_match_len(p, cand, want) < want) return 0;
    return int(want);
  }
};

// ---- Binary tree finder ----

// Heads by the 5-byte hash, and two links per window position ordering the
// earlier positions of a bucket as a binary search tree by their bytes.
template <int N>
struct BinaryTreeMatchFinder : BaseMatchFinder<0> {
  static_assert(N == 5, "five-byte heads");
  static constexpr int kMin = N;
  uint32_t* tree = nullptr;  // links [2 x offset] smaller, [2 x offset + 1] greater
  size_t tree_bytes = 0;

  BinaryTreeMatchFinder(uint8_t* buf, uint32_t hash_size, int width, uint32_t window)
      : BaseMatchFinder(buf, hash_size, 1) {
    row_width = width;
    tree_bytes = size_t(window) * 8 + 16;
    tree = static_cast<uint32_t*>(BigAlloc(int64_t(tree_bytes), DefaultLargePageMode));
  }
  ~BinaryTreeMatchFinder() { BigFree(tree); }
  BinaryTreeMatchFinder(const BinaryTreeMatchFinder&) = delete;
  int error() const { return table.data && tree ? 0 : -5; }
  // Heads only: links are reached through heads alone.
  void clear_hash(uint8_t*) { table.fill(0); }
  // Heads and links move with the window; the first n positions' links go.
  void shift(uint8_t*, uint32_t n, uint32_t held) {
    shift_offsets(table.data, table.count, n, 0);
    const size_t keep = held > n ? size_t(held - n) : 0;
    std::memmove(tree, tree + 2 * size_t(n), keep * 8);
    shift_offsets(tree, keep * 2, n, 0);
  }

  void prefetch(const uint8_t* p) { prefetch_line(row_of(hash_bytes<5>(p))); }

  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    uint32_t* head = row_of(hash_bytes<5>(p));
    const uint32_t pos = off(p);
    uint32_t node = *head;
    *head = pos;
    uint32_t* smaller = tree + 2 * size_t(pos);
    uint32_t* greater = smaller + 1;
    const uint32_t room = room_before(p, limit);
    if (room <= 4) {
      *smaller = *greater = 0;
      return out;
    }
    uint32_t len_smaller = 0, len_greater = 0, best = 4;
    for (int steps = row_width; node != 0 && steps > 0; --steps) {
      const uint8_t* q = base + node;
      uint32_t len = std::min(len_smaller, len_greater);
      len += check_match_len(p + len, q + len, room - len);
      if (len > best) {
        best = len;
        *out++ = len;
        *out++ = uint32_t(p - q);
      }
      if (len == room) break;  // the node and its subtrees leave the tree
      uint32_t* links = tree + 2 * size_t(node);
      if (q[len] < p[len]) {
        *smaller = node;
        smaller = links + 1;
        node = *smaller;
        len_smaller = len;
      } else {
        *greater = node;
        greater = links;
        node = *greater;
        len_greater = len;
      }
    }
    *smaller = *greater = 0;
    return out;
  }
};

// ---- Short matches ----

// A finder plus two tables of the latest positions with the same three and
// two bytes, for matches of 3 (distance up to 6,143) and 2 (up to 255).
template <class MF, int bits3, int bits2, bool flag>
struct Hash3 : MF {
  uint32_t* t3 = nullptr;
  uint32_t* t2 = nullptr;

  template <class... Args>
    requires std::is_constructible_v<MF, uint8_t*, Args...>
  Hash3(uint8_t* buf, Args... args) : MF(buf, args...) {
    t3 = static_cast<uint32_t*>(MidAlloc(uint64_t(4) << bits3));
    t2 = static_cast<uint32_t*>(MidAlloc(uint64_t(4) << bits2));
    reset_short();
  }
  ~Hash3() {
    MidFree(t3);
    MidFree(t2);
  }
  Hash3(const Hash3&) = delete;
  void reset_short() {
    if (t3) std::fill(t3, t3 + (size_t(1) << bits3), 1u);
    if (t2) std::fill(t2, t2 + (size_t(1) << bits2), 1u);
  }
  int error() const { return t3 && t2 ? MF::error() : -5; }
  void clear_hash(uint8_t* window) {
    MF::clear_hash(window);
    reset_short();
  }
  void shift(uint8_t* window, uint32_t n, uint32_t held = 0) {
    MF::shift(window, n, held);
    shift_offsets(t3, size_t(1) << bits3, n, 1);
    shift_offsets(t2, size_t(1) << bits2, n, 1);
  }
  uint32_t* slot3(const uint8_t* p) { return t3 + (((w32(p) & 0xFFFFFF) * 234567913u) >> (32 - bits3)); }
  uint32_t* slot2(const uint8_t* p) { return t2 + ((w16(p) * 123456791u) >> (32 - bits2)); }
  uint32_t offset(const uint8_t* p) const { return uint32_t(p - this->base); }
  void update_short(uint8_t* p) {
    *slot3(p) = offset(p);
    *slot2(p) = offset(p);
  }
  void update_3(uint8_t* p) { *slot3(p) = offset(p); }

  // The 3- and 2-byte step after the finder found nothing: 3, 2, or 1.
  int short_match(uint8_t* p, uint8_t* limit) {
    const uint32_t room = room_before(p, limit);
    uint32_t* s3 = slot3(p);
    const uint8_t* c3 = this->base + *s3;
    *s3 = offset(p);
    uint32_t* s2 = slot2(p);
    if (uint32_t(p - c3) <= 6143 && room >= 3 && check_match_len(p, c3, 3) == 3) {
      *s2 = offset(p);
      this->last_match = c3;
      return 3;
    }
    const uint8_t* c2 = this->base + *s2;
    *s2 = offset(p);
    if (uint32_t(p - c2) <= 255 && room >= 2 && c2[0] == p[0] && c2[1] == p[1]) {
      this->last_match = c2;
      return 2;
    }
    return 1;
  }

  int find_matchlen(uint8_t* p, uint8_t* limit, int hint = 0) {
    const int len = MF::find_matchlen(p, limit, hint);
    if (len >= MF::kMin) {
      update_short(p);
      return len;
    }
    return short_match(p, limit);
  }

  // Optimal parsers: the 2- and 3-byte candidates (no distance cap), then
  // the finder's own list.
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    const uint32_t room = room_before(p, limit);
    uint32_t* s2 = slot2(p);
    const uint8_t* c2 = this->base + *s2;
    *s2 = offset(p);
    if (room >= 2 && c2[0] == p[0] && c2[1] == p[1]) {
      *out++ = 2;
      *out++ = uint32_t(p - c2);
    }
    uint32_t* s3 = slot3(p);
    const uint8_t* c3 = this->base + *s3;
    *s3 = offset(p);
    if (room >= 3 && check_match_len(p, c3, 3) == 3) {
      *out++ = 3;
      *out++ = uint32_t(p - c3);
    }
    return MF::find_all_matches(p, limit, out);
  }
};

// ---- Combined finders ----

template <class Main, class Aux>
struct CombineMF;

// Lazy presets 7 to 9: a cycled 5-byte finder and exact 4-byte rows for
// matches near enough to be worth four bytes.
template <>
struct CombineMF<CycledCachingMatchFinder<5>, ExactMatchFinder<4, true>> : CycledCachingMatchFinder<5> {
  using Main = CycledCachingMatchFinder<5>;
  static constexpr int kMin = 4;
  ExactMatchFinder<4, true> aux;
  CombineMF(uint8_t* buf, uint32_t hash_size, int width, uint32_t aux_hash_size, int aux_width)
      : Main(buf, hash_size, width), aux(buf, aux_hash_size, aux_width) {}
  int error() const { return Main::error() ? Main::error() : aux.error(); }
  void clear_hash(uint8_t* window) {
    Main::clear_hash(window);
    aux.clear_hash(window);
  }
  void shift(uint8_t* window, uint32_t n, uint32_t = 0) {
    Main::shift(window, n);
    aux.shift(window, n);
  }
  int find_matchlen(uint8_t* p, uint8_t* limit, int hint = 0) {
    const int len = Main::find_matchlen(p, limit, hint);
    if (len >= 6) {
      aux.update_hash(p);
      return len;
    }
    const uint8_t* main_src = last_match;
    if (aux.find_matchlen(p, limit) == 4) {
      if (len < 5 || uint32_t(p - aux.last_match) < uint32_t(p - main_src) / 64) {
        last_match = aux.last_match;
        return 4;
      }
    }
    return len == 5 ? 5 : 0;
  }
};

// Lazy preset 10: cycled 7-byte and cycled 4-byte finders.
template <>
struct CombineMF<CycledCachingMatchFinder<7>, CycledCachingMatchFinder<4>> : CycledCachingMatchFinder<7> {
  using Main = CycledCachingMatchFinder<7>;
  static constexpr int kMin = 4;
  CycledCachingMatchFinder<4> aux;
  CombineMF(uint8_t* buf, uint32_t hash_size, int width, uint32_t aux_hash_size, int aux_width)
      : Main(buf, hash_size, width), aux(buf, aux_hash_size, aux_width) {}
  int error() const { return Main::error() ? Main::error() : aux.error(); }
  void clear_hash(uint8_t* window) {
    Main::clear_hash(window);
    aux.clear_hash(window);
  }
  void shift(uint8_t* window, uint32_t n, uint32_t = 0) {
    Main::shift(window, n);
    aux.shift(window, n);
  }
  int find_matchlen(uint8_t* p, uint8_t* limit, int hint = 0) {
    const int len = Main::find_matchlen(p, limit, hint);
    if (len > 7) {
      aux.update_hash(p);
      return len;
    }
    const uint8_t* main_src = last_match;
    const int a = aux.find_matchlen(p, limit);
    if (len != 7 || a > 6) {
      last_match = aux.last_match;
      return a >= 4 ? a : 0;
    }
    if (a == 6 && uint32_t(p - aux.last_match) < uint32_t(p - main_src) / 64) {
      last_match = aux.last_match;
      return 6;
    }
    last_match = main_src;
    return 7;
  }
};

// Optimal presets: a long-match finder listed after a short-match one.
template <class Main, class Aux>
struct CombineMF : Main {
  static constexpr int kMin = 2;
  Aux aux;
  template <class... MainExtra>
    requires std::is_constructible_v<Main, uint8_t*, uint32_t, int, MainExtra...>
  CombineMF(uint8_t* buf, uint32_t hash_size, int width, uint32_t aux_hash_size, int aux_width, MainExtra... extra)
      : Main(buf, hash_size, width, extra...), aux(buf, aux_hash_size, aux_width) {}
  int error() const { return Main::error() ? Main::error() : aux.error(); }
  void clear_hash(uint8_t* window) {
    Main::clear_hash(window);
    aux.clear_hash(window);
  }
  void shift(uint8_t* window, uint32_t n, uint32_t held = 0) {
    Main::shift(window, n, held);
    aux.shift(window, n);
  }
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    out = aux.find_all_matches(p, limit, out);
    return Main::find_all_matches(p, limit, out);
  }
};

}  // namespace tornado
