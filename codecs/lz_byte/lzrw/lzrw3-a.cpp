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
};

using tables = lzrw::pending_table<way_policy>;

struct coder {
  tables* t;
  uint32_t item(const uint8_t* p, uint8_t* out, bool& copy) {
    const uint32_t set = lzrw::hash_set(p);
    uint32_t best = 0, best_way = 0;
    for (uint32_t way = 0; way < 8; ++way) {
      const uint8_t* q = t->table[set + way];
      if (q[best] != p[best]) continue;
      uint32_t len = lzrw::equal_bytes(q, p, 18);
      if (len > best) {
        best = len;
        best_way = way;
        if (best == 18) break;
      }
    }
    if (best >= 3) {
      uint32_t slot = set + best_way;
      out[0] = uint8_t((slot >> 8) << 4 | (best - 3));
      out[1] = uint8_t(slot);
      copy = true;
      t->copy(p, slot);
      return best;
    }
    *out = *p;
    t->literal(p);
    return 1;
  }
  void literal_tail(const uint8_t*) {}
};

struct decoder {
  tables* t;
  void literal(uint8_t* op) { t->literal(op); }
  uint32_t copy(uint8_t b0, uint8_t b1, uint8_t* op) {
    uint32_t slot = uint32_t(b0 >> 4) << 8 | b1, len = (b0 & 15u) + 3;
    lzrw::copy_forward(op, t->table[slot], len);
    t->copy(op, slot);
    return len;
  }
};

}  // namespace

void lzrw3a_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                              uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  coder c{t};
  lzrw::compress_frame(c, src, src_len, dst, dst_len, 288, 18, true);
}

void lzrw3a_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                                uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  decoder d{t};
  lzrw::decompress_frame(d, src, src_len, dst, dst_len);
}

void lzrw3a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len) {
  static_assert(sizeof(tables) <= 4096 * 2 + 4096 * 8 + 100);
  if (action == LZRW_COMPRESS) lzrw3a_compress_compress(wrk_mem, src, src_len, dst, dst_len);
  if (action == LZRW_DECOMPRESS) lzrw3a_compress_decompress(wrk_mem, src, src_len, dst, dst_len);
}
