// The encoder's bit sink: an adaptive binary range coder whose bytes form the
// range-coded stream, and a raw-bit writer for the raw-bit stream. Both fill
// one block-sized buffer each and hand full buffers to MemIO.
#pragma once

#include <cstdint>

#include "csc_common.h"
#include "csc_memio.h"

namespace csc {

struct Coder {
  MemIO* io;
  ISzAlloc* alloc;
  uint8_t* range_buf;
  uint8_t* bits_buf;
  uint32_t range_cap;
  uint32_t bits_cap;
  uint64_t low;         // 33 significant bits: bit 32 is the carry
  uint64_t cache_size;  // bytes held back: the cache byte and the 0xFF bytes after it
  uint32_t range;
  uint8_t cache;
  uint32_t bit_count;  // raw bits waiting in bit_acc (0 to 7 between calls)
  uint32_t bit_acc;
  uint32_t bits_len;
  uint32_t range_len;
  uint64_t written;  // payload bytes handed to MemIO

  // 0, or -1 when a buffer cannot be allocated.
  int Init(MemIO* io, ISzAlloc* alloc);
  void Destroy();

  // Codes bit (0 or 1) with the adaptive probability *p.
  inline void EncodeBit(uint32_t* p, uint32_t bit) {
    const uint32_t bound = (range >> kProbBits) * *p;
    if (bit) {
      range = bound;
      *p += (4095 - *p) >> kMoveBits;
    } else {
      low += bound;
      range -= bound;
      *p -= *p >> kMoveBits;
    }
    if (range < kTopValue) {
      range <<= 8;
      RC_ShiftLow();
    }
  }

  // Moves the top byte of low out, resolving a carry into the held-back bytes.
  void RC_ShiftLow();
  // Appends the n low bits of value (n 1 to 16), most significant first. The
  // value is not masked: it must be below 2^n.
  inline void EncDirect16(uint32_t value, uint32_t n) {
    bit_acc = (bit_acc << n) | value;
    bit_count += n;
    while (bit_count >= 8) {
      bit_count -= 8;
      put_bits_byte(uint8_t(bit_acc >> bit_count));
    }
  }
  // Closes both streams at a segment end and returns to the initial state.
  void Flush();

 private:
  void reset_state();
  inline void put_range_byte(uint8_t b) {
    range_buf[range_len++] = b;
    if (range_len == range_cap) write_block(range_buf, range_len, kRangeStream), range_len = 0;
  }
  inline void put_bits_byte(uint8_t b) {
    bits_buf[bits_len++] = b;
    if (bits_len == bits_cap) write_block(bits_buf, bits_len, kBitsStream), bits_len = 0;
  }
  void write_block(const uint8_t* buf, uint32_t n, int stream_no);
};

}  // namespace csc
