// LZRW1: copies name their source by offset (1 to 4,095) with lengths 3 to
// 16; the table of recent positions lives on the stack and is cleared each call.
#include "lzrw.h"
#include "lzrw_frame.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct coder {
  const uint8_t* src;
  uint32_t table[4096];

  uint32_t item(const uint8_t* p, uint8_t* out, bool& copy) {
    uint32_t& entry = table[lzrw::hash_slot(p)];
    uint32_t q = entry, pos = uint32_t(p - src);
    entry = pos;
    uint32_t off = pos - q;
    if (q != kNone && off >= 1 && off <= 4095) {
      uint32_t len = lzrw::equal_bytes(src + q, p, 16);
      if (len >= 3) {
        out[0] = uint8_t((off >> 8) << 4 | (len - 1));
        out[1] = uint8_t(off);
        copy = true;
        return len;
      }
    }
    *out = *p;
    return 1;
  }
  void literal_tail(const uint8_t*) {}
};

struct decoder {
  void literal(uint8_t*) {}
  uint32_t copy(uint8_t b0, uint8_t b1, uint8_t* op) {
    uint32_t off = uint32_t(b0 >> 4) << 8 | b1, len = (b0 & 15u) + 1;
    lzrw::copy_forward(op, op - off, len);
    return len;
  }
};

}  // namespace

void lzrw1_compress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  coder c;
  c.src = src;
  for (uint32_t& e : c.table) e = kNone;
  lzrw::compress_frame(c, src, src_len, dst, dst_len, 256, 16, false);
}

void lzrw1_decompress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  decoder d;
  lzrw::decompress_frame(d, src, src_len, dst, dst_len);
}

void fast_copy(const uint8_t* src, uint8_t* dst, uint32_t len) { std::memmove(dst, src, len); }

uint32_t lzrw2_req_mem() { return 4096 * 2 + 4096 * 8 + 100; }
uint32_t lzrw3_req_mem() { return 4096 * 8 + 16; }
