/*
 * Turns bits and their adaptive probabilities into range-coded bytes. The encoding calls narrow
 * range and raise low; whenever range falls below kTopValue, RC_shiftLow moves the top byte of low
 * towards the buffer. A caller sets the buffer and resets the state, encodes, then flushes to push
 * out the bytes still held back.
 */
#include "range_enc.h"

const uint8_t price_table[2][128] = {
    {0,   193, 182, 166, 154, 145, 137, 131, 125, 120, 115, 111, 107, 103, 100, 97, 94, 91, 89, 86, 84, 82,
     80,  78,  76,  74,  72,  71,  69,  67,  66,  64,  63,  61,  60,  59,  57,  56, 55, 54, 53, 52, 50, 49,
     48,  47,  46,  45,  44,  43,  42,  42,  41,  40,  39,  38,  37,  36,  36,  35, 34, 33, 33, 32, 31, 30,
     30,  29,  28,  28,  27,  26,  26,  25,  25,  24,  23,  23,  22,  21,  21,  20, 20, 19, 19, 18, 18, 17,
     17,  16,  16,  15,  15,  14,  14,  13,  13,  12,  12,  11,  11,  10,  10,  9,  9,  8,  8,  8,  7,  7,
     6,   6,   5,   5,   5,   4,   4,   3,   3,   3,   2,   2,   2,   1,   1,   0,  0,  0},
    {0,  0,  0,  1,  1,  2,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  8,   9,   9,   10,
     10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,  22,  23,  23,
     24, 24, 25, 26, 26, 27, 28, 28, 29, 30, 30, 31, 32, 33, 33, 34, 35, 36, 36, 37, 38, 39, 40,  41,  41,  42,
     43, 44, 45, 46, 47, 48, 49, 50, 51, 53, 54, 55, 56, 57, 59, 60, 61, 63, 64, 66, 67, 69, 70,  72,  74,  76,
     78, 80, 82, 84, 86, 89, 91, 94, 97, 100, 103, 107, 111, 115, 119, 125, 130, 137, 145, 154, 165, 181, 192, 0}};

// Also lifts the limit, so RC_setOutputLimit has to be called after this.
void RC_setOutputBuffer(RC_state* rc, uint8_t* buffer) {
  rc->outBuffer = buffer;
  rc->outIndex = 0;
  rc->outLimit = UINT64_MAX;
}

void RC_setOutputLimit(RC_state* rc, uint64_t limit) { rc->outLimit = limit; }

void RC_reset(RC_state* rc) {
  rc->low = 0;
  rc->range = 0xFFFFFFFFu;
  rc->pendingFF = 0;
  rc->cacheByte = 0;
}

namespace {

inline void put(RC_state* rc, uint8_t b) {
  if (rc->outIndex < rc->outLimit) rc->outBuffer[rc->outIndex] = b;
  ++rc->outIndex;
}

}  // namespace

void RC_shiftLow(RC_state* rc) {
  const uint64_t low = rc->low;
  // A top byte of 0xFF with no carry is undecided, as a later carry would turn it into 0x00, so it
  // is just counted. With cacheByte 0x12, one pending byte and low 0x134000000, the output is
  // 0x13, 0x00 and 0x34 becomes the cached byte.
  if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
    const uint8_t carry = uint8_t(low >> 32);
    put(rc, uint8_t(rc->cacheByte + carry));
    for (; rc->pendingFF; --rc->pendingFF) put(rc, uint8_t(0xFF + carry));
    rc->cacheByte = uint8_t(low >> 24);
  } else {
    ++rc->pendingFF;
  }
  rc->low = (low & 0x00FFFFFFu) << 8;
}

void RC_flush(RC_state* rc) {
  // One shift releases the cached byte and four more push out the 32 bits of low.
  for (int i = 0; i < 5; ++i) RC_shiftLow(rc);
}

// Codes the highest bit first; m is the path so far behind a leading 1. Symbol 5 in 3 bits uses
// cells 1, 3 and 6.
void RC_encodeBitTree(RC_state* rc, LZMA2_prob* cells, unsigned bits, unsigned symbol) {
  unsigned m = 1;
  while (bits--) {
    const unsigned bit = (symbol >> bits) & 1;
    RC_encodeBit(rc, cells + m, bit);
    m = 2 * m + bit;
  }
}

// Lowest bit first: symbol 6 in 3 bits uses cells 1, 2 and 5.
void RC_encodeBitTreeReverse(RC_state* rc, LZMA2_prob* cells, unsigned bits, unsigned symbol) {
  unsigned m = 1;
  while (bits--) {
    const unsigned bit = symbol & 1;
    symbol >>= 1;
    RC_encodeBit(rc, cells + m, bit);
    m = 2 * m + bit;
  }
}

void RC_encodeDirect(RC_state* rc, unsigned value, unsigned bits) {
  while (bits--) {
    rc->range >>= 1;
    // The mask is all ones for a 1 bit, which selects the upper half of the range.
    rc->low += rc->range & (0u - ((value >> bits) & 1));
    if (rc->range < kTopValue) {
      rc->range <<= 8;
      RC_shiftLow(rc);
    }
  }
}
