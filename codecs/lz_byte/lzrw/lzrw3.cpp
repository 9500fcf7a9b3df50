// LZRW3: a copy names the hash-table slot of its source; the decoder rebuilds
// the same table from the output it writes.
#include "lzrw.h"
#include "lzrw3_tables.h"

namespace {

struct slot_policy {
  uint32_t slot_for(const uint8_t* p) { return lzrw::hash_slot(p); }
  uint32_t slot_for_copy(uint32_t named) { return named; }
};

using tables = lzrw::pending_table<slot_policy>;

struct coder {
  tables* t;
  uint32_t item(const uint8_t* p, uint8_t* out, bool& copy) {
    uint32_t slot = lzrw::hash_slot(p);
    uint32_t len = lzrw::equal_bytes(t->table[slot], p, 18);
    if (len >= 3) {
      out[0] = uint8_t((slot >> 8) << 4 | (len - 3));
      out[1] = uint8_t(slot);
      copy = true;
      t->copy(p, slot);
      return len;
    }
    *out = *p;
    t->literal(p);
    return 1;
  }
  // Near the end only literals follow: table updates there change nothing.
  void literal_tail(const uint8_t*) {}
};

struct decoder {
  tables* t;
  void literal(uint8_t* op) { t->literal(op); }
  uint32_t copy(uint8_t b0, uint8_t b1, uint8_t* op) {
    uint32_t slot = uint32_t(b0 >> 4) << 8 | b1, len = (b0 & 15u) + 3;
    // Look up, copy, then enter positions: their bytes exist only after the copy.
    lzrw::copy_forward(op, t->table[slot], len);
    t->copy(op, slot);
    return len;
  }
};

}  // namespace

void lzrw3_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                             uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  coder c{t};
  lzrw::compress_frame(c, src, src_len, dst, dst_len, 288, 18, true);
}

void lzrw3_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                               uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  decoder d{t};
  lzrw::decompress_frame(d, src, src_len, dst, dst_len);
}

void lzrw3_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len) {
  static_assert(sizeof(tables) <= 4096 * 2 + 4096 * 8 + 100);
  if (action == LZRW_COMPRESS) lzrw3_compress_compress(wrk_mem, src, src_len, dst, dst_len);
  if (action == LZRW_DECOMPRESS) lzrw3_compress_decompress(wrk_mem, src, src_len, dst, dst_len);
}
