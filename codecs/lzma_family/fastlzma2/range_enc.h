// fastlzma2's range encoder (the LZMA binary arithmetic coder with 11-bit
// probabilities), its bit-tree walks, and the price and distance-slot tables
// the encoder's parsers read.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint16_t LZMA2_prob;

inline constexpr unsigned kNumBitModelTotalBits = 11;
inline constexpr uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
inline constexpr unsigned kNumMoveBits = 5;
inline constexpr uint32_t kProbInitValue = kBitModelTotal >> 1;
inline constexpr uint32_t kTopValue = 1u << 24;
inline constexpr unsigned kNumMoveReducingBits = 4;
// Price units: 1/32 bit.
inline constexpr unsigned kNumBitPriceShiftBits = 5;

struct RC_state {
  uint8_t* outBuffer;
  uint64_t outIndex;
  uint64_t pendingFF;
  uint64_t low;
  uint32_t range;
  uint8_t cacheByte;
  // Bytes at outIndex >= outLimit are counted but not stored, so a caller
  // that checks the count afterwards can never have overrun its buffer.
  uint64_t outLimit;
};

// Bit prices by bit value and the top 7 bits of a probability.
extern const uint8_t price_table[2][128];
// The distance slot of every coded distance below 4,096: d itself below 4,
// else 2k + bit k-1 of d, k the index of d's highest set bit.
struct RC_DistanceTable {
  uint8_t v[4096];
  constexpr RC_DistanceTable() : v() {
    for (unsigned d = 0; d < 4096; ++d) {
      unsigned k = 31;
      while (d && !(d >> k)) --k;
      v[d] = d < 4 ? uint8_t(d) : uint8_t(2 * k + ((d >> (k - 1)) & 1));
    }
  }
};
inline constexpr RC_DistanceTable kRC_distanceTable{};
inline constexpr const uint8_t (&distance_table)[4096] = kRC_distanceTable.v;

void RC_setOutputBuffer(RC_state* rc, uint8_t* buffer);
// Stores no byte at or past index `limit` of the buffer (counts them all).
void RC_setOutputLimit(RC_state* rc, uint64_t limit);
void RC_reset(RC_state* rc);
void RC_shiftLow(RC_state* rc);
void RC_flush(RC_state* rc);
void RC_encodeBitTree(RC_state* rc, LZMA2_prob* cells, unsigned bits, unsigned symbol);
void RC_encodeBitTreeReverse(RC_state* rc, LZMA2_prob* cells, unsigned bits, unsigned symbol);
void RC_encodeDirect(RC_state* rc, unsigned value, unsigned bits);

inline void RC_encodeBit0(RC_state* rc, LZMA2_prob* cell) {
  const uint32_t p = *cell;
  rc->range = (rc->range >> kNumBitModelTotalBits) * p;
  *cell = LZMA2_prob(p + ((kBitModelTotal - p) >> kNumMoveBits));
  if (rc->range < kTopValue) {
    rc->range <<= 8;
    RC_shiftLow(rc);
  }
}

inline void RC_encodeBit1(RC_state* rc, LZMA2_prob* cell) {
  const uint32_t p = *cell;
  const uint32_t bound = (rc->range >> kNumBitModelTotalBits) * p;
  rc->low += bound;
  rc->range -= bound;
  *cell = LZMA2_prob(p - (p >> kNumMoveBits));
  if (rc->range < kTopValue) {
    rc->range <<= 8;
    RC_shiftLow(rc);
  }
}

inline void RC_encodeBit(RC_state* rc, LZMA2_prob* cell, unsigned bit) {
  const uint32_t p = *cell;
  const uint32_t bound = (rc->range >> kNumBitModelTotalBits) * p;
  if (bit) {
    rc->low += bound;
    rc->range -= bound;
    *cell = LZMA2_prob(p - (p >> kNumMoveBits));
  } else {
    rc->range = bound;
    *cell = LZMA2_prob(p + ((kBitModelTotal - p) >> kNumMoveBits));
  }
  if (rc->range < kTopValue) {
    rc->range <<= 8;
    RC_shiftLow(rc);
  }
}

inline uint32_t GET_PRICE(uint32_t p, unsigned bit) { return price_table[bit][p >> kNumMoveReducingBits]; }
inline uint32_t GET_PRICE_0(uint32_t p) { return price_table[0][p >> kNumMoveReducingBits]; }
inline uint32_t GET_PRICE_1(uint32_t p) { return price_table[1][p >> kNumMoveReducingBits]; }

// The slot of any coded distance.
inline unsigned LZMA2_distSlot(uint32_t d) {
  if (d < 4096) return distance_table[d];
  if (d < (1u << 23)) return distance_table[d >> 11] + 22u;
  return distance_table[d >> 22] + 44u;
}
