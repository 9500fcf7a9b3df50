/*
 * Turns a partly filled property record into concrete settings: initialisation plants the markers
 * for unset, and normalisation replaces whichever remain, leaving other values as given. Later
 * defaults read earlier results, so parserMode must be settled before treeMode, and niceLength and
 * treeMode before searchCycles.
 */
#include "LzmaEncProps.h"

void LzmaEncProps_Init(LzmaEncProps* p) {
  p->compressionLevel = 5;
  p->dictBytes = 0;
  p->lc = p->lp = p->pb = -1;
  p->parserMode = p->niceLength = p->treeMode = p->hashLength = -1;
  p->searchCycles = 0;
  p->terminated = 0;
  p->threadCount = -1;
  p->sizeHint = ~uint64_t(0);
}

void LzmaEncProps_Normalize(LzmaEncProps* p) {
  if (p->compressionLevel < 0) p->compressionLevel = 5;
  const int32_t level = p->compressionLevel;
  if (p->dictBytes == 0)
    p->dictBytes = level <= 5 ? uint32_t(1) << (level * 2 + 14) : level <= 7 ? uint32_t(1) << 25 : uint32_t(1) << 26;
  // A known input shorter than the dictionary needs no more window than the
  // first of 2 << i and 3 << i that holds it.
  if (p->sizeHint < p->dictBytes) {
    // The smallest size tried is 4,096; a hint of 5,000 fails that and settles on 6,144, which is
    // 3 << 11.
    for (unsigned i = 11; i <= 30; ++i) {
      if (p->sizeHint <= (uint64_t(2) << i)) {
        p->dictBytes = uint32_t(2) << i;
        break;
      }
      if (p->sizeHint <= (uint64_t(3) << i)) {
        p->dictBytes = uint32_t(3) << i;
        break;
      }
    }
  }
  if (p->lc < 0) p->lc = 3;
  if (p->lp < 0) p->lp = 0;
  if (p->pb < 0) p->pb = 2;
  if (p->parserMode < 0) p->parserMode = level >= 5 ? 1 : 0;
  if (p->niceLength < 0) p->niceLength = level <= 6 ? 32 : 64;
  if (p->treeMode < 0) p->treeMode = p->parserMode != 0 ? 1 : 0;
  if (p->hashLength < 0) p->hashLength = 4;
  // At level 5, niceLength 32 gives 16 + 16 = 32 cycles for a binary tree, and half that, 16, for
  // a hash chain.
  if (p->searchCycles == 0) p->searchCycles = uint32_t((16 + (p->niceLength >> 1)) >> (p->treeMode ? 0 : 1));
  if (p->threadCount < 0) p->threadCount = 1;
}

uint32_t LzmaEncProps_GetDictSize(const LzmaEncProps* p) {
  LzmaEncProps copy = *p;
  LzmaEncProps_Normalize(&copy);
  return copy.dictBytes;
}
