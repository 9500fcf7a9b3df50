// The radix match table: parameters, memory, workers and the dispatch to the
// routines of the table's layout.
#include <stdlib.h>

#include <algorithm>

#include "radix_internal.h"
#include "radix_layout.h"
#include "radix_mf.h"
#include "platform/memory.h"

namespace {

// Indexes in a 64 MiB dictionary run up to 2^26 - 1 and fit the 26 link bits, so exactly 64 MiB
// still gets the bit-packed layout.
bool needsStructured(uint64_t dictBytes) { return dictBytes > RMF_BITPACK_MAX_DICT; }

// The dictionary the parameters ask for, limited to the input size when one is given.
uint64_t reducedDict(uint64_t dictBytes, uint64_t dictReduce) {
  // Zero means that no input size is known. A 1 MiB dictionary with a 100-byte input becomes 4,096
  // bytes, because the reduction stops at the minimum.
  if (dictReduce != 0) dictBytes = std::min(dictBytes, std::max(dictReduce, RMF_MIN_DICT));
  return dictBytes;
}

// Nulling the array pointer lets applyParameters_internal and RMF_freeMatchTable both call this
// without a second free.
void freeWorkers(RMF_MatchTable* tbl) {
  if (!tbl->workers) return;
  for (uint32_t i = 0; i < tbl->builderCount; ++i) free(tbl->workers[i]);
  free(tbl->workers);
  tbl->workers = nullptr;
}

// Takes the layout from tbl->structured, so that field has to be set first. Header and buffer form
// one block, which a single free releases.
RMF_Worker* createWorker(RMF_MatchTable* tbl, size_t n) {
  RMF_Worker* w = static_cast<RMF_Worker*>(malloc(sizeof(RMF_Worker) + n * sizeof(RMF_BufEntry)));
  if (!w) return nullptr;
  w->lengthCap = tbl->structured ? RMF_STRUCTURED_MAX_LENGTH : RMF_BITPACK_MAX_LENGTH;
  w->links = tbl->links;
  w->bufCapacity = n;
  w->bufLimit = n;
  // malloc leaves the tails undefined, and a stray prev would read as an earlier entry with the
  // same value.
  for (RMF_Tail& t : w->byteTails) t.prev = RMF_NULL_LINK;
  for (RMF_Tail& t : w->pairTails) t.prev = RMF_NULL_LINK;
  w->buf = reinterpret_cast<RMF_BufEntry*>(w + 1);
  return w;
}

}  // namespace

RMF_Params RMF_clampParams(RMF_Params p) {
  p.dictBytes = std::clamp(p.dictBytes, RMF_MIN_DICT, RMF_MAX_DICT);
  p.bufferResize = std::min(p.bufferResize, 4u);
  p.overlapSixteenths = std::min(p.overlapSixteenths, 14u);
  p.radixDepth = std::clamp(p.radixDepth, 6u, 254u);
  return p;
}

// One entry per 256 dictionary bytes up to 32 MiB, then roughly logarithmic growth: 8,192 entries
// per doubling, with 4,096 of them added halfway. For 64 MiB, a is 262,144 and s is 18, giving
// 131,072 + 8,192 = 139,264; 96 MiB reaches half and gives 143,360.
size_t RMF_bufferSize(uint64_t configuredDictBytes, unsigned bufferResize) {
  uint64_t a = configuredDictBytes >> 8;
  if (a > 131072) {
    const unsigned s = 63u - unsigned(__builtin_clzll(a));
    const uint64_t half = uint64_t(3) << (s - 1);
    a = 131072 + 8192 * uint64_t(s - 17) + (a >= half ? 4096 : 0);
  }
  // With a at 131,072 the five settings give 65,536, 98,304, 131,072, 196,608 and 262,144 entries.
  switch (bufferResize) {
    case 0: a -= a / 2; break;
    case 1: a -= a / 4; break;
    case 2: break;
    case 3: a += a / 2; break;
    default: a += a; break;
  }
  return size_t(a);
}

