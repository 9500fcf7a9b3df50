/*
 * Finds earlier occurrences of the bytes at a window position and records positions for later
 * searches. find_match gathers candidates of growing length from the repeat distances, hash
 * tables, tree and buckets, indexing the position on the way; FindMatch picks one of them by rule,
 * and FindMatchWithPrice prices each usable length. SlidePos and SlidePosFast index positions that
 * are not searched. A distance is abs_pos minus a table entry, so abs_pos has to advance by one
 * for each window byte.
 */
#include "csc_mf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "csc_model.h"
#include "platform/memory.h"

namespace csc {

namespace {

constexpr uint32_t kHash2Size = 16384;
constexpr uint32_t kHash3Size = 65536;
constexpr uint32_t kMaxUnits = 30;

inline uint32_t hash2(const uint8_t* p) { return (uint32_t(mem::load16(p)) * 0xFFF1u) & 0x3FFF; }
inline uint32_t hash3(const uint8_t* p) { return (uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 5) ^ p[2]; }
// bits must be 1 to 32.
inline uint32_t hash6(const uint8_t* p, uint32_t bits) {
  return ((uint32_t(mem::load16(p + 4)) << 13 ^ mem::load32(p)) * 0x9E3779B1u) >> (32 - bits);
}

// Moves a bucket's entries down by one (the oldest drops out); at most 8
// entries, too few for a library call.
inline void shift_bucket(uint32_t* b, uint32_t ways) {
  for (uint32_t k = ways - 1; k > 0; --k) b[k] = b[k - 1];
}

}  // namespace

// The candidate list of one search: the best length so far, whether the
// search has ended, and the last distance examined.
struct Collector {
  MFUnit* units;
  uint32_t n;
  uint32_t m;
  bool ended;
  uint32_t last;
  uint32_t nice;

  // A full list overwrites its last slot, so the final unit is still the longest one.
  void append(MFUnit u) {
    if (n < kMaxUnits)
      units[++n] = u;
    else
      units[kMaxUnits] = u;
  }
  // A new-match candidate of length len at distance d.
  void offer(uint32_t len, uint32_t d) {
    // m rises even when bound keeps the unit out: length 3 at distance 2000 exceeds bound[3] =
    // 1024 and is not listed, yet later candidates must now reach length 4.
    if (len <= m) return;
    if (len > 6 || d < bound[len]) append({len, d + 4});
    m = len;
    if (len >= nice) ended = true;
  }
};

int MatchFinder::Init(uint8_t* w, uint32_t size, uint32_t nodes, uint32_t tbits, uint32_t ways, uint32_t bbits,
                      ISzAlloc* a) {
  alloc = a;
  window = w;
  wnd_size = size;
  valid_range = size - 8196;
  // With this start, a zeroed entry gives a distance of exactly valid_range, which the range tests
  // refuse.
  abs_pos = valid_range;
  tree_cursor = 0;
  // An index given only one of its two sizes is turned off; with zero bits, hash6 would shift by
  // 32, which is undefined.
  if (!ways || !bbits) ways = bbits = 0;
  if (!nodes || !tbits) nodes = tbits = 0;
  bucket_ways = ways;
  bucket_bits = bbits;
  tree_nodes = nodes;
  tree_bits = tbits;
  const uint64_t bucket_words = bucket_ways ? uint64_t(bucket_ways) << bucket_bits : 0;
  const uint64_t tree_words = tree_nodes ? (uint64_t(1) << tree_bits) + 2 * uint64_t(tree_nodes) : 0;
  table_words = kHash2Size + kHash3Size + bucket_words + tree_words;
  // Zeroed tables straight from the system: pages a small input never
  // reaches are never touched, and the rest come in 2 MiB pages where the
  // system offers them, since every access is at random.
  block_bytes = size_t(4 * table_words + 128);
  block = platform::map_zeroed(block_bytes);
  if (!block) return -1;
  // This moves 1 to 64 bytes forward onto a 64-byte boundary, within the 128 spare bytes; block
  // keeps the address needed for unmapping.
  base = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(block) & ~uintptr_t(63)) + 64);
  hash2_table = base;
  hash3_table = hash2_table + kHash2Size;
  bucket_table = hash3_table + kHash3Size;
  tree_heads = bucket_table + bucket_words;
  tree_pairs = tree_heads + (tree_nodes ? (size_t(1) << tree_bits) : 0);
  units[0] = {1, 0};
  SetArg(1, 1, 1, 32);
  return 0;
}

