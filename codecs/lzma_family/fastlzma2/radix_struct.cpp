// The radix match table's routines for the structured layout.
#include "radix_engine.h"

using Layout = RMF_StructuredLayout;

// Like the other functions here, it fixes the engine's layout at compile time. The table memory
// must have been sized for structured groups, at five bytes per position.
void RMF_structuredInit(RMF_MatchTable* tbl, const void* data, size_t end) { rmf::initTable<Layout>(tbl, data, end); }

void RMF_structuredBuildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block) {
  rmf::buildTable<Layout>(tbl, job, multiThread, block);
}

int RMF_structuredIntegrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end,
                              unsigned maxDepth) {
  return rmf::integrityCheck<Layout>(tbl, data, index, end, maxDepth);
}

void RMF_structuredLimitLengths(RMF_MatchTable* tbl, size_t end) { rmf::limitLengths<Layout>(tbl, end); }

// Index 5 yields group 2, at byte 40, so the entries of positions 5 to 7 stay intact.
uint8_t* RMF_structuredGetTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index) {
  return Layout::outputBuffer(tbl->links, index);
}
