// LZRW2: a copy names an earlier item by its number (0 to 4,095; the counter
// wraps at a group boundary), so the decoder needs only the items' positions.
// Item 0 starts as the 18-byte start text.
#include "lzrw.h"
#include "lzrw_frame.h"

namespace {

using lzrw::kItems;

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
  uint32_t match(const uint8_t*, const uint8_t* p, uint32_t& j) {
    uint16_t& slot = t->slots[lzrw::hash_slot(p)];
    j = slot;
    slot = uint16_t(t->k);
    const uint32_t len = lzrw::equal_bytes(t->take(p, j), p, kItems.max_len);
    return len >= 3 ? len : 0;
  }
  void literal_tail(const uint8_t* p) { t->take(p, 0); }
};

struct decoder {
  tables* t;
  const uint8_t* source(uint32_t j, uint8_t* op) { return t->take(op, j); }
  void copied(uint32_t, uint8_t*) {}
  void literal(uint8_t* op) { t->take(op, 0); }
};

}  // namespace

void lzrw2_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                             uint32_t* dst_len) {
  lzrw::compress_in<kItems, tables, coder>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw2_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                               uint32_t* dst_len) {
  lzrw::decompress_in<kItems, tables, decoder>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw2_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len) {
  lzrw::dispatch<lzrw2_compress_compress, lzrw2_compress_decompress>(action, wrk_mem, src, src_len, dst, dst_len);
}
