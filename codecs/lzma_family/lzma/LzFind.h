// The lzma codec's match finder. For each input position in turn it reports
// the earlier occurrences of the bytes that start there, within a sliding
// window of `historyBytes`, as (length, distance - 1) pairs of strictly
// increasing length, and inserts the position into its search structure: a
// binary tree of all positions in the window ordered by the strings that
// start there (Bt2, Bt3, Bt4, Bt3Zip), or hash chains (Hc4, Hc3Zip).
//
// Positions are 32-bit counters that start at ringSize (history + 1), so the
// empty value 0 in a head or link always lies out of reach. They are
// normalised before they wrap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "LzmaTypes.h"

// An input stream for stream mode: *size holds the room on entry and the
// bytes delivered on return (0 = end of input); a nonzero result is an error.
struct LzmaInStream {
  SzResult (*Read)(LzmaInStream* stream, uint8_t* buffer, size_t* size);
};

struct LzMatchFinder {
  const uint8_t* scanPtr;  // the current byte
  uint32_t scanPos;        // its position
  uint32_t checkPos;       // where the limits are checked next
  uint32_t dataEnd;        // position just past the last byte available
  uint32_t lenCap;         // longest match allowed here: min(maxMatchLen, dataEnd - scanPos)
  uint32_t ringPos;        // slot of the current position in the link ring
  uint32_t ringSize;       // history + 1
  uint8_t inputEnded;
  uint8_t treeMode;        // 1 binary tree, 0 hash chain
  uint8_t memoryInput;     // window is the caller's buffer; nothing is read or moved
  uint32_t maxMatchLen;
  uint32_t* heads;         // last position per hash value (0 = none)
  uint32_t* links;         // the link ring, right after the heads: 2 per slot (tree) or 1 (chain)
  uint32_t headMask;
  uint32_t searchCycles;   // most candidates visited per position
  uint8_t* window;
  LzmaInStream* source;
  uint32_t windowBytes;
  uint32_t keepBehind;     // bytes kept before the current one when the window moves
  uint32_t keepAhead;      // bytes wanted after the current one before a search
  uint32_t hashLength;     // 2, 3 or 4
  uint64_t memoryLeft;     // memory mode: caller bytes not yet made available
  uint32_t historyBytes;
  uint32_t fixedHeads;     // heads of the small fixed 2- and 3-byte tables
  uint32_t headCount;
  SzResult readStatus;
  uint32_t crcTable[256];
  uint64_t refCount;       // 32-bit entries in the heads-and-links block
  uint64_t sizeHint;       // expected input size; all ones = unknown
};

void MatchFinder_Construct(LzMatchFinder* p);
// 1 on success, 0 on failure (the tables are released then).
int MatchFinder_Create(LzMatchFinder* p, uint32_t historyBytes, uint32_t extraBefore, uint32_t maxMatchLen,
                       uint32_t extraAfter, const ISzAlloc* bigAlloc);
void MatchFinder_Free(LzMatchFinder* p, const ISzAlloc* bigAlloc);

void MatchFinder_Init(LzMatchFinder* p);
void MatchFinder_Init_LowHash(LzMatchFinder* p);
void MatchFinder_Init_HighHash(LzMatchFinder* p);
void MatchFinder_Init_3(LzMatchFinder* p, int readData);

uint32_t MatchFinder_GetNumAvailableBytes(LzMatchFinder* p);
const uint8_t* MatchFinder_GetPointerToCurrentPos(LzMatchFinder* p);
void MatchFinder_ReadIfRequired(LzMatchFinder* p);
int MatchFinder_NeedMove(LzMatchFinder* p);
void MatchFinder_MoveBlock(LzMatchFinder* p);
void MatchFinder_ReduceOffsets(LzMatchFinder* p, uint32_t sub);
void MatchFinder_Normalize3(uint32_t sub, uint32_t* entries, size_t count);

// The tree workers: search (or only insert) from candidate position curMatch.
uint32_t* GetMatchesSpec1(uint32_t lenCap, uint32_t curMatch, uint32_t pos, const uint8_t* cur, uint32_t* links,
                          uint32_t ringPos, uint32_t ringSize, uint32_t cycles, uint32_t* pairs, uint32_t best);
void SkipMatchesSpec(uint32_t lenCap, uint32_t curMatch, uint32_t pos, const uint8_t* cur, uint32_t* links,
                     uint32_t ringPos, uint32_t ringSize, uint32_t cycles);

// Each GetMatches writes the pairs of the current position, inserts it and
// advances one byte, returning the number of 32-bit values written; each Skip
// inserts `count` positions (count >= 1) without reporting.
uint32_t Bt2_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
uint32_t Bt3_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
uint32_t Bt4_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
uint32_t Hc4_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
uint32_t Bt3Zip_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
uint32_t Hc3Zip_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs);
void Bt2_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);
void Bt3_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);
void Bt4_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);
void Hc4_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);
void Bt3Zip_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);
void Hc3Zip_MatchFinder_Skip(LzMatchFinder* p, uint32_t count);

struct LzMatchFinderOps {
  void (*Init)(LzMatchFinder* p);
  uint32_t (*GetNumAvailableBytes)(LzMatchFinder* p);
  const uint8_t* (*GetPointerToCurrentPos)(LzMatchFinder* p);
  uint32_t (*GetMatches)(LzMatchFinder* p, uint32_t* pairs);
  void (*Skip)(LzMatchFinder* p, uint32_t count);
};

// Chain mode: Hc4. Tree mode: Bt2, Bt3 or Bt4 by hashLength.
void MatchFinder_CreateVTable(LzMatchFinder* p, LzMatchFinderOps* ops);
