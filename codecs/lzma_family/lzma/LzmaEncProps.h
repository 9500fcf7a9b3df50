// The encoder's property record and the rules that turn a compression level
// into concrete settings. Fields left unset (negative, 0 for the counts, all
// ones for the size hint) are filled by LzmaEncProps_Normalize.
#pragma once

#include <stdint.h>

struct LzmaEncProps {
  int32_t compressionLevel;  // 0..9; negative counts as 5
  uint32_t dictBytes;        // 0 = by level
  int32_t lc;                // literal context bits, 0..8
  int32_t lp;                // literal position bits, 0..4
  int32_t pb;                // position bits, 0..4
  int32_t parserMode;        // 0 fast parser, else optimum parser
  int32_t niceLength;        // length at which a match is taken at once
  int32_t treeMode;          // nonzero binary tree, 0 hash chain
  int32_t hashLength;        // bytes hashed by a binary-tree finder: 2, 3 or 4
  uint32_t searchCycles;     // most candidates visited per position; 0 = by level
  uint32_t terminated;       // nonzero: write the end marker
  int32_t threadCount;       // normalised to 1; the encoder runs on one thread
  uint64_t sizeHint;         // expected input bytes; all ones = unknown
};

void LzmaEncProps_Init(LzmaEncProps* p);
void LzmaEncProps_Normalize(LzmaEncProps* p);
// The dictionary size that LzmaEncProps_Normalize would settle on.
uint32_t LzmaEncProps_GetDictSize(const LzmaEncProps* p);