void MatchFinder::SetArg(uint32_t depth, uint32_t scan, uint32_t search, uint32_t nice) {
  tree_depth = depth;
  bucket_scan = scan;
  search_on = search;
  nice_length = nice;
}

void MatchFinder::Destroy() {
  platform::unmap_zeroed(block, block_bytes);
  block = nullptr;
}

void MatchFinder::bug() { std::printf("!"); }

void MatchFinder::normalize() {
  // Taking the same amount from abs_pos and the entries preserves their distances; entries not
  // above d become 0. table_words includes the tree links, which have to move along with the
  // heads.
  const uint32_t d = abs_pos - valid_range + 1;
  for (uint64_t i = 0; i < table_words; ++i) base[i] = base[i] > d ? base[i] - d : 0;
  abs_pos -= d;
}

// Makes position p the root of its hash's binary tree and splits the old tree around it: smaller
// strings hang from the first link, larger ones from the second. The pairs form a ring that moves
// in step with abs_pos, so a node's slot is tree_cursor minus its distance. With collect set, the
// nodes met on the way are offered as candidates.
void MatchFinder::tree_insert(uint32_t p, uint32_t avail, bool collect, uint32_t limit_cap, Collector* c) {
  const uint8_t* cur = window + p;
  const uint32_t h = hash6(cur, tree_bits);
  uint32_t d = abs_pos - tree_heads[h];
  uint32_t cur_match = tree_heads[h];
  tree_heads[h] = abs_pos;
  uint32_t* pair = tree_pairs + 2 * size_t(tree_cursor);
  // The old head's slot has been reused by now: its bytes can still be compared, but its links
  // cannot be followed.
  if (d >= tree_nodes) {
    if (collect && !c->ended && d < valid_range) {
      const uint32_t cp = cand_pos(p, d);
      const uint32_t limit = std::min(avail, wnd_size - cp);
      c->offer(uint32_t(mem::common_prefix(cur, window + cp, cur + limit)), d);
    }
    pair[0] = pair[1] = 0;
    return;
  }
  uint32_t* smaller = pair;
  uint32_t* larger = pair + 1;
  uint32_t len_smaller = 0, len_larger = 0;
  for (uint32_t depth = tree_depth;; --depth) {
    d = abs_pos - cur_match;
    if (depth == 0 || d == 0 || d >= tree_nodes || d >= valid_range) {
      *smaller = *larger = 0;
      return;
    }
    const uint32_t slot = tree_cursor >= d ? tree_cursor - d : tree_cursor + tree_nodes - d;
    uint32_t* node = tree_pairs + 2 * size_t(slot);
    const uint32_t cp = cand_pos(p, d);
    const uint32_t limit = std::min({avail, wnd_size - cp, limit_cap});
    // The nodes still ahead share at least the shorter of the two lengths proven on either side,
    // so the comparison can start there.
    uint32_t len = std::min({len_smaller, len_larger, limit});
    len += uint32_t(mem::common_prefix(cur + len, window + cp + len, cur + limit));
    if (collect && !c->ended) c->offer(len, d);
    // A node equal for nice_length bytes takes the current position's
    // place. A comparison cut short by the limit (piece end, window end)
    // tells neither side, so the walk stops there: linking the node or
    // taking over its children would put the tree out of order, and the
    // known-length skip below would then credit bytes that differ.
    if (len >= nice_length) {
      *smaller = node[0];
      *larger = node[1];
      return;
    }
    if (len == limit) {
      *smaller = *larger = 0;
      return;
    }
    // A smaller node is linked together with its smaller subtree, and the walk goes on in its
    // larger one, where strings closer to the current one lie.
    if (window[cp + len] < cur[len]) {
      *smaller = cur_match;
      smaller = node + 1;
      cur_match = *smaller;
      len_smaller = len;
    } else {
      *larger = cur_match;
      larger = node;
      cur_match = *larger;
      len_larger = len;
    }
  }
}

