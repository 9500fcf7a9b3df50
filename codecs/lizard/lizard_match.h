// What the lazy and priced parsers share: the hashes of hashedBytes bytes,
// the block's view of the index space, table insertion with its head rule,
// and chain walks. Internal to the codec (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/mem.h"
#include "lizard_context.h"

namespace lizard::match {

// Hash of the first Bytes bytes at p (5, 6, 7, or 4 for any other value),
// `bits` wide.
template <int Bytes>
inline uint32_t hash(const uint8_t* p, int bits) {
  if constexpr (Bytes == 5) return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBB000000ull) >> (64 - bits));
  if constexpr (Bytes == 6) return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBF9B0000ull) >> (64 - bits));
  if constexpr (Bytes == 7) return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBFA56300ull) >> (64 - bits));
  return (mem::load_le32(p) * 0x9E3779B1u) >> (32 - bits);
}

// The head rule: a head that lies 1 to 7 positions before i stays, so that
// short periods keep an older head and their offsets reach 8 or more.
inline void set_head(uint32_t* heads, uint32_t h, uint32_t old, uint32_t i) {
  if (!(old < i && i < old + 8)) heads[h] = i;
}

// One block's view of the context's index space.
struct window {
  const uint8_t* base;       // index 0 of the prefix segment
  const uint8_t* dict_base;  // index 0 of the dictionary segment
  const uint8_t* prefix_start;
  const uint8_t* dict_end;
  const uint8_t* search_limit;  // no search at or beyond it
  const uint8_t* count_limit;   // no match runs past it
  uint32_t prefix_index;
  uint32_t lowest_index;
  uint32_t max_distance;

  window(const Lizard_compressState* c, const uint8_t* end)
      : base(c->indexBase),
        dict_base(c->extDictBase),
        prefix_start(c->indexBase + c->prefixStartIndex),
        dict_end(c->extDictBase + c->prefixStartIndex),
        search_limit(end - 20),
        count_limit(end - 16),
        prefix_index(c->prefixStartIndex),
        lowest_index(c->lowestIndex),
        max_distance((uint32_t(1) << c->params.windowBits) - 1) {}

  uint32_t index(const uint8_t* p) const { return uint32_t(p - base); }
  // The lowest index a match found at index i may refer to.
  uint32_t lowest(uint32_t i) const { return i > lowest_index + max_distance ? i - max_distance : lowest_index; }
  // A dictionary candidate needs 4 bytes before the dictionary end.
  bool dict_usable(uint32_t m) const { return prefix_index - 1 - m > 2; }
  // Bytes equal at p and the prefix position q, up to the count limit.
  size_t count(const uint8_t* p, const uint8_t* q) const { return mem::common_prefix(p, q, count_limit); }
  // Bytes equal at p and dictionary index m, running on into the prefix.
  size_t count_dict(const uint8_t* p, uint32_t m) const {
    return Lizard_countAcrossSegments(p, dict_base + m, count_limit, dict_end, prefix_start);
  }
  // Length of a match at p against index m whose first 4 bytes are still
  // to be compared: 0 when they differ. The caller has checked the window.
  size_t match4(const uint8_t* p, uint32_t m) const {
    if (m >= prefix_index) {
      const uint8_t* q = base + m;
      if (mem::load32(q) != mem::load32(p)) return 0;
      return 4 + count(p + 4, q + 4);
    }
    if (!dict_usable(m) || mem::load32(dict_base + m) != mem::load32(p)) return 0;
    return 4 + count_dict(p + 4, m + 4);
  }
  // Equal bytes before p and before index m, p not going below `low` and m
  // not below the prefix start (prefix) or above `dict_low` (dictionary).
  size_t count_back(const uint8_t* p, uint32_t m, const uint8_t* low, uint32_t dict_low) const {
    size_t b = 0;
    if (m >= prefix_index) {
      const uint8_t* q = base + m;
      while (p - b > low && q - b > prefix_start && p[-1 - ptrdiff_t(b)] == q[-1 - ptrdiff_t(b)]) ++b;
    } else {
      const uint8_t* q = dict_base + m;
      while (p - b > low && m - b > dict_low && p[-1 - ptrdiff_t(b)] == q[-1 - ptrdiff_t(b)]) ++b;
    }
    return b;
  }
};

// Enters every index from insertCursor up to (not including) `target` into
// hashHeads and, with Chain, chainLinks, in increasing order. The cursor
// never moves back: it names the first index not yet entered.
template <int Bytes, bool Chain>
inline void insert_until(Lizard_compressState* c, const window& w, uint32_t target) {
  uint32_t i = c->insertCursor;
  if (i >= target) return;
  uint32_t* const heads = c->hashHeads;
  uint32_t* const chain = c->chainLinks;
  const int bits = c->params.hashBits;
  const uint32_t mask = (uint32_t(1) << c->params.chainBits) - 1;
  for (; i < target; ++i) {
    const uint32_t h = hash<Bytes>(w.base + i, bits);
    const uint32_t old = heads[h];
    if constexpr (Chain) {
      const uint32_t delta = i - old;
      chain[i & mask] = delta < w.max_distance ? delta : w.max_distance;
    }
    set_head(heads, h, old, i);
  }
  c->insertCursor = target;
}

// Walks the candidates of index i from `first`: while they lie below i, at or
// above `low`, and fewer than `tries` have been visited (each one counts,
// usable or not). Visit returns nothing.
template <class Visit>
inline void walk_chain(const Lizard_compressState* c, uint32_t first, uint32_t i, uint32_t low, int tries,
                       Visit&& visit) {
  const uint32_t* const chain = c->chainLinks;
  const uint32_t mask = (uint32_t(1) << c->params.chainBits) - 1;
  uint32_t m = first;
  while (m < i && m >= low && tries > 0) {
    visit(m);
    if (--tries == 0) break;
    const uint32_t link = chain[m & mask];
    if (link > m) break;
    m -= link;
  }
}

}  // namespace lizard::match
