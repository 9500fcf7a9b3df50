// What every csc unit shares: result codes, the failure carrier, block types
// and the probability rule of the range coder.
#pragma once

#include <cstdint>

#include "csc.h"

namespace csc {

// Result codes. Failures inside the encoder and decoder travel up as an
// Error and leave through the C entry points as one of these.
constexpr int32_t CSC_E_FAIL = -1;
constexpr int32_t CSC_E_CORRUPT = -96;
constexpr int32_t CSC_E_WRITE = -97;
constexpr int32_t CSC_E_READ = -98;

struct Error {
  int32_t code;
};

[[noreturn]] inline void raise(int32_t code) { throw Error{code}; }

// Block types: the first raw-bit integer of every block.
constexpr uint32_t CSC_BLK_LZ = 1;
constexpr uint32_t CSC_BLK_TEXT = 2;
constexpr uint32_t CSC_BLK_EXE = 3;
constexpr uint32_t CSC_BLK_LITERALS = 7;
constexpr uint32_t CSC_BLK_STORED = 8;
constexpr uint32_t CSC_BLK_END = 9;
constexpr uint32_t CSC_BLK_DELTA = 16;  // 16 to 20: channel width DltIndex[type - 16]

inline constexpr uint32_t DltIndex[5] = {1, 2, 3, 4, 8};

// Stream numbers: bit 7 of a block header.
constexpr int kRangeStream = 1;
constexpr int kBitsStream = 0;

// Probabilities are 12-bit chances of a 1; a 1 takes the lower part of the
// range. The update pulls towards 4095 (not 4096), so p stays in [31, 4064].
constexpr uint32_t kProbInit = 2048;
constexpr unsigned kProbBits = 12;
constexpr unsigned kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;

inline void* alloc_bytes(ISzAlloc* a, uint64_t n) { return a->Alloc(a, n); }
inline void free_bytes(ISzAlloc* a, void* p) {
  if (p) a->Free(a, p);
}

}  // namespace csc