uint32_t MatchFinder::find_match(MFUnit* out, const uint32_t reps[4], uint32_t p, uint32_t avail) {
  Collector c{out, 0, 1, false, 0, nice_length};
  const uint8_t* cur = window + p;
  auto examine = [&](uint32_t d) {
    const uint32_t cp = cand_pos(p, d);
    const uint32_t limit = std::min(avail, wnd_size - cp);
    // To beat m a candidate must agree at index m, so that byte is tested before the full
    // comparison; the limit test keeps the index in range.
    if (limit <= c.m || window[cp + c.m] != cur[c.m]) return;
    c.offer(uint32_t(mem::common_prefix(cur, window + cp, cur + limit)), d);
  };

  for (uint32_t i = 0; i < 4 && !c.ended; ++i) {
    const uint32_t d = reps[i];
    if (d == 0 || d >= valid_range) continue;
    const uint32_t cp = cand_pos(p, d);
    const uint32_t limit = std::min(avail, wnd_size - cp);
    if (limit <= c.m || window[cp + c.m] != cur[c.m]) continue;
    const uint32_t len = uint32_t(mem::common_prefix(cur, window + cp, cur + limit));
    if (i == 0 && len >= 1) c.append({1, 1});
    if (len > c.m) {
      c.append({len, i + 1});
      c.m = len;
      if (len >= nice_length) c.ended = true;
    }
  }

  if (search_on) {
    const uint32_t h2 = hash2(cur), h3 = hash3(cur);
    const uint32_t d2 = abs_pos - hash2_table[h2];
    if (!c.ended && d2 > 0 && d2 < valid_range) {
      examine(d2);
      c.last = d2;
    }
    const uint32_t d3 = abs_pos - hash3_table[h3];
    if (!c.ended && d3 > c.last && d3 < valid_range) {
      examine(d3);
      c.last = d3;
    }
    // Recorded even when the search has already ended, so that later positions can find this one.
    hash2_table[h2] = abs_pos;
    hash3_table[h3] = abs_pos;
  }

  if (tree_on()) tree_insert(p, avail, true, ~0u, &c);

  if (buckets_on()) {
    uint32_t* b = bucket_table + size_t(hash6(cur, bucket_bits)) * bucket_ways;
    const uint32_t scan = std::min(bucket_ways, bucket_scan);
    for (uint32_t k = 0; k < scan && !c.ended; ++k) {
      const uint32_t d = abs_pos - b[k];
      if (d <= c.last || d >= valid_range) continue;
      examine(d);
      c.last = d;
    }
    shift_bucket(b, bucket_ways);
    b[0] = abs_pos;
  }

  // The bucket and tree head of the next position are far apart in big
  // tables: ask for them now so that they arrive during the parse step.
  if (p + 1 < wnd_size) {
    if (buckets_on()) __builtin_prefetch(bucket_table + size_t(hash6(cur + 1, bucket_bits)) * bucket_ways);
    if (tree_on()) __builtin_prefetch(tree_heads + hash6(cur + 1, tree_bits));
  }
  advance();
  return c.n;
}

// Units grow in length, so a later one wins if it is over 3 longer, is a repeat, or is near
// enough. Against length 3 with code 10, length 4 with code 150 wins, as 150 >> 4 = 9, but code
// 200 gives 12 and loses.
MFUnit MatchFinder::FindMatch(const uint32_t reps[4], uint32_t p, uint32_t avail) {
  const uint32_t n = find_match(units, reps, p, avail);
  if (n == 0) return {1, 0};
  MFUnit best = units[1];
  for (uint32_t i = 2; i <= n; ++i) {
    const MFUnit u = units[i];
    if (u.len > 1 && (u.len > best.len + 3 || is_repeat(u) || (u.dist >> cof[u.len - best.len]) <= best.dist))
      best = u;
  }
  return best;
}

// The second match can win even when shorter: length 5 with code 1000 loses to length 4 with code
// 50, as 1000 >> 4 = 62 exceeds 50. The early tests keep the length difference within cof's four
// entries.
bool MatchFinder::SecondMatchBetter(MFUnit f, MFUnit s) {
  if (s.len <= 1) return false;
  if (s.len > f.len + 3) return true;
  if (is_repeat(s) && f.len < s.len) return true;
  if (is_repeat(s) && !is_repeat(f) && f.len < s.len + 2) return true;
  if (f.len <= s.len) return (s.dist >> cof[s.len - f.len]) <= f.dist;
  return f.len <= s.len + 2 && !is_repeat(f) && (f.dist >> cof[f.len - s.len]) > s.dist;
}

