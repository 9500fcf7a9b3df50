// LZRW3: a copy names the hash-table slot of its source; the decoder rebuilds
// the same table from the output it writes.
#include "lzrw.h"
#include "lzrw3_tables.h"

namespace {

// Gives the shared pending-position protocol a table with one candidate per hash: three bytes pick
// one slot, a search makes one comparison, and a newer position replaces the older one. It holds
// no state, so the coder and the decoder derive equal slots from equal bytes.
struct slot_policy {
  uint32_t slot_for(const uint8_t* p) { return lzrw::hash_slot(p); }
  // The search names the slot its own bytes hash to, so the decoder can reuse it without hashing.
  uint32_t slot_for_copy(uint32_t named) { return named; }
  static uint32_t longest(const uint8_t* const* table, const uint8_t* p, uint32_t& slot) {
    slot = lzrw::hash_slot(p);
    return lzrw::equal_bytes(table[slot], p, lzrw::kItems.max_len);
  }
};

}  // namespace

void lzrw3_compress_compress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                             uint32_t* dst_len) {
  lzrw::compress_pending<slot_policy>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw3_compress_decompress(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                               uint32_t* dst_len) {
  lzrw::decompress_pending<slot_policy>(wrk_mem, src, src_len, dst, dst_len);
}

void lzrw3_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len) {
  lzrw::dispatch<lzrw3_compress_compress, lzrw3_compress_decompress>(action, wrk_mem, src, src_len, dst, dst_len);
}
