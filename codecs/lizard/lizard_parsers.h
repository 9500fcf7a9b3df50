// The parsers beyond the greedy ones, each run once per block: it writes the
// block's sequences into the context's streams and ends with its final
// literals. Internal to the codec.
#pragma once

#include <cstdint>

#include "lizard_context.h"

namespace lizard {

// Parser kinds 3 and 4: lazy matching with up to two look-aheads per match,
// one hash candidate (kind 3) or a hash chain (kind 4); LZ4-style tokens.
void parse_lazy(Lizard_compressState* c, const uint8_t* start, const uint8_t* end);
// Parser kind 5: the repeat offset first, then one hash candidate, one
// look-ahead per match; repeat-offset tokens.
void parse_repeat_first(Lizard_compressState* c, const uint8_t* start, const uint8_t* end);
// Parser kind 6: hash chains with candidates compared by price, each match
// cut where it and the next overlapping one cost least; repeat-offset tokens.
void parse_priced(Lizard_compressState* c, const uint8_t* start, const uint8_t* end);

}  // namespace lizard