// Leaves the longest unit in out[0], the one-byte repeat in out[1] (dist 0 if there is none) and a
// price and code for each longer length. If nothing is found or the longest reaches nice_length,
// lengths from 2 up are not written, so out[0] must be checked first.
void MatchFinder::FindMatchWithPrice(Model* model, uint32_t state, MFUnit* out, const uint32_t reps[4], uint32_t p,
                                     uint32_t avail) {
  const uint32_t n = find_match(units, reps, p, avail);
  out[0] = units[n];
  out[1].dist = 0;
  if (n == 0 || out[0].len >= nice_length) return;
  uint32_t filled = 1;
  for (uint32_t i = 1; i <= n; ++i) {
    const MFUnit u = units[i];
    if (u.len == 1) {
      out[1] = {model->GetRep0Len1Price(state), 1};
      continue;
    }
    const bool rep = is_repeat(u);
    const uint32_t dist_price =
        rep ? model->GetRepDistPrice(state, u.dist - 1) : model->GetMatchDistPrice(state, u.dist - 5);
    const uint32_t distance = u.dist - 4;
    for (uint32_t len = filled + 1; len <= u.len; ++len) {
      // A match may be shortened only to lengths that its distance allows: length 8 at distance
      // 20000, following a unit of length 2, leaves lengths 3 and 4 with dist 0 and prices 5 to 8.
      if (len > 6 || rep || distance < bound[len])
        out[len] = {dist_price + model->GetMatchLenPrice(state, len - 2), u.dist};
      else
        out[len].dist = 0;
    }
    filled = u.len;
  }
}

// Position p was indexed by its own search, so this starts at p + 1. With count 200, 18 steps of 4
// cover offsets 1 to 69, and offsets 73 to 199 are then indexed one by one.
void MatchFinder::SlidePos(uint32_t p, uint32_t count, uint32_t avail) {
  uint32_t off = 1;
  // Inside a long match only the small tables learn, every 4th position.
  for (; off + 128 < count; off += 4) {
    const uint8_t* cur = window + p + off;
    hash2_table[hash2(cur)] = abs_pos;
    hash3_table[hash3(cur)] = abs_pos;
    abs_pos += 4;
    if (abs_pos >= 0xFFFFFFF0u) normalize();
    // The cursor must skip as far as abs_pos, or node slots would no longer follow from distances.
    if (tree_on()) tree_cursor = uint32_t((uint64_t(tree_cursor) + 4) % tree_nodes);
  }
  uint32_t prev_bucket = 0;
  for (; off < count; ++off) {
    const uint32_t pos = p + off;
    const uint8_t* cur = window + pos;
    if (search_on) {
      hash2_table[hash2(cur)] = abs_pos;
      hash3_table[hash3(cur)] = abs_pos;
    }
    if (buckets_on()) {
      if (off + 1 < count) __builtin_prefetch(bucket_table + size_t(hash6(cur + 1, bucket_bits)) * bucket_ways);
      // A run of one byte keeps one bucket: later positions only refresh
      // its newest entry instead of pushing out older ones.
      const uint32_t idx = hash6(cur, bucket_bits);
      uint32_t* b = bucket_table + size_t(idx) * bucket_ways;
      if (idx != prev_bucket) shift_bucket(b, bucket_ways);
      b[0] = abs_pos;
      prev_bucket = idx;
    }
    if (tree_on()) tree_insert(pos, avail - off, false, nice_length, nullptr);
    advance();
  }
}

void MatchFinder::SlidePosFast(uint32_t p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* cur = window + p + i;
    // Only bytes whose low four bits are 0 are indexed, the same test that TestFind puts to its
    // first byte; other positions just advance the counters.
    if ((cur[0] & 0x0F) == 0) {
      if (buckets_on()) {
        uint32_t* b = bucket_table + size_t(hash6(cur, bucket_bits)) * bucket_ways;
        shift_bucket(b, bucket_ways);
        b[0] = abs_pos;
      }
      if (tree_on()) {
        // The position becomes a tree without children, so older positions under this hash can no
        // longer be reached from the head.
        tree_heads[hash6(cur, tree_bits)] = abs_pos;
        uint32_t* pair = tree_pairs + 2 * size_t(tree_cursor);
        pair[0] = pair[1] = 0;
      }
    }
    advance();
  }
}

bool MatchFinder::TestFind(uint32_t p, const uint8_t* bytes, uint32_t n) {
  if ((bytes[0] & 0x0F) != 0) return false;
  auto check = [&](uint32_t entry) {
    const uint32_t d = abs_pos - entry;
    if (d == 0 || d >= valid_range) return false;
    const uint32_t cp = cand_pos(p, d);
    const uint32_t limit = std::min(wnd_size - cp, n);
    return mem::common_prefix(bytes, window + cp, bytes + limit) > 18;
  };
  // Hashing reads six bytes of the block, so that many must be readable whatever n is. The lookup
  // changes no table.
  if (buckets_on()) {
    const uint32_t* b = bucket_table + size_t(hash6(bytes, bucket_bits)) * bucket_ways;
    for (uint32_t k = 0; k < std::min(bucket_ways, 8u); ++k)
      if (check(b[k])) return true;
  }
  if (tree_on() && check(tree_heads[hash6(bytes, tree_bits)])) return true;
  return false;
}

}  // namespace csc
