// fastlzma2 one-call compression: a whole input becomes one frame (property
// byte, LZMA2 chunks block by block, end byte, XXH32 of the input).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"
#include "lzma2_enc.h"
#include "radix_mf.h"

inline constexpr int FL2_MAX_CLEVEL = 10;
inline constexpr uint64_t FL2_DICTSIZE_MAX = uint64_t(1) << 30;

struct FL2_LevelParameters {
  uint64_t dictBytes;
  uint32_t overlapSixteenths;
  uint32_t chainBits;
  uint32_t cycleBits;
  uint32_t radixDepth;
  uint32_t niceLength;
  uint32_t splitLargeLists;
  uint32_t parserMode;
};

extern const FL2_LevelParameters FL2_defaultCParameters[FL2_MAX_CLEVEL + 1];
extern const FL2_LevelParameters FL2_highCParameters[FL2_MAX_CLEVEL + 1];

// The streaming input buffer; one-call compression leaves it empty.
struct DICT_Buffer {
  uint8_t* data[2];
  size_t index;
  size_t async;
  size_t start;
  size_t end;
  size_t size;
  size_t total;
  size_t overlap;
  void* xxh;
};

struct FL2_CCtx;

struct FL2_EncodeSlot {
  FL2_CCtx* owner;
  LZMA2_ECtx* coder;
  FL2_DataBlock block;
  uint64_t outSize;
};

struct FL2_CCtx {
  DICT_Buffer inBuf;
  LZMA2_EncParams coderParams;
  uint32_t resetSpan;  // dictionary sizes of input between dictionary resets; 0 = never
  RMF_Params tableParams;
  int level;
  uint8_t highTable;
  uint8_t withChecksum;
  uint8_t noPropertyByte;
  FL2_DataBlock block;
  uint64_t lastResult;
  uint64_t readyJobs;
  uint64_t nextJobOut;
  uint64_t jobOutOffset;
  uint64_t largestBlockEnd;
  uint64_t bytesIn;
  uint64_t bytesOut;
  RMF_MatchTable* table;
  uint32_t buildShare;
  uint32_t encodeShare;
  volatile uint32_t encodedIn;
  volatile int32_t encodedOut;
  volatile int32_t cancelFlag;
  uint8_t propertyWritten;
  uint8_t endWritten;
  uint8_t idleCalls;
  uint8_t streamOpen;
  uint32_t workerCount;
  FL2_EncodeSlot slots[1];
};

uint64_t FL2_compress(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level);
uint64_t FL2_compressMt(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level, unsigned workers);
FL2_CCtx* FL2_createCCtx(void);
FL2_CCtx* FL2_createCCtxMt(unsigned workers);
FL2_CCtx* FL2_createCCtx_internal(int workers, int dualBuffer);
void FL2_freeCCtx(FL2_CCtx* cctx);
unsigned FL2_getCCtxThreadCount(const FL2_CCtx* cctx);
uint64_t FL2_compressCCtx(FL2_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level);
uint8_t FL2_getCCtxDictProp(FL2_CCtx* cctx);
uint64_t FL2_compressBound(size_t srcSize);
// Compresses cctx->block; streamProp is a property byte to put in front (or -1).
uint64_t FL2_compressCurBlock(FL2_CCtx* cctx, int streamProp);
