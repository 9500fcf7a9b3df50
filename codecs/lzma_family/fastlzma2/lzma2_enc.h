// fastlzma2's LZMA2 block encoder: turns a block whose radix match table is
// built into LZMA2 chunks, written over the table's consumed entries. The
// parsers (fast, optimal, hybrid), the symbol coders and the price tables
// live here too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"
#include "radix_mf.h"
#include "range_enc.h"

struct LZMA2_EncParams {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t niceLength;    // a match this long is taken at once by the optimal parsers
  uint32_t searchCycles;  // hybrid hash-chain candidates visited per position
  uint32_t parserMode;    // 0 fast, 1 optimal, 2 hybrid
  uint32_t chainBits;     // log2 of the hybrid hash ring length
};

inline constexpr unsigned kNumStates = 12;
inline constexpr unsigned kNumPositionStatesMax = 16;
inline constexpr unsigned kLenNumLowSymbols = 8;
inline constexpr unsigned kLenNumHighSymbols = 256;
inline constexpr unsigned kLenNumSymbolsTotal = 16 + kLenNumHighSymbols;  // 272
inline constexpr unsigned kMatchLenMin = 2;
inline constexpr unsigned kMatchLenMax = kMatchLenMin + kLenNumSymbolsTotal - 1;  // 273
inline constexpr unsigned kNumLenToPosStates = 4;
inline constexpr unsigned kNumPosSlotBits = 6;
inline constexpr unsigned kDistTableSizeMax = 62;
inline constexpr unsigned kEndPosModelIndex = 14;
inline constexpr unsigned kNumFullDistances = 128;
inline constexpr unsigned kAlignBits = 4;
inline constexpr unsigned kAlignTableSize = 16;
inline constexpr unsigned kNumLiteralTables = 16;
inline constexpr unsigned kNumReps = 4;
inline constexpr unsigned kOptimizerBufferSize = 578;
inline constexpr unsigned kHc3Heads = 16384;
inline constexpr size_t kStageBufferSize = 984;

struct LZMA2_LengthCoder {
  uint64_t priceCount;
  uint32_t prices[kNumPositionStatesMax][kLenNumSymbolsTotal];
  LZMA2_prob lenSelect1;
  LZMA2_prob lenSelect2;
  LZMA2_prob lenTreeShort[kNumPositionStatesMax][kLenNumLowSymbols];
  LZMA2_prob lenTreeMid[kNumPositionStatesMax][kLenNumLowSymbols];
  LZMA2_prob lenTreeLong[kLenNumHighSymbols];
};

// Everything the stream's decoder tracks too: copied whole to undo a chunk
// that is stored instead of coded.
struct LZMA2_CodingState {
  LZMA2_LengthCoder repeatLenCoder;
  LZMA2_prob repeat0LengthFlag[kNumStates][kNumPositionStatesMax];
  uint64_t state;
  uint32_t repCodes[kNumReps];
  LZMA2_prob matchFlag[kNumStates][kNumPositionStatesMax];
  LZMA2_prob repeatFlag[kNumStates];
  LZMA2_prob repeat0Flag[kNumStates];
  LZMA2_prob repeat1Flag[kNumStates];
  LZMA2_prob repeat2Flag[kNumStates];
  LZMA2_LengthCoder matchLenCoder;
  LZMA2_prob distSlotTree[kNumLenToPosStates][1 << kNumPosSlotBits];
  LZMA2_prob distLowTree[1 << kAlignBits];
  LZMA2_prob distExtraTrees[kNumFullDistances - kEndPosModelIndex];
  LZMA2_prob literalTrees[kNumLiteralTables][0x300];
};

struct LZMA2_ParsePoint {
  uint64_t stateAfter;
  uint32_t price;
  uint32_t prefix;    // 0 one step; 1 literal then the step; n >= 2 match of n - 1, literal, rep0
  uint32_t stepLen;
  uint32_t stepCode;  // 0xFFFFFFFF literal; 0-3 rep; d + 4 new distance d
  uint32_t repsAfter[kNumReps];
};

struct LZMA2_Candidate {
  uint32_t length;
  uint32_t dist;
};

struct LZMA2_ECtx {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t niceLength;
  uint64_t lastParseEnd;
  uint64_t literalPosMask;
  uint64_t posMask;
  uint32_t searchCycles;
  uint32_t parserMode;
  RC_state rangeEnc;
  uint64_t chunkTarget;
  uint64_t chunkHardLimit;
  LZMA2_CodingState codingState;
  uint32_t matchesSinceRefresh;
  uint32_t repsSinceRefresh;
  uint64_t slotPriceCount;
  uint32_t alignPrices[kAlignTableSize];
  uint32_t slotPrices[kNumLenToPosStates][kDistTableSizeMax];
  uint32_t distPrices[kNumLenToPosStates][kNumFullDistances];
  LZMA2_Candidate candidates[66];
  uint64_t candidateCount;
  LZMA2_ParsePoint parsePoints[kOptimizerBufferSize];
  int32_t* hc3Table;
  uint64_t hc3Mask;
  uint64_t hc3Window;
  int64_t hc3Next;
  int64_t hc3Allocated;
  uint8_t stageBuffer[kStageBufferSize];
};

LZMA2_ECtx* LZMA2_createECtx(void);
void LZMA2_freeECtx(LZMA2_ECtx* ctx);
// 0, or 1 when the hybrid hash cannot be allocated.
int LZMA2_hashAlloc(LZMA2_ECtx* ctx, const LZMA2_EncParams* params);
uint8_t LZMA2_getDictSizeProp(uint64_t dictionarySize);
uint64_t LZMA2_compressBound(uint64_t srcSize);
uint64_t LZMA2_encMemoryUsage(unsigned chainBits, unsigned parserMode, unsigned threads);
// Encodes block [start, end) of block.data into chunks; returns the bytes
// written at RMF_getTableAsOutputBuffer(tbl, block.start), or an error value.
uint64_t LZMA2_encode(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, FL2_DataBlock block, const LZMA2_EncParams* params,
                      int streamProp, volatile uint32_t* inProgress, volatile int32_t* outProgress,
                      volatile int32_t* canceled);

// Pieces exposed for checks from outside.
void LZMA2_resetCodingState(LZMA2_ECtx* ctx);
void LZMA2_updateLengthPrices(uint64_t posMask, LZMA2_LengthCoder* coder);
void LZMA2_fillAlignPrices(LZMA2_ECtx* ctx);
void LZMA2_fillDistancePrices(LZMA2_ECtx* ctx);
// Writes data[pos, next) as stored chunks of at most 65,536 bytes (0x01
// resets the dictionary when pos is 0, else 0x02), preceded by *prop when it
// is 0 or more (then set to -1); returns the bytes written.
size_t LZMA2_writeStoredChunks(uint8_t* out, const uint8_t* data, size_t pos, size_t next, int* prop);
// Codes [from, ...) of the block with the context's parser; returns the
// position up to which every byte is coded.
size_t LZMA2_encodeBlockRange(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, const uint8_t* data, size_t end, size_t from,
                              size_t to);
