// LZRW1-A: LZRW1 with lengths 3 to 18 and the table in the work memory.
// The table is cleared every call, so the output depends on the input alone.
#include "lzrw.h"
#include "lzrw_frame.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct coder {
  const uint8_t* src;
  uint32_t* table;

  uint32_t item(const uint8_t* p, uint8_t* out, bool& copy) {
    uint32_t& entry = table[lzrw::hash_slot(p)];
    uint32_t q = entry, pos = uint32_t(p - src);
    entry = pos;
    uint32_t off = pos - q;
    if (q != kNone && off >= 1 && off <= 4095) {
      uint32_t len = lzrw::equal_bytes(src + q, p, 18);
      if (len >= 3) {
        out[0] = uint8_t((off >> 8) << 4 | (len - 3));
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
    uint32_t off = uint32_t(b0 >> 4) << 8 | b1, len = (b0 & 15u) + 3;
    lzrw::copy_forward(op, op - off, len);
    return len;
  }
};

}  // namespace

void lzrw1a_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                              uint32_t* dst_len) {
  coder c{src, reinterpret_cast<uint32_t*>(wrk_mem)};
  std::memset(c.table, 0xFF, 4096 * sizeof(uint32_t));
  lzrw::compress_frame(c, src, src_len, dst, dst_len, 288, 18, true);
}

void lzrw1a_compress_decompress(uint8_t*, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  decoder d;
  lzrw::decompress_frame(d, src, src_len, dst, dst_len);
}

void lzrw1a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len) {
  if (action == LZRW_COMPRESS) lzrw1a_compress_compress(wrk_mem, src, src_len, dst, dst_len);
  if (action == LZRW_DECOMPRESS) lzrw1a_compress_decompress(wrk_mem, src, src_len, dst, dst_len);
}
