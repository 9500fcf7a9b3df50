// GLZA preprocessing: chooses capital encoding, a delta transform or none, and
// writes the format byte and the transformed bytes with 0xFE/0xFF escaped.
#pragma once
#include <cstdint>

namespace glza {

// Rewrites inbuf in place, then stores a malloc'd block (at most 2n + 1 bytes)
// in *outbuf and its size in *outsize. Returns 1 on success, 0 on failure.
uint8_t GLZAformat(uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t** outbuf);

// The same with the treatment given (a format byte of the table), not chosen.
uint8_t GLZAformat_as(uint8_t format, uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t** outbuf);

// Estimated order-1 coded size in bits of the counted transitions.
double calculate_order_1_entropy(const uint32_t* context_totals, const uint32_t* pair_counts);
void clear_counts(uint32_t* context_totals, uint32_t* pair_counts);

}  // namespace glza
