// The radix match table's routines for the bit-packed layout.
#include "radix_engine.h"

using Layout = RMF_BitpackLayout;

// Each head's first must be RMF_NULL_LINK on entry; the build restores it as it takes a list.
void RMF_bitpackInit(RMF_MatchTable* tbl, const void* data, size_t end) { rmf::initTable<Layout>(tbl, data, end); }

// Only job 0 advances tbl->progress, as it takes its next list.
void RMF_bitpackBuildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block) {
  rmf::buildTable<Layout>(tbl, job, multiThread, block);
}

// Returns 1 for a forward link or overlong match; a shortened one is only printed.
int RMF_bitpackIntegrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end,
                              unsigned maxDepth) {
  return rmf::integrityCheck<Layout>(tbl, data, index, end, maxDepth);
}

// A match i bytes before end is cut to length i, so none runs past end.
void RMF_bitpackLimitLengths(RMF_MatchTable* tbl, size_t end) { rmf::limitLengths<Layout>(tbl, end); }

uint8_t* RMF_bitpackGetTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index) {
  return Layout::outputBuffer(tbl->links, index);
}
