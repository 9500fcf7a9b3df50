#include "fl2_compress.h"

#include <stdlib.h>
#include <string.h>
#include <xxhash.h>

#include <algorithm>

const FL2_LevelParameters FL2_defaultCParameters[FL2_MAX_CLEVEL + 1] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {1u << 20, 1, 7, 0, 6, 32, 1, 0},
    {2u << 20, 2, 7, 0, 10, 32, 1, 0},
    {2u << 20, 2, 7, 0, 10, 32, 1, 1},
    {4u << 20, 2, 7, 0, 26, 40, 1, 1},
    {8u << 20, 2, 8, 0, 42, 48, 1, 1},
    {16u << 20, 2, 9, 0, 42, 48, 1, 2},
    {32u << 20, 2, 10, 0, 50, 64, 1, 2},
    {64u << 20, 2, 11, 1, 62, 96, 1, 2},
    {64u << 20, 4, 12, 2, 90, 273, 1, 2},
    {128u << 20, 2, 14, 3, 254, 273, 0, 2},
};

const FL2_LevelParameters FL2_highCParameters[FL2_MAX_CLEVEL + 1] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {1u << 20, 4, 9, 2, 254, 273, 0, 2},
    {2u << 20, 4, 10, 2, 254, 273, 0, 2},
    {4u << 20, 4, 11, 2, 254, 273, 0, 2},
    {8u << 20, 4, 12, 2, 254, 273, 0, 2},
    {16u << 20, 4, 13, 3, 254, 273, 0, 2},
    {32u << 20, 4, 14, 3, 254, 273, 0, 2},
    {64u << 20, 4, 14, 4, 254, 273, 0, 2},
    {128u << 20, 4, 14, 4, 254, 273, 0, 2},
    {256u << 20, 4, 14, 5, 254, 273, 0, 2},
    {512u << 20, 4, 14, 5, 254, 273, 0, 2},
};

namespace {

void applyLevel(FL2_CCtx* cctx, int level) {
  const FL2_LevelParameters& row = (cctx->highTable ? FL2_highCParameters : FL2_defaultCParameters)[level];
  cctx->coderParams.lc = 3;
  cctx->coderParams.lp = 0;
  cctx->coderParams.pb = 2;
  cctx->tableParams.bufferResize = 2;
  cctx->coderParams.niceLength = row.niceLength;
  cctx->coderParams.searchCycles = 1u << row.cycleBits;
  cctx->coderParams.parserMode = row.parserMode;
  cctx->coderParams.chainBits = row.chainBits;
  cctx->tableParams.dictBytes = std::min(row.dictBytes, FL2_DICTSIZE_MAX);
  cctx->tableParams.overlapSixteenths = row.overlapSixteenths;
  cctx->tableParams.splitLargeLists = row.splitLargeLists;
  cctx->tableParams.radixDepth = row.radixDepth;
  cctx->level = level;
}

unsigned floorLog2(uint64_t v) { return 63u - unsigned(__builtin_clzll(v)); }

}  // namespace

FL2_CCtx* FL2_createCCtx_internal(int workers, int dualBuffer) {
  (void)dualBuffer;  // the streaming input buffer is not built by one-call compression
  const unsigned count = FL2_checkNbThreads(workers < 0 ? 0u : unsigned(workers));
  FL2_CCtx* cctx = static_cast<FL2_CCtx*>(calloc(1, sizeof(FL2_CCtx)));
  if (!cctx) return nullptr;
  cctx->workerCount = count;
  for (unsigned i = 0; i < count; ++i) {
    cctx->slots[i].coder = LZMA2_createECtx();
    cctx->slots[i].owner = cctx;
    if (!cctx->slots[i].coder) {
      FL2_freeCCtx(cctx);
      return nullptr;
    }
  }
  cctx->withChecksum = 1;
  cctx->resetSpan = 4;
  applyLevel(cctx, 6);
  return cctx;
}

FL2_CCtx* FL2_createCCtx(void) { return FL2_createCCtx_internal(1, 0); }
FL2_CCtx* FL2_createCCtxMt(unsigned workers) { return FL2_createCCtx_internal(int(workers), 0); }

void FL2_freeCCtx(FL2_CCtx* cctx) {
  if (!cctx) return;
  for (unsigned i = 0; i < cctx->workerCount; ++i) LZMA2_freeECtx(cctx->slots[i].coder);
  RMF_freeMatchTable(cctx->table);
  free(cctx);
}

