// Shared by the three density algorithms: the word hash, the copy-penalty
// rule and the algorithm exit values.
#pragma once

#include <cstdint>

#include "common/mem.h"
#include "density.h"

namespace density {

using exit_status = density_algorithm_exit_status;
constexpr exit_status kFinished = DENSITY_ALGORITHMS_EXIT_STATUS_FINISHED;
constexpr exit_status kError = DENSITY_ALGORITHMS_EXIT_STATUS_ERROR_DURING_PROCESSING;
constexpr exit_status kInputStall = DENSITY_ALGORITHMS_EXIT_STATUS_INPUT_STALL;
constexpr exit_status kOutputStall = DENSITY_ALGORITHMS_EXIT_STATUS_OUTPUT_STALL;

// Upper 16 bits of the word times a 32-bit odd constant (wrapping).
inline uint16_t hash(uint32_t word) { return uint16_t((word * 0x9D6EF916u) >> 16); }

// The copy-penalty rule for blocks of B input bytes and a halving period of
// `period` blocks (a power of two). Called before every full block: true means
// the block is stored unchanged and the caller copies it.
inline bool penalty_stores_block(density_algorithm_state* s, uint64_t period) {
  if ((s->block_count & (period - 1)) == 0 && s->penalty_length >= 2) s->penalty_length >>= 1;
  ++s->block_count;
  if (s->penalty_remaining == 0) return false;
  if (--s->penalty_remaining == 0) ++s->penalty_length;
  return true;
}

// After a coded block that took `stream_bytes`: two incompressible blocks in a
// row start a penalty.
inline void penalty_after_coded_block(density_algorithm_state* s, uint64_t stream_bytes, uint64_t block_bytes) {
  if (stream_bytes >= block_bytes) {
    if (s->last_incompressible) s->penalty_remaining = s->penalty_length;
    s->last_incompressible = true;
  } else {
    s->last_incompressible = false;
  }
}

// The 0 to 3 bytes after the last whole word, copied unchanged.
inline void copy_last_bytes(uint8_t* d, const uint8_t* s, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
}

inline void prefetch(const void* p) { __builtin_prefetch(p); }

}  // namespace density
