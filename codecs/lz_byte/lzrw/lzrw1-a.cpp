// LZRW1-A: LZRW1 with lengths 3 to 18 and the table in the work memory.
// The table is cleared every call, so the output depends on the input alone.
#include "lzrw.h"
#include "lzrw1_coder.h"

using lzrw::kItems;

void lzrw1a_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                              uint32_t* dst_len) {
  lzrw::compress_in<kItems, lzrw::offset_table, lzrw::offset_coder<kItems>>(wrk_mem, src, src_len, dst, dst_len);
}

// The decoder keeps no table.
void lzrw1a_compress_decompress(uint8_t*, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  lzrw::offset_decoder d;
  lzrw::decompress_frame<kItems>(d, src, src_len, dst, dst_len);
}

void lzrw1a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len) {
  lzrw::dispatch<lzrw1a_compress_compress, lzrw1a_compress_decompress>(action, wrk_mem, src, src_len, dst, dst_len);
}
