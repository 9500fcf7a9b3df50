// fastlzma2 one-call compression: a whole input becomes one frame (property
// byte, LZMA2 chunks block by block, end byte, XXH32 of the input).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"
#include "lzma2_enc.h"
#include "dict_buffer.h"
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

// Parameters (values as unsigned 64-bit numbers).
enum FL2_ParamId : uint32_t {
  FL2_paramLevel = 0,
  FL2_paramHighCompression = 1,
  FL2_paramDictionaryLog = 2,
  FL2_paramDictionarySize = 3,
  FL2_paramOverlap = 4,
  FL2_paramResetInterval = 5,
  FL2_paramBufferResize = 6,
  FL2_paramChainBits = 7,
  FL2_paramSearchCycles = 8,
  FL2_paramRadixDepth = 9,
  FL2_paramNiceLength = 10,
  FL2_paramSplitLargeLists = 11,
  FL2_paramParserMode = 12,
  FL2_paramLc = 13,
  FL2_paramLp = 14,
  FL2_paramPb = 15,
  FL2_paramOmitProperty = 16,
  FL2_paramChecksum = 17,
};

// Returns value, or an error value. While a stream is open only lc, lp and pb may change.
uint64_t FL2_CCtx_setParameter(FL2_CCtx* cctx, FL2_ParamId id, uint64_t value);
uint64_t FL2_CStream_setParameter(FL2_CCtx* cctx, FL2_ParamId id, uint64_t value);
uint64_t FL2_CCtx_getParameter(FL2_CCtx* cctx, FL2_ParamId id);
uint64_t FL2_CStream_getParameter(FL2_CCtx* cctx, FL2_ParamId id);
int FL2_maxCLevel(void);
int FL2_maxHighCLevel(void);
// Copies a level row (row 0 is all zero); FL2_errParameterOutOfBound above 10.
uint64_t FL2_getLevelParameters(unsigned level, int high, FL2_LevelParameters* out);

// Memory estimates in bytes; workers always count as one.
uint64_t FL2_estimateCCtxSize(int level, unsigned workers);
uint64_t FL2_estimateCCtxSize_byParams(const FL2_LevelParameters* params, unsigned workers);
uint64_t FL2_estimateCCtxSize_usingCCtx(const FL2_CCtx* cctx);
uint64_t FL2_estimateCStreamSize(int level, unsigned workers, int dualBuffer);
uint64_t FL2_estimateCStreamSize_byParams(const FL2_LevelParameters* params, unsigned workers, int dualBuffer);
uint64_t FL2_estimateCStreamSize_usingCStream(const FL2_CCtx* cctx);
uint64_t FL2_estimateDCtxSize(unsigned workers);
uint64_t FL2_estimateDStreamSize(size_t dictBytes, unsigned workers);

// Compression stream: the context itself with its input buffer.
struct FL2_DictSpan {
  void* dst;
  size_t size;
};
struct FL2_CompressedSpan {
  const void* src;
  size_t size;
};

FL2_CCtx* FL2_createCStream(void);
FL2_CCtx* FL2_createCStreamMt(unsigned workers, int dualBuffer);
void FL2_freeCStream(FL2_CCtx* cctx);
uint64_t FL2_initCStream(FL2_CCtx* cctx, int level);
// 1 when compressed output is waiting, 0 when none is, or an error value.
uint64_t FL2_compressStream(FL2_CCtx* cctx, FL2_OutSpan* output, FL2_InSpan* input);
uint64_t FL2_getDictionaryBuffer(FL2_CCtx* cctx, FL2_DictSpan* span);
uint64_t FL2_updateDictionary(FL2_CCtx* cctx, size_t added);
uint64_t FL2_getNextCompressedBuffer(FL2_CCtx* cctx, FL2_CompressedSpan* span);
uint64_t FL2_copyCStreamOutput(FL2_CCtx* cctx, FL2_OutSpan* output);
uint64_t FL2_flushStream(FL2_CCtx* cctx, FL2_OutSpan* output);
uint64_t FL2_endStream(FL2_CCtx* cctx, FL2_OutSpan* output);
uint64_t FL2_getCStreamProgress(const FL2_CCtx* cctx, uint64_t* produced);
uint64_t FL2_waitCStream(FL2_CCtx* cctx);
uint64_t FL2_remainingOutputSize(const FL2_CCtx* cctx);
void FL2_cancelCStream(FL2_CCtx* cctx);
uint64_t FL2_setCStreamTimeout(FL2_CCtx* cctx, unsigned timeout);
uint64_t FL2_compressStream_internal(FL2_CCtx* cctx, int ending);
