// LZRW2: a copy names an earlier item by its number (0 to 4,095; the counter
// wraps at a group boundary), so the decoder needs only the items' positions.
// Item 0 starts as the 18-byte start text.
#include "lzrw.h"
#include "lzrw_frame.h"

namespace {

struct tables {
  uint16_t slots[4096];
  const uint8_t* items[4096];
  uint32_t k;

  void reset() {
    std::memset(slots, 0, sizeof slots);
    items[0] = lzrw::start_string();
    k = 0;
  }
  // Numbers the item at p; returns the position of the item the slot named.
  const uint8_t* take(const uint8_t* p, uint32_t item) {
    const uint8_t* q = items[item];
    items[k] = p;
    k = (k + 1) & 4095;
    return q;
  }
};

struct coder {
  tables* t;
  uint32_t item(const uint8_t* p, uint8_t* out, bool& copy) {
    uint16_t& slot = t->slots[lzrw::hash_slot(p)];
    uint32_t j = slot;
    slot = uint16_t(t->k);
    const uint8_t* q = t->take(p, j);
    uint32_t len = lzrw::equal_bytes(q, p, 18);
    if (len >= 3) {
      out[0] = uint8_t((j >> 8) << 4 | (len - 3));
      out[1] = uint8_t(j);
      copy = true;
      return len;
    }
    *out = *p;
    return 1;
  }
  void literal_tail(const uint8_t* p) { t->take(p, 0); }
};

struct decoder {
  tables* t;
  void literal(uint8_t* op) { t->take(op, 0); }
  uint32_t copy(uint8_t b0, uint8_t b1, uint8_t* op) {
    uint32_t j = uint32_t(b0 >> 4) << 8 | b1, len = (b0 & 15u) + 3;
    lzrw::copy_forward(op, t->take(op, j), len);
    return len;
  }
};

}  // namespace

void lzrw2_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                             uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  coder c{t};
  lzrw::compress_frame(c, src, src_len, dst, dst_len, 288, 18, true);
}

void lzrw2_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                               uint32_t* dst_len) {
  tables* t = reinterpret_cast<tables*>(wrk_mem);
  t->reset();
  decoder d{t};
  lzrw::decompress_frame(d, src, src_len, dst, dst_len);
}

void lzrw2_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len) {
  static_assert(sizeof(tables) <= 4096 * 2 + 4096 * 8 + 100);
  if (action == LZRW_COMPRESS) lzrw2_compress_compress(wrk_mem, src, src_len, dst, dst_len);
  if (action == LZRW_DECOMPRESS) lzrw2_compress_decompress(wrk_mem, src, src_len, dst, dst_len);
}
