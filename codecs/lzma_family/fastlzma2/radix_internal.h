// Parts of the radix match table shared by its units and its tests.
#pragma once

#include "radix_mf.h"

// Clamps params to the ranges the table supports.
RMF_Params RMF_clampParams(RMF_Params params);
// Sorting-buffer entries for a configured dictionary, not clamped.
size_t RMF_bufferSize(uint64_t configuredDictBytes, unsigned bufferResize);
// RMF_createMatchTable with the structured layout forced on whatever the
// size, so that small blocks can be built in that layout too.
RMF_MatchTable* RMF_createMatchTable_internal(const RMF_Params* params, uint64_t dictReduce, unsigned workers,
                                              int forceStructured);
uint64_t RMF_applyParameters_internal(RMF_MatchTable* tbl, const RMF_Params* params);