// Refits an existing table to new parameters, which the callers have already clamped. A dictionary
// smaller than the held one needs no layout test: if it needs the structured layout, so did the
// larger one the memory was sized for.
uint64_t RMF_applyParameters_internal(RMF_MatchTable* tbl, const RMF_Params* params) {
  const uint64_t dict = params->dictBytes;
  if (dict > tbl->params.dictBytes ||
      (dict == tbl->params.dictBytes && needsStructured(dict) && !tbl->allocStructured))
    return FL2_errorValue(FL2_errUnsupportedParameter);
  // The size follows the dictionary configured at creation, not the one reduced to the input, so a
  // short input does not shrink the sorting buffers.
  const size_t n = RMF_bufferSize(tbl->configuredDictBytes, params->bufferResize);
  // params.dictBytes records what the memory holds, so it survives the copy. Otherwise one small
  // block would make later, larger ones look too big for the table.
  const uint64_t held = tbl->params.dictBytes;
  tbl->params = *params;
  tbl->params.dictBytes = held;
  tbl->structured = needsStructured(dict);
  const uint32_t cap = tbl->structured ? RMF_STRUCTURED_MAX_LENGTH : RMF_BITPACK_MAX_LENGTH;
  // All workers are created with the same capacity, so the first speaks for the rest. Large enough
  // buffers are kept and just get a new limit and length cap.
  if (tbl->workers && tbl->workers[0]->bufCapacity >= n) {
    for (uint32_t i = 0; i < tbl->builderCount; ++i) {
      tbl->workers[i]->bufLimit = n;
      tbl->workers[i]->lengthCap = cap;
    }
    return 0;
  }
  freeWorkers(tbl);
  // A 4 KiB dictionary at setting 0 asks for 8 entries and gets 256. The upper bound keeps entry
  // indexes within the 24 bits of RMF_BufEntry::next.
  const size_t size = std::clamp(n, RMF_MIN_BUFFER, RMF_MAX_BUFFER);
  // Zeroed pointers let freeWorkers run over a half-filled array when a later worker cannot be
  // allocated.
  tbl->workers = static_cast<RMF_Worker**>(calloc(tbl->builderCount, sizeof(RMF_Worker*)));
  if (!tbl->workers) return FL2_errorValue(FL2_errOutOfMemory);
  for (uint32_t i = 0; i < tbl->builderCount; ++i) {
    tbl->workers[i] = createWorker(tbl, size);
    if (!tbl->workers[i]) {
      freeWorkers(tbl);
      return FL2_errorValue(FL2_errOutOfMemory);
    }
  }
  return 0;
}

RMF_MatchTable* RMF_createMatchTable_internal(const RMF_Params* params, uint64_t dictReduce, unsigned workers,
                                              int forceStructured) {
  RMF_Params p = RMF_clampParams(*params);
  // Taken before the reduction, since the sorting buffers are sized from the full dictionary.
  const uint64_t configured = p.dictBytes;
  p.dictBytes = reducedDict(p.dictBytes, dictReduce);
  const bool structured = forceStructured || needsStructured(p.dictBytes);
  const size_t tableBytes = structured ? RMF_StructuredLayout::tableBytes(p.dictBytes)
                                       : RMF_BitpackLayout::tableBytes(p.dictBytes);
  // The entries are left unwritten: the build writes every entry it covers.
  // The build and the parser read them at random, so they come in 2 MiB
  // pages where the system offers them.
  const size_t mappedBytes = sizeof(RMF_MatchTable) + tableBytes;
  RMF_MatchTable* tbl = static_cast<RMF_MatchTable*>(platform::map_zeroed(mappedBytes));
  if (!tbl) return nullptr;
  tbl->mappedBytes = mappedBytes;
  tbl->nextList = 0;
  tbl->listCount = 0;
  tbl->structured = structured;
  // Describes the memory and stays fixed, while structured can drop to 0 when the table is reused
  // for a smaller dictionary.
  tbl->allocStructured = structured;
  tbl->builderCount = std::max(workers, 1u);
  tbl->configuredDictBytes = configured;
  tbl->progress = 0;
  tbl->params = p;
  tbl->workers = nullptr;
  tbl->links = tbl + 1;
  if (FL2_isError(RMF_applyParameters_internal(tbl, &p))) {
    RMF_freeMatchTable(tbl);
    return nullptr;
  }
  // applyParameters_internal derives the layout from the dictionary size alone, so the forced
  // choice and its length cap are put back here.
  if (forceStructured) {
    tbl->structured = 1;
    for (uint32_t i = 0; i < tbl->builderCount; ++i) tbl->workers[i]->lengthCap = RMF_STRUCTURED_MAX_LENGTH;
  }
  // The mapping starts zeroed, but a zero head would mean position 0, so every head is set to the
  // null link.
  RMF_resetIncompleteBuild(tbl);
  return tbl;
}

