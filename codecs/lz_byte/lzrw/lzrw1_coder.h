// The coder LZRW1 and LZRW1-A share: a copy names its source by its offset
// back in the input (1 to 4,095). The table holds the input offset last seen
// at each hash slot; an entry is trusted only after the range and byte checks.
#pragma once

#include <cstring>

#include "lzrw_frame.h"

namespace lzrw {

struct offset_table {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint32_t slot[4096];

  void reset() { std::memset(slot, 0xFF, sizeof slot); }
};

template <item_format F>
struct offset_coder {
  offset_table* t;

  uint32_t match(const uint8_t* src, const uint8_t* p, uint32_t& off) {
    uint32_t& entry = t->slot[hash_slot(p)];
    const uint32_t q = entry, pos = uint32_t(p - src);
    entry = pos;
    off = pos - q;
    if (q == offset_table::kNone || off < 1 || off > 4095) return 0;
    const uint32_t len = equal_bytes(src + q, p, F.max_len);
    return len >= 3 ? len : 0;
  }
  void literal_tail(const uint8_t*) {}
};

struct offset_decoder {
  const uint8_t* source(uint32_t off, uint8_t* op) { return op - off; }
  void copied(uint32_t, uint8_t*) {}
  void literal(uint8_t*) {}
};

}  // namespace lzrw
