#include "csc_coder.h"

namespace csc {

int Coder::Init(MemIO* m, ISzAlloc* a) {
  io = m;
  alloc = a;
  range_cap = bits_cap = m->block_size;
  range_buf = static_cast<uint8_t*>(alloc_bytes(a, range_cap));
  bits_buf = static_cast<uint8_t*>(alloc_bytes(a, bits_cap));
  if (!range_buf || !bits_buf) {
    Destroy();
    return -1;
  }
  written = 0;
  reset_state();
  return 0;
}

void Coder::Destroy() {
  free_bytes(alloc, range_buf);
  free_bytes(alloc, bits_buf);
  range_buf = bits_buf = nullptr;
}

void Coder::reset_state() {
  low = 0;
  cache_size = 1;
  range = 0xFFFFFFFF;
  cache = 0;
  bit_count = 0;
  bit_acc = 0;
  bits_len = 0;
  range_len = 0;
}

void Coder::write_block(const uint8_t* buf, uint32_t n, int stream_no) {
  if (io->WriteBlock(buf, n, stream_no) != int(n)) raise(CSC_E_WRITE);
  written += n;
}

void Coder::RC_ShiftLow() {
  if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
    const uint8_t carry = uint8_t(low >> 32);
    put_range_byte(uint8_t(cache + carry));
    for (; cache_size > 1; --cache_size) put_range_byte(uint8_t(0xFF + carry));
    cache = uint8_t(low >> 24);
    cache_size = 1;
  } else {
    ++cache_size;
  }
  low = uint32_t(low << 8);
}

void Coder::Flush() {
  for (int i = 0; i < 5; ++i) RC_ShiftLow();
  // One padding byte ends the range block: the decoder fetches the next block
  // as soon as it takes the last byte of the current one, and this byte keeps
  // that fetch from reaching into the next segment. Its value is not
  // significant; 0 keeps the output reproducible. A full buffer was already
  // written, so there is room.
  range_buf[range_len++] = 0;
  // The waiting raw bits, zero-filled (0 when none wait), then a zero byte,
  // which plays the same part for the raw-bit stream.
  put_bits_byte(uint8_t(bit_acc << (8 - bit_count)));
  put_bits_byte(0);
  if (range_len) write_block(range_buf, range_len, kRangeStream);
  if (bits_len) write_block(bits_buf, bits_len, kBitsStream);
  reset_state();
}

}  // namespace csc
