// csc's match finder over the LZ window: two small hash tables (2- and
// 3-byte hashes), optional buckets of recent positions per 6-byte hash
// (levels 1 to 4) and an optional binary tree (level 5). Positions are kept
// as absolute counters; an empty entry lies beyond valid_range and is never
// used.
#pragma once

#include <cstdint>

#include "csc_common.h"

namespace csc {

class Model;

// One candidate. Distance codes: 0 none (literal), 1 to 4 repeat distance 0
// to 3, 5 and above a new match at distance dist - 4. Price units keep the
// price in len.
struct MFUnit {
  uint32_t len;
  uint32_t dist;
};

inline bool is_repeat(const MFUnit& u) { return u.dist >= 1 && u.dist <= 4; }

// A candidate of length L <= 6 counts only below this distance: short
// matches far away cost more than their literals.
inline constexpr uint32_t bound[7] = {0, 0, 64, 1024, 16384, 262144, 4194304};
// Distance shift per length difference when two candidates are compared.
inline constexpr uint32_t cof[4] = {0, 4, 8, 12};

class MatchFinder {
 public:
  ISzAlloc* alloc;
  uint8_t* window;
  uint32_t wnd_size;
  uint32_t valid_range;
  void* block;
  size_t block_bytes;
  uint32_t* base;
  uint32_t* hash2_table;  // [16,384]
  uint32_t* hash3_table;  // [65,536]
  uint32_t* bucket_table;
  uint32_t bucket_bits;
  uint32_t bucket_ways;
  uint32_t search_on;
  MFUnit units[32];
  uint32_t* tree_heads;
  uint32_t tree_bits;
  uint32_t* tree_pairs;
  uint32_t tree_nodes;
  uint32_t tree_cursor;
  uint64_t table_words;
  uint32_t bucket_scan;
  uint32_t tree_depth;
  uint32_t nice_length;
  uint32_t abs_pos;

  int Init(uint8_t* window, uint32_t wnd_size, uint32_t tree_nodes, uint32_t tree_bits, uint32_t bucket_ways,
           uint32_t bucket_bits, ISzAlloc* alloc);
  void SetArg(uint32_t tree_depth, uint32_t bucket_scan, uint32_t search_on, uint32_t nice_length);
  void Destroy();

  // Candidates for window position p with avail bytes ahead, appended to
  // units from [1]; indexes p. Returns their number (0 to 30).
  uint32_t find_match(MFUnit* units, const uint32_t reps[4], uint32_t p, uint32_t avail);
  MFUnit FindMatch(const uint32_t reps[4], uint32_t p, uint32_t avail);
  void FindMatchWithPrice(Model* model, uint32_t state, MFUnit* out, const uint32_t reps[4], uint32_t p,
                          uint32_t avail);
  static bool SecondMatchBetter(MFUnit first, MFUnit second);
  void SlidePos(uint32_t p, uint32_t count, uint32_t avail);
  void SlidePosFast(uint32_t p, uint32_t count);
  // Whether bytes[0..n) repeat more than 18 bytes of the window, looking
  // from window position p (the bytes are not in the window yet).
  bool TestFind(uint32_t p, const uint8_t* bytes, uint32_t n);
  void normalize();
  void bug();

 private:
  bool tree_on() const { return tree_nodes != 0; }
  bool buckets_on() const { return bucket_ways != 0; }
  uint32_t cand_pos(uint32_t p, uint32_t d) const { return p >= d ? p - d : p + wnd_size - d; }
  void advance() {
    if (++abs_pos >= 0xFFFFFFF0u) normalize();
    if (tree_on() && ++tree_cursor == tree_nodes) tree_cursor = 0;
  }
  void tree_insert(uint32_t p, uint32_t avail, bool collect, uint32_t limit_cap, struct Collector* c);
};

}  // namespace csc