RMF_MatchTable* RMF_createMatchTable(const RMF_Params* params, uint64_t dictReduce, unsigned workers) {
  return RMF_createMatchTable_internal(params, dictReduce, workers, 0);
}

void RMF_freeMatchTable(RMF_MatchTable* tbl) {
  if (!tbl) return;
  freeWorkers(tbl);
  platform::unmap_zeroed(tbl, tbl->mappedBytes);
}

// Applies the same reduction and tests as RMF_applyParameters, without changing the table. A 64
// MiB table serves 32 MiB and 64 MiB requests but not 128 MiB.
int RMF_compatibleParameters(const RMF_MatchTable* tbl, const RMF_Params* params, uint64_t dictReduce) {
  const uint64_t w = reducedDict(RMF_clampParams(*params).dictBytes, dictReduce);
  return w < tbl->params.dictBytes ||
         (w == tbl->params.dictBytes && tbl->allocStructured >= int32_t(needsStructured(w)));
}

uint64_t RMF_applyParameters(RMF_MatchTable* tbl, const RMF_Params* params, uint64_t dictReduce) {
  RMF_Params p = RMF_clampParams(*params);
  p.dictBytes = reducedDict(p.dictBytes, dictReduce);
  return RMF_applyParameters_internal(tbl, &p);
}

unsigned RMF_threadCount(const RMF_MatchTable* tbl) { return tbl->builderCount; }

void RMF_initProgress(RMF_MatchTable* tbl) {
  if (tbl) tbl->progress = 0;
}

void RMF_initTable(RMF_MatchTable* tbl, const void* data, size_t end) {
  if (tbl->structured)
    RMF_structuredInit(tbl, data, end);
  else
    RMF_bitpackInit(tbl, data, end);
}

// Hands out list numbers in order, then -1. A cancelled build also ends here, because the offset
// lifts nextList above any listCount.
long RMF_getNextList_st(RMF_MatchTable* tbl) {
  if (tbl->nextList < tbl->listCount) return tbl->nextList++;
  return -1;
}

// One worker runs on the caller's thread, so the shared counter needs no atomics.
long RMF_getNextList_mt(RMF_MatchTable* tbl) { return RMF_getNextList_st(tbl); }

int RMF_buildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block) {
  if (tbl->structured)
    RMF_structuredBuildTable(tbl, job, multiThread, block);
  else
    RMF_bitpackBuildTable(tbl, job, multiThread, block);
  // There are at most 65,536 lists, so a counter at or above the offset of 65,738 can come from a
  // cancel but not from normal progress. Job 0 alone then clears the heads.
  if (job == 0 && tbl->nextList >= RMF_CANCEL_OFFSET) {
    RMF_resetIncompleteBuild(tbl);
    return 1;
  }
  return 0;
}

void RMF_cancelBuild(RMF_MatchTable* tbl) {
  if (tbl) tbl->nextList += RMF_CANCEL_OFFSET;
}

void RMF_resetIncompleteBuild(RMF_MatchTable* tbl) {
  for (RMF_ListHead& h : tbl->heads) h = RMF_ListHead{RMF_NULL_LINK, 0};
}

int RMF_integrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end, unsigned maxDepth) {
  return tbl->structured ? RMF_structuredIntegrityCheck(tbl, data, index, end, maxDepth)
                         : RMF_bitpackIntegrityCheck(tbl, data, index, end, maxDepth);
}

void RMF_limitLengths(RMF_MatchTable* tbl, size_t end) {
  if (tbl->structured)
    RMF_structuredLimitLengths(tbl, end);
  else
    RMF_bitpackLimitLengths(tbl, end);
}

uint8_t* RMF_getTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index) {
  return tbl->structured ? RMF_structuredGetTableAsOutputBuffer(tbl, index)
                         : RMF_bitpackGetTableAsOutputBuffer(tbl, index);
}

// The 5 bytes are a 20-byte group shared by four positions. For 64 MiB, setting 2 and one worker,
// this is 256 MiB of entries plus one RMF_Worker and 139,264 entries of 12 bytes.
size_t RMF_memoryUsage(uint64_t dictBytes, unsigned bufferResize, unsigned workers) {
  const size_t perPosition = needsStructured(dictBytes) ? 5 : 4;
  const size_t n = RMF_bufferSize(dictBytes, bufferResize);
  return size_t(perPosition * dictBytes) + workers * (sizeof(RMF_Worker) + n * sizeof(RMF_BufEntry));
}