unsigned FL2_getCCtxThreadCount(const FL2_CCtx* cctx) { return cctx->workerCount; }

uint64_t FL2_compressBound(size_t srcSize) { return LZMA2_compressBound(srcSize); }

uint8_t FL2_getCCtxDictProp(FL2_CCtx* cctx) {
  return LZMA2_getDictSizeProp(cctx->largestBlockEnd ? cctx->largestBlockEnd : cctx->tableParams.dictBytes);
}

uint64_t FL2_compressCurBlock(FL2_CCtx* cctx, int streamProp) {
  RMF_initProgress(cctx->table);
  cctx->bytesOut += uint64_t(int64_t(cctx->encodedOut));
  cctx->encodedIn = 0;
  cctx->encodedOut = 0;
  cctx->cancelFlag = 0;
  if (cctx->block.start == cctx->block.end) return 0;
  cctx->readyJobs = 0;
  cctx->nextJobOut = 0;
  cctx->jobOutOffset = 0;
  cctx->largestBlockEnd = std::max(cctx->largestBlockEnd, cctx->block.end);

  // How a block's progress divides between the table build and the encoder.
  const unsigned g = floorLog2(cctx->block.end);
  if (g <= 19) {
    cctx->buildShare = cctx->encodeShare = 8;
  } else {
    const uint32_t depth = cctx->tableParams.radixDepth;
    const uint32_t build = 12 * g + (2 + (depth > 11) + (depth > 27)) * (g - 10) - 228;
    const LZMA2_EncParams& cp = cctx->coderParams;
    const uint32_t encode = cp.parserMode == 0   ? 20
                            : cp.parserMode == 1 ? 50
                                                 : 3 * floorLog2(cp.niceLength) + cp.chainBits + 60;
    cctx->buildShare = 16 * build / (build + encode);
    cctx->encodeShare = 16 - cctx->buildShare;
  }

  FL2_EncodeSlot& slot = cctx->slots[0];
  slot.block = cctx->block;
  RMF_initTable(cctx->table, cctx->block.data, size_t(cctx->block.end));
  uint64_t result;
  if (RMF_buildTable(cctx->table, 0, 0, cctx->block)) {
    result = FL2_errorValue(FL2_errCanceled);
  } else {
    slot.outSize = LZMA2_encode(slot.coder, cctx->table, cctx->block, &cctx->coderParams, streamProp,
                                &cctx->encodedIn, &cctx->encodedOut, &cctx->cancelFlag);
    if (FL2_isError(slot.outSize)) {
      result = slot.outSize;
    } else {
      cctx->readyJobs = 1;
      result = 0;
    }
  }
  cctx->lastResult = result;
  return result;
}

namespace {

// Compresses src block by block into dst; the bytes written or an error value.
uint64_t compressBlocks(FL2_CCtx* cctx, uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t srcSize) {
  const uint64_t D = cctx->tableParams.dictBytes;
  const uint64_t K = cctx->tableParams.overlapSixteenths * (D / 16);
  int prop = -1;
  if (!cctx->noPropertyByte)
    prop = LZMA2_getDictSizeProp(std::min<uint64_t>(D, srcSize)) | (cctx->withChecksum ? 0x80 : 0);
  cctx->block.data = src;
  cctx->block.start = 0;
  uint64_t remaining = srcSize;
  uint64_t sinceReset = 0;
  size_t written = 0;
  for (;;) {
    const uint64_t fresh = std::min(D - cctx->block.start, remaining);
    cctx->block.end = cctx->block.start + fresh;
    const uint64_t r = FL2_compressCurBlock(cctx, prop);
    if (FL2_isError(r)) return r;
    prop = -1;
    for (uint64_t i = 0; i < cctx->readyJobs; ++i) {
      const FL2_EncodeSlot& slot = cctx->slots[i];
      if (slot.outSize > dstCapacity - written) return FL2_errorValue(FL2_errDstTooSmall);
      memcpy(dst + written, RMF_getTableAsOutputBuffer(cctx->table, size_t(slot.block.start)), size_t(slot.outSize));
      written += size_t(slot.outSize);
    }
    remaining -= fresh;
    sinceReset += fresh;
    if (remaining == 0) break;
    // The next block keeps the last K bytes (rounded so that its data starts
    // a multiple of 16 bytes after the last dictionary reset) as history.
    const uint64_t end = cctx->block.end;
    uint64_t history = end - ((end - K) & ~uint64_t(15));
    if (cctx->resetSpan != 0 && sinceReset + std::min(D - K, remaining) > uint64_t(cctx->resetSpan) * D) {
      history = 0;
      sinceReset = 0;
    }
    cctx->block.data += end - history;
    cctx->block.start = history;
  }
  return written;
}

}  // namespace

