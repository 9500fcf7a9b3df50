// LZRW1: copies name their source by offset (1 to 4,095) with lengths 3 to
// 16; the table of recent positions lives on the stack and is cleared each call.
#include "lzrw.h"
#include "lzrw1_coder.h"

using lzrw::kLzrw1Items;

void lzrw1_compress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  lzrw::offset_table table;
  table.reset();
  lzrw::offset_coder<kLzrw1Items> c{&table};
  lzrw::compress_frame<kLzrw1Items>(c, src, src_len, dst, dst_len);
}

void lzrw1_decompress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  lzrw::offset_decoder d;
  lzrw::decompress_frame<kLzrw1Items>(d, src, src_len, dst, dst_len);
}

void fast_copy(const uint8_t* src, uint8_t* dst, uint32_t len) { std::memmove(dst, src, len); }

uint32_t lzrw2_req_mem() { return lzrw::kWorkMem; }
uint32_t lzrw3_req_mem() { return 4096 * 8 + 16; }
