// Encoder parameters of the lzlib row, by level.
#pragma once

#include <cstdint>

struct lzlib_level {
  int dictionary_size;  // bytes
  int match_len_limit;
};

// Levels 0 to 9; level 0 (65,535 bytes, 16) selects the library's fast encoder.
extern const lzlib_level lzlib_levels[10];

// The dictionary for a chunk at a level (0 to 9): the level's size, lowered to
// the chunk's length and raised to the library's minimum.
int lzlib_dictionary_size(int64_t level, uint64_t chunk);