uint64_t FL2_compressCCtx(FL2_CCtx* cctx, void* dstVoid, size_t dstCapacity, const void* srcVoid, size_t srcSize,
                          int level) {
  uint8_t* dst = static_cast<uint8_t*>(dstVoid);
  const uint8_t* src = static_cast<const uint8_t*>(srcVoid);
  if (dstCapacity < (cctx->noPropertyByte ? 1u : 2u)) return FL2_errorValue(FL2_errDstTooSmall);
  if (level > 0 && !cctx->streamOpen && level <= FL2_MAX_CLEVEL) applyLevel(cctx, level);

  if (cctx->table && !RMF_compatibleParameters(cctx->table, &cctx->tableParams, srcSize)) {
    RMF_freeMatchTable(cctx->table);
    cctx->table = nullptr;
  }
  for (unsigned i = 0; i < cctx->workerCount; ++i)
    if (LZMA2_hashAlloc(cctx->slots[i].coder, &cctx->coderParams)) return FL2_errorValue(FL2_errOutOfMemory);
  if (cctx->table) {
    if (FL2_isError(RMF_applyParameters(cctx->table, &cctx->tableParams, srcSize)))
      return FL2_errorValue(FL2_errOutOfMemory);
  } else {
    cctx->table = RMF_createMatchTable(&cctx->tableParams, srcSize, cctx->workerCount);
    if (!cctx->table) return FL2_errorValue(FL2_errOutOfMemory);
  }

  cctx->largestBlockEnd = 0;
  cctx->bytesIn = cctx->bytesOut = 0;
  cctx->encodedIn = 0;
  cctx->encodedOut = 0;
  RMF_initProgress(cctx->table);
  cctx->lastResult = 0;
  cctx->nextJobOut = cctx->readyJobs = cctx->jobOutOffset = 0;
  cctx->block.start = cctx->block.end = 0;
  cctx->streamOpen = 1;

  size_t written = 0;
  if (srcSize > 0) {
    const uint64_t r = compressBlocks(cctx, dst, dstCapacity, src, srcSize);
    if (FL2_isError(r)) return r;
    written = size_t(r);
  }
  if (written >= dstCapacity) return FL2_errorValue(FL2_errDstTooSmall);
  if (written == 0 && !cctx->noPropertyByte) {
    dst[written++] = uint8_t(LZMA2_getDictSizeProp(0) | (cctx->withChecksum ? 0x80 : 0));
    if (written >= dstCapacity) return FL2_errorValue(FL2_errDstTooSmall);
  }
  dst[written++] = 0;
  if (cctx->withChecksum && !cctx->noPropertyByte) {
    if (dstCapacity - written < 4) return FL2_errorValue(FL2_errDstTooSmall);
    XXH32_canonical_t sum;
    XXH32_canonicalFromHash(&sum, XXH32(src, srcSize, 0));
    memcpy(dst + written, sum.digest, 4);
    written += 4;
  }
  cctx->largestBlockEnd = 0;
  cctx->lastResult = 0;
  cctx->streamOpen = 0;
  return written;
}

uint64_t FL2_compress(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level) {
  FL2_CCtx* cctx = FL2_createCCtx_internal(1, 0);
  if (!cctx) return FL2_errorValue(FL2_errOutOfMemory);
  const uint64_t r = FL2_compressCCtx(cctx, dst, dstCapacity, src, srcSize, level);
  FL2_freeCCtx(cctx);
  return r;
}

uint64_t FL2_compressMt(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level, unsigned workers) {
  FL2_CCtx* cctx = FL2_createCCtx_internal(int(workers), 0);
  if (!cctx) return FL2_errorValue(FL2_errOutOfMemory);
  const uint64_t r = FL2_compressCCtx(cctx, dst, dstCapacity, src, srcSize, level);
  FL2_freeCCtx(cctx);
  return r;
}
