// fastlzma2's radix match table read from outside, for the table tests and
// the fuzz target: entries come straight from the table memory by the layout
// rules, not through the table's own accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "radix_internal.h"
#include "radix_mf.h"

namespace radix_entries {

struct Entry {
  uint32_t link;  // RMF_NULL_LINK: no match
  uint32_t len;
};

// The entry of p: in the bit-packed layout a word of 26 link bits under 6
// length bits; in the structured layout groups of four links then four
// length bytes.
inline Entry entry(const RMF_MatchTable* t, size_t p) {
  const uint8_t* base = static_cast<const uint8_t*>(t->links);
  if (!t->structured) {
    uint32_t w;
    std::memcpy(&w, base + 4 * p, 4);
    if (w == RMF_NULL_LINK) return {RMF_NULL_LINK, 0};
    return {w & 0x3FFFFFF, w >> 26};
  }
  const uint8_t* g = base + (p / 4) * 20;
  uint32_t link;
  std::memcpy(&link, g + (p % 4) * 4, 4);
  return {link, link == RMF_NULL_LINK ? 0u : g[16 + p % 4]};
}

struct TableDeleter {
  void operator()(RMF_MatchTable* t) const { RMF_freeMatchTable(t); }
};
using TablePtr = std::unique_ptr<RMF_MatchTable, TableDeleter>;

}  // namespace radix_entries
