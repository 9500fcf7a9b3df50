// LZRW3-A: LZRW3 over 512 sets of 8 ways; the longest of the set's 8
// candidates is taken, and every insertion goes to the way a counter points
// at (cycling 0 to 7).
#include "lzrw.h"
#include "lzrw3_tables.h"

namespace {

struct way_policy {
  uint32_t way = 0;
  uint32_t slot_for(const uint8_t* p) { return lzrw::hash_set(p) + next(); }
  uint32_t slot_for_copy(uint32_t named) { return (named & 0xFF8) + next(); }
  uint32_t next() {
    uint32_t w = way;
    way = (way + 1) & 7;
    return w;
  }
  // The longest of the set's ways; ties keep the lower way.
  static uint32_t longest(const uint8_t* const* table, const uint8_t* p, uint32_t& slot) {
    constexpr uint32_t max_len = lzrw::kItems.max_len;
    const uint32_t set = lzrw::hash_set(p);
    uint32_t best = 0, best_way = 0;
    for (uint32_t way = 0; way < 8; ++way) {
      const uint8_t* q = table[set + way];
      if (q[best] != p[best]) continue;
      uint32_t len = lzrw::equal_bytes(q, p, max_len);
      if (len > best) {
        best = len;
        best_way = way;
        if (best == max_len) break;
      }
    }
    slot = set + best_way;
    return best;
  }
};

}  // namespace

void lzrw3a_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                              uint32_t* dst_len) {
  lzrw::compress_pending<way_policy>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw3a_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                                uint32_t* dst_len) {
  lzrw::decompress_pending<way_policy>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw3a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len) {
  lzrw::dispatch<lzrw3a_compress_compress, lzrw3a_compress_decompress>(action, wrk_mem, src, src_len, dst, dst_len);
}
