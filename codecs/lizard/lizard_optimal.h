// The price-optimal parsers (kinds 7 and 8) and the LZ4-style sequence
// price. Internal to the codec (and its tests).
#pragma once

#include <cstdint>

#include "lizard_context.h"

namespace lizard {

// One entry of a search's match list.
struct optimal_match {
  int32_t offset, length, ext;
};

// The cheapest known way to reach one position after the parse start.
struct optimal_cell {
  int32_t cost;     // estimated bits from the parse start
  int32_t dist;     // -1 literal, 0 repeat offset, else the match offset
  int32_t stepLen;  // length of the step ending here (1 for a literal)
  int32_t runLen;   // literal run ending here / run covered by the match's price
  int32_t repDist;  // repeat offset in force after this cell
};

// Positions one parse may look at past its start, and the match list size.
constexpr int kOptimalCells = 4097;

// Working memory of a compression call that runs an optimal parser.
struct optimal_workspace {
  optimal_cell cells[kOptimalCells];
  optimal_match matches[kOptimalCells];
};

// Parser kinds 7 (hash chains) and 8 (binary tree in the chain table), both
// token formats; once per block.
void parse_optimal(Lizard_compressState* c, optimal_workspace* w, const uint8_t* start, const uint8_t* end);

}  // namespace lizard

// Estimated bits of L literals followed by a match of M bytes (0: none) at
// offset, in the LZ4-style token format.
uint64_t Lizard_sequencePriceLZ4(const Lizard_compressState* context, uint64_t L, uint32_t offset, uint64_t M);
