/*
 * Compresses input into LZMA2 frames, either in one call or as a stream fed piece by piece. Both
 * routes set up cctx->block, with history bytes in front of the new data, and pass it to
 * FL2_compressCurBlock, which builds the match table and then encodes through slot 0. The encoded
 * bytes are left in the match table's own memory, so they must be taken out before another block
 * is compressed. The one-call route copies them after each block, while the stream route tracks
 * them with readyJobs, nextJobOut and jobOutOffset and holds back new blocks while output waits.
 * An error from a block stays in lastResult and stops the stream calls that would continue the
 * frame.
 */
#include "fl2_compress.h"

#include <stdlib.h>
#include <string.h>
#include <xxhash.h>

#include <algorithm>

// The row index is the level itself, so row 0 is a filler. Columns follow FL2_LevelParameters:
// level 6 has a 16 MiB dictionary, an overlap of 2/16 (2 MiB), 9 chain bits, 2^0 = 1 search cycle,
// radix depth 42, nice length 48, list splitting on and parser mode 2.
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

// Used instead of the default table while highTable is set. The dictionary doubles with each
// level, from 1 MiB at level 1 to 512 MiB at level 10, with an overlap of 4/16 throughout.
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

// Overwrites the coder and table parameters as a set, including lc, lp, pb and bufferResize, which
// no row holds. Values set one by one earlier are therefore lost; resetSpan and the checksum and
// property flags are kept. The level indexes the table unchecked, so callers must keep it within 0
// to FL2_MAX_CLEVEL.
void applyLevel(FL2_CCtx* cctx, int level) {
  const FL2_LevelParameters& row = (cctx->highTable ? FL2_highCParameters : FL2_defaultCParameters)[level];
  cctx->coderParams.lc = 3;
  cctx->coderParams.lp = 0;
  cctx->coderParams.pb = 2;
  cctx->tableParams.bufferResize = 2;
  cctx->coderParams.niceLength = row.niceLength;
  // Rows store the exponent: cycleBits 3 gives 8 search cycles.
  cctx->coderParams.searchCycles = 1u << row.cycleBits;
  cctx->coderParams.parserMode = row.parserMode;
  cctx->coderParams.chainBits = row.chainBits;
  cctx->tableParams.dictBytes = std::min(row.dictBytes, FL2_DICTSIZE_MAX);
  cctx->tableParams.overlapSixteenths = row.overlapSixteenths;
  cctx->tableParams.splitLargeLists = row.splitLargeLists;
  cctx->tableParams.radixDepth = row.radixDepth;
  cctx->level = level;
}

// Position of the highest set bit: 1 << 20 has 43 leading zeros, so 63 - 43 = 20. v must not be 0,
// for which __builtin_clzll is undefined.
unsigned floorLog2(uint64_t v) { return 63u - unsigned(__builtin_clzll(v)); }

}  // namespace

// Returns a context ready for use at level 6, or null when memory runs out. The match table isn't
// created here, since its size depends on parameters that may still change.
FL2_CCtx* FL2_createCCtx_internal(int workers, int dualBuffer) {
  const unsigned count = FL2_checkNbThreads(workers < 0 ? 0u : unsigned(workers));
  // Zeroed memory matters: a null table means none exists yet, and streamOpen, highTable and
  // noPropertyByte start off.
  FL2_CCtx* cctx = static_cast<FL2_CCtx*>(calloc(1, sizeof(FL2_CCtx)));
  if (!cctx) return nullptr;
  DICT_construct(&cctx->inBuf, dualBuffer);
  // Set before the loop because FL2_freeCCtx uses it to walk the slots if a coder can't be
  // created.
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

// Accepts null. The coders, match table and input buffer are released first because they are
// reached through the context.
void FL2_freeCCtx(FL2_CCtx* cctx) {
  if (!cctx) return;
  for (unsigned i = 0; i < cctx->workerCount; ++i) LZMA2_freeECtx(cctx->slots[i].coder);
  RMF_freeMatchTable(cctx->table);
  DICT_destruct(&cctx->inBuf);
  free(cctx);
}

unsigned FL2_getCCtxThreadCount(const FL2_CCtx* cctx) { return cctx->workerCount; }

uint64_t FL2_compressBound(size_t srcSize) { return LZMA2_compressBound(srcSize); }

// Describes the largest block end of the frame in progress. Before the first block and after a
// frame is closed that value is 0, and the configured dictionary size is used.
uint8_t FL2_getCCtxDictProp(FL2_CCtx* cctx) {
  return LZMA2_getDictSizeProp(cctx->largestBlockEnd ? cctx->largestBlockEnd : cctx->tableParams.dictBytes);
}

// Needs an existing match table and a filled cctx->block, and any earlier output must already be
// taken, as building the table reuses the memory that holds it. Returns 0 or an error value and
// records the same in lastResult. An empty block returns early, leaving the job queue and
// lastResult as they were.
uint64_t FL2_compressCurBlock(FL2_CCtx* cctx, int streamProp) {
  RMF_initProgress(cctx->table);
  // encodedOut counts one block only, so the previous block's count is added to the running total
  // before it is zeroed.
  cctx->bytesOut += uint64_t(int64_t(cctx->encodedOut));
  cctx->encodedIn = 0;
  cctx->encodedOut = 0;
  cctx->cancelFlag = 0;
  if (cctx->block.start == cctx->block.end) return 0;
  // Emptied before the work starts, so a block that fails leaves no output waiting.
  cctx->readyJobs = 0;
  cctx->nextJobOut = 0;
  cctx->jobOutOffset = 0;
  cctx->largestBlockEnd = std::max(cctx->largestBlockEnd, cctx->block.end);

  // How a block's progress divides between the table build and the encoder.
  const unsigned g = floorLog2(cctx->block.end);
  // The shares are sixteenths and add up to 16. Blocks ending below 1 MiB are split evenly.
  if (g <= 19) {
    cctx->buildShare = cctx->encodeShare = 8;
  } else {
    const uint32_t depth = cctx->tableParams.radixDepth;
    // Here g is at least 20, so the unsigned sum can't wrap: its smallest value is 240 + 20 - 228
    // = 32. For a full 16 MiB block at level 6, g is 24 and depth 42, giving 288 + 4 * 14 - 228 =
    // 116. The encode weight is 3 * 5 + 9 + 60 = 84, so the build gets 16 * 116 / 200 = 9 and the
    // encoder 7.
    const uint32_t build = 12 * g + (2 + (depth > 11) + (depth > 27)) * (g - 10) - 228;
    const LZMA2_EncParams& cp = cctx->coderParams;
    const uint32_t encode = cp.parserMode == 0   ? 20
                            : cp.parserMode == 1 ? 50
                                                 : 3 * floorLog2(cp.niceLength) + cp.chainBits + 60;
    cctx->buildShare = 16 * build / (build + encode);
    cctx->encodeShare = 16 - cctx->buildShare;
  }

  // Whatever workerCount is, the whole block goes through slot 0, so readyJobs is at most 1.
  FL2_EncodeSlot& slot = cctx->slots[0];
  slot.block = cctx->block;
  // The table spans the history as well as the new data, so the length is block.end rather than
  // end - start.
  RMF_initTable(cctx->table, cctx->block.data, size_t(cctx->block.end));
  uint64_t result;
  // A nonzero result from the build is reported as a cancellation.
  if (RMF_buildTable(cctx->table, 0, 0, cctx->block)) {
    result = FL2_errorValue(FL2_errCanceled);
  } else {
    slot.outSize = LZMA2_encode(slot.coder, cctx->table, cctx->block, &cctx->coderParams, streamProp,
                                &cctx->encodedIn, &cctx->encodedOut, &cctx->cancelFlag);
    // On failure outSize holds an error value, not a length. readyJobs stays 0 then, which keeps
    // the copying code from using it as a size.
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
  // D limits history plus new data in one block; K is the part carried over to the next. With 16
  // MiB and an overlap of 2, K is 2 MiB.
  const uint64_t D = cctx->tableParams.dictBytes;
  const uint64_t K = cctx->tableParams.overlapSixteenths * (D / 16);
  int prop = -1;
  // A prop of -1 means no property byte. Input smaller than the dictionary declares only its own
  // size, and bit 0x80 marks a frame that ends with a checksum.
  if (!cctx->noPropertyByte)
    prop = LZMA2_getDictSizeProp(std::min<uint64_t>(D, srcSize)) | (cctx->withChecksum ? 0x80 : 0);
  cctx->block.data = src;
  cctx->block.start = 0;
  uint64_t remaining = srcSize;
  uint64_t sinceReset = 0;
  size_t written = 0;
  for (;;) {
    // History already takes up block.start bytes of the dictionary, so only the rest can be new
    // data.
    const uint64_t fresh = std::min(D - cctx->block.start, remaining);
    cctx->block.end = cctx->block.start + fresh;
    const uint64_t r = FL2_compressCurBlock(cctx, prop);
    if (FL2_isError(r)) return r;
    // Only the first block carries the property byte.
    prop = -1;
    for (uint64_t i = 0; i < cctx->readyJobs; ++i) {
      const FL2_EncodeSlot& slot = cctx->slots[i];
      // written never exceeds dstCapacity, so the subtraction can't wrap.
      if (slot.outSize > dstCapacity - written) return FL2_errorValue(FL2_errDstTooSmall);
      // The output starts at offset block.start in the table's memory and must be copied now, as
      // the next block rebuilds the table.
      memcpy(dst + written, RMF_getTableAsOutputBuffer(cctx->table, size_t(slot.block.start)), size_t(slot.outSize));
      written += size_t(slot.outSize);
    }
    remaining -= fresh;
    sinceReset += fresh;
    if (remaining == 0) break;
    // The next block keeps the last K bytes (rounded so that its data starts
    // a multiple of 16 bytes after the last dictionary reset) as history.
    const uint64_t end = cctx->block.end;
    // Rounding the start down makes the history up to 15 bytes longer than K: with end 1000 and K
    // 100, 900 becomes 896 and the history is 104. Input remains at this point, so the block was
    // filled up to D and end - K can't go below zero.
    uint64_t history = end - ((end - K) & ~uint64_t(15));
    // History is dropped when the next block would push the input since the last reset past
    // resetSpan dictionaries. With D 16 MiB, K 2 MiB and a span of 4, blocks add 16, 14, 14 and 14
    // MiB, 58 in all; another 14 makes 72, over 64, so the fifth block starts without history.
    if (cctx->resetSpan != 0 && sinceReset + std::min(D - K, remaining) > uint64_t(cctx->resetSpan) * D) {
      history = 0;
      sinceReset = 0;
    }
    // Moves data so that the kept history comes first and the new input follows at block.start.
    cctx->block.data += end - history;
    cctx->block.start = history;
  }
  return written;
}

}  // namespace

// Writes a complete frame and returns its length or an error value. A level outside 1 to
// FL2_MAX_CLEVEL, or one given while a stream is open, is ignored and the current parameters
// apply. The match table is kept in the context for later calls.
uint64_t FL2_compressCCtx(FL2_CCtx* cctx, void* dstVoid, size_t dstCapacity, const void* srcVoid, size_t srcSize,
                          int level) {
  uint8_t* dst = static_cast<uint8_t*>(dstVoid);
  const uint8_t* src = static_cast<const uint8_t*>(srcVoid);
  // The smallest frame is the end byte, plus the property byte unless that is omitted.
  if (dstCapacity < (cctx->noPropertyByte ? 1u : 2u)) return FL2_errorValue(FL2_errDstTooSmall);
  if (level > 0 && !cctx->streamOpen && level <= FL2_MAX_CLEVEL) applyLevel(cctx, level);

  if (cctx->table && !RMF_compatibleParameters(cctx->table, &cctx->tableParams, srcSize)) {
    RMF_freeMatchTable(cctx->table);
    // Cleared so that the creation branch below runs, and so that an early error return doesn't
    // leave a freed pointer for FL2_freeCCtx.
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
  // Must be zero before the first block, since FL2_compressCurBlock adds the old count to
  // bytesOut.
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
  // The blocks may have filled dst exactly, leaving no room for the end byte.
  if (written >= dstCapacity) return FL2_errorValue(FL2_errDstTooSmall);
  // Empty input had no block to carry the property byte, so it is written here. With a checksum an
  // empty frame takes 1 + 1 + 4 = 6 bytes.
  if (written == 0 && !cctx->noPropertyByte) {
    dst[written++] = uint8_t(LZMA2_getDictSizeProp(0) | (cctx->withChecksum ? 0x80 : 0));
    if (written >= dstCapacity) return FL2_errorValue(FL2_errDstTooSmall);
  }
  // A zero control byte ends the LZMA2 chunk sequence.
  dst[written++] = 0;
  // Without a property byte nothing in the frame could announce the checksum, so it is left out
  // too.
  if (cctx->withChecksum && !cctx->noPropertyByte) {
    if (dstCapacity - written < 4) return FL2_errorValue(FL2_errDstTooSmall);
    // The canonical form is big-endian, so the stored bytes are the same on every machine.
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

// Works on a temporary context, so a level outside 1 to 10 means the level 6 defaults.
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

// ---- Parameters and estimates ----

namespace {

// Both bounds are inclusive.
struct ParamRange {
  uint64_t low, high;  // high 0: any value
};

// Indexed by FL2_ParamId, so the rows must stay in the order of that enum.
constexpr ParamRange kRanges[] = {
    {1, 10},                      // level
    {0, 0},                       // high compression
    {20, 30},                     // dictionary log
    {uint64_t(1) << 20, uint64_t(1) << 30},  // dictionary size
    {0, 14},                      // overlap
    {0, 16},                      // reset interval
    {0, 4},                       // buffer resize
    {4, 14},                      // chain bits
    {1, 64},                      // search cycles
    {6, 254},                     // radix depth
    {6, 273},                     // nice length
    {0, 0},                       // split large lists
    {0, 2},                       // parser mode
    {0, 4},                       // lc
    {0, 4},                       // lp
    {0, 4},                       // pb
    {0, 0},                       // omit property
    {0, 0},                       // checksum
};
// Highest id accepted. A new parameter needs a row above, a case in both the setter and the
// getter, and this constant moved along.
constexpr uint32_t kLastParam = FL2_paramChecksum;

}  // namespace

uint64_t FL2_CCtx_setParameter(FL2_CCtx* cctx, FL2_ParamId id, uint64_t value) {
  // Tested before the id, so an unknown id on an open stream yields FL2_errWrongStage.
  if (cctx->streamOpen && id != FL2_paramLc && id != FL2_paramLp && id != FL2_paramPb)
    return FL2_errorValue(FL2_errWrongStage);
  if (uint32_t(id) > kLastParam) return FL2_errorValue(FL2_errUnsupportedParameter);
  const ParamRange& r = kRanges[id];
  // Level 0 is rejected here, unlike in the compress calls, where it means keeping the current
  // parameters.
  if (r.high != 0 && (value < r.low || value > r.high)) return FL2_errorValue(FL2_errParameterOutOfBound);
  LZMA2_EncParams& cp = cctx->coderParams;
  RMF_Params& tp = cctx->tableParams;
  switch (id) {
    // Replaces values set individually, so the level should be set before them.
    case FL2_paramLevel: applyLevel(cctx, int(value)); break;
    case FL2_paramHighCompression:
      cctx->highTable = value != 0;
      // The current level is read again from the newly chosen table, which also discards
      // individual settings.
      if (cctx->level >= 1 && cctx->level <= FL2_MAX_CLEVEL) applyLevel(cctx, cctx->level);
      break;
    // The range check limits the shift to 20 to 30.
    case FL2_paramDictionaryLog: tp.dictBytes = uint64_t(1) << value; break;
    case FL2_paramDictionarySize: tp.dictBytes = value; break;
    case FL2_paramOverlap: tp.overlapSixteenths = uint32_t(value); break;
    case FL2_paramResetInterval: cctx->resetSpan = uint32_t(value); break;
    case FL2_paramBufferResize: tp.bufferResize = uint32_t(value); break;
    case FL2_paramChainBits: cp.chainBits = uint32_t(value); break;
    case FL2_paramSearchCycles: cp.searchCycles = uint32_t(value); break;
    case FL2_paramRadixDepth: tp.radixDepth = uint32_t(value); break;
    case FL2_paramNiceLength: cp.niceLength = uint32_t(value); break;
    case FL2_paramSplitLargeLists: tp.splitLargeLists = value != 0; break;
    case FL2_paramParserMode: cp.parserMode = uint32_t(value); break;
    case FL2_paramLc:
    case FL2_paramLp:
      // Stored even when lc + lp is too large: the encoder lowers lc then.
      (id == FL2_paramLc ? cp.lc : cp.lp) = uint32_t(value);
      // The order of two calls matters: going from lc 3, lp 0 to lc 0, lp 4 succeeds when lc is
      // set first, while setting lp first gives 3 + 4 = 7 and an error.
      if (cp.lc + cp.lp > 4) return FL2_errorValue(FL2_errLcLpTooLarge);
      break;
    case FL2_paramPb: cp.pb = uint32_t(value); break;
    case FL2_paramOmitProperty: cctx->noPropertyByte = value != 0; break;
    case FL2_paramChecksum: cctx->withChecksum = value != 0; break;
  }
  return value;
}

uint64_t FL2_CStream_setParameter(FL2_CCtx* cctx, FL2_ParamId id, uint64_t value) {
  return FL2_CCtx_setParameter(cctx, id, value);
}

uint64_t FL2_CCtx_getParameter(FL2_CCtx* cctx, FL2_ParamId id) {
  const LZMA2_EncParams& cp = cctx->coderParams;
  const RMF_Params& tp = cctx->tableParams;
  switch (id) {
    case FL2_paramLevel: return uint64_t(cctx->level);
    case FL2_paramHighCompression: return cctx->highTable;
    // Rounds up for sizes that aren't a power of two: 3 MiB gives 22.
    case FL2_paramDictionaryLog: {
      unsigned n = 20;
      while ((uint64_t(1) << n) < tp.dictBytes) ++n;
      return n;
    }
    case FL2_paramDictionarySize: return tp.dictBytes;
    case FL2_paramOverlap: return tp.overlapSixteenths;
    case FL2_paramResetInterval: return cctx->resetSpan;
    case FL2_paramBufferResize: return tp.bufferResize;
    case FL2_paramChainBits: return cp.chainBits;
    case FL2_paramSearchCycles: return cp.searchCycles;
    case FL2_paramRadixDepth: return tp.radixDepth;
    case FL2_paramNiceLength: return cp.niceLength;
    case FL2_paramSplitLargeLists: return tp.splitLargeLists;
    case FL2_paramParserMode: return cp.parserMode;
    case FL2_paramLc: return cp.lc;
    case FL2_paramLp: return cp.lp;
    case FL2_paramPb: return cp.pb;
    case FL2_paramOmitProperty: return cctx->noPropertyByte;
    case FL2_paramChecksum: return cctx->withChecksum;
  }
  return FL2_errorValue(FL2_errUnsupportedParameter);
}

uint64_t FL2_CStream_getParameter(FL2_CCtx* cctx, FL2_ParamId id) { return FL2_CCtx_getParameter(cctx, id); }

int FL2_maxCLevel(void) { return FL2_MAX_CLEVEL; }
int FL2_maxHighCLevel(void) { return FL2_MAX_CLEVEL; }

// level is unsigned, so a negative number passed in becomes large and is refused.
uint64_t FL2_getLevelParameters(unsigned level, int high, FL2_LevelParameters* out) {
  if (level > unsigned(FL2_MAX_CLEVEL)) return FL2_errorValue(FL2_errParameterOutOfBound);
  *out = (high ? FL2_highCParameters : FL2_defaultCParameters)[level];
  return 0;
}

// The 2 is the bufferResize that applyLevel sets for every level.
uint64_t FL2_estimateCCtxSize_byParams(const FL2_LevelParameters* params, unsigned workers) {
  FL2_checkNbThreads(workers);
  return RMF_memoryUsage(params->dictBytes, 2, 1) + LZMA2_encMemoryUsage(params->chainBits, params->parserMode, 1);
}

// Level 0 stands for the default level 6. Rows come from the default table, so the high
// compression setting has no influence.
uint64_t FL2_estimateCCtxSize(int level, unsigned workers) {
  if (level < 0 || level > FL2_MAX_CLEVEL) return FL2_errorValue(FL2_errParameterOutOfBound);
  return FL2_estimateCCtxSize_byParams(&FL2_defaultCParameters[level == 0 ? 6 : level], workers);
}

// Uses the context's current parameters and worker count and adds what its input buffer occupies.
uint64_t FL2_estimateCCtxSize_usingCCtx(const FL2_CCtx* cctx) {
  return RMF_memoryUsage(cctx->tableParams.dictBytes, cctx->tableParams.bufferResize, cctx->workerCount) +
         LZMA2_encMemoryUsage(cctx->coderParams.chainBits, cctx->coderParams.parserMode, cctx->workerCount) +
         DICT_memUsage(&cctx->inBuf);
}

uint64_t FL2_estimateCStreamSize(int level, unsigned workers, int dualBuffer) {
  // Checked here as well, since an error value from FL2_estimateCCtxSize would otherwise be added
  // to a size.
  if (level < 0 || level > FL2_MAX_CLEVEL) return FL2_errorValue(FL2_errParameterOutOfBound);
  // The input buffer counts as one dictionary, or two with dualBuffer: 16 MiB becomes 32 MiB.
  return FL2_estimateCCtxSize(level, workers) + (FL2_defaultCParameters[level].dictBytes << (dualBuffer != 0));
}

uint64_t FL2_estimateCStreamSize_byParams(const FL2_LevelParameters* params, unsigned workers, int dualBuffer) {
  return FL2_estimateCCtxSize_byParams(params, workers) + (params->dictBytes << (dualBuffer != 0));
}

uint64_t FL2_estimateCStreamSize_usingCStream(const FL2_CCtx* cctx) { return FL2_estimateCCtxSize_usingCCtx(cctx); }

// ---- Compression stream ----

namespace {

// Ten idle calls in a row are tolerated; the eleventh closes the stream.
constexpr uint8_t kIdleLimit = 10;

// While this is true no new block may start, because the waiting bytes are in the match table's
// memory.
bool outputWaiting(const FL2_CCtx* cctx) { return cctx->nextJobOut < cctx->readyJobs; }

// Leaves endWritten and the job queue alone, so the end of a finished frame can still be collected
// after closing.
void closeStream(FL2_CCtx* cctx) {
  cctx->streamOpen = 0;
  cctx->largestBlockEnd = 0;
  cctx->lastResult = 0;
}

// Copies waiting output into output; true when it stopped because output was full.
bool copyOutput(FL2_CCtx* cctx, FL2_OutSpan* output) {
  // Resumes at jobOutOffset: a job of 1000 bytes with room for 600 returns true with the offset at
  // 600, and the next call copies the other 400. Output that becomes full just as the last job
  // ends gives false.
  while (cctx->nextJobOut < cctx->readyJobs) {
    const FL2_EncodeSlot& slot = cctx->slots[cctx->nextJobOut];
    const uint64_t n = std::min<uint64_t>(slot.outSize - cctx->jobOutOffset, output->size - output->pos);
    if (n) {
      memcpy(static_cast<uint8_t*>(output->dst) + output->pos,
             RMF_getTableAsOutputBuffer(cctx->table, size_t(slot.block.start)) + cctx->jobOutOffset, size_t(n));
      output->pos += size_t(n);
      cctx->jobOutOffset += n;
    }
    if (cctx->jobOutOffset < slot.outSize) return true;
    cctx->jobOutOffset = 0;
    ++cctx->nextJobOut;
  }
  return false;
}

// Hands the unprocessed input to the encoder as one block. ending: the stream
// ends with this block, so a stream shorter than one buffer gets the
// property of its own size.
uint64_t handOff(FL2_CCtx* cctx, bool ending) {
  // Counts the block handled before, so it must run before DICT_getBlock replaces cctx->block.
  // bytesIn thus excludes the current block, which FL2_getCStreamProgress adds in proportion.
  cctx->bytesIn += cctx->block.end - cctx->block.start;
  DICT_getBlock(&cctx->inBuf, &cctx->block);
  int prop = -1;
  if (!cctx->propertyWritten && !cctx->noPropertyByte) {
    // When more input may follow, the final size is unknown and the full dictionary has to be
    // declared.
    const uint64_t n = ending ? std::max(cctx->largestBlockEnd, cctx->block.end) : cctx->tableParams.dictBytes;
    prop = LZMA2_getDictSizeProp(n) | (cctx->withChecksum ? 0x80 : 0);
    cctx->propertyWritten = 1;
  }
  return FL2_compressCurBlock(cctx, prop);
}

// The idle rule: a call that neither took input nor produced output counts;
// more than kIdleLimit in a row close the stream.
uint64_t idleCheck(FL2_CCtx* cctx, bool progress) {
  if (progress) {
    cctx->idleCalls = 0;
    return 0;
  }
  if (++cctx->idleCalls > kIdleLimit) {
    closeStream(cctx);
    return FL2_errorValue(FL2_errNoProgress);
  }
  return 0;
}

}  // namespace

FL2_CCtx* FL2_createCStream(void) { return FL2_createCCtx_internal(1, 0); }
FL2_CCtx* FL2_createCStreamMt(unsigned workers, int dualBuffer) {
  return FL2_createCCtx_internal(int(workers), dualBuffer);
}
void FL2_freeCStream(FL2_CCtx* cctx) { FL2_freeCCtx(cctx); }

// Must precede the other stream calls, which refuse to work until streamOpen is set. A level
// outside 1 to 10 keeps the current parameters. Buffers, coder storage and the match table are
// prepared here, so running out of memory is reported before any input is taken.
uint64_t FL2_initCStream(FL2_CCtx* cctx, int level) {
  cctx->endWritten = cctx->propertyWritten = cctx->idleCalls = 0;
  if (level >= 1 && !cctx->streamOpen && level <= FL2_MAX_CLEVEL) applyLevel(cctx, level);
  const uint64_t D = cctx->tableParams.dictBytes;
  // A buffer too small for the chosen dictionary is released before DICT_init is asked for the new
  // size.
  if (DICT_size(&cctx->inBuf) < D) DICT_destruct(&cctx->inBuf);
  if (cctx->table && !RMF_compatibleParameters(cctx->table, &cctx->tableParams, 0)) {
    RMF_freeMatchTable(cctx->table);
    cctx->table = nullptr;
  }
  // The overlap is computed as in compressBlocks. The last argument is the same condition under
  // which FL2_endStream asks for the digest.
  if (DICT_init(&cctx->inBuf, size_t(D), size_t(cctx->tableParams.overlapSixteenths * (D / 16)), cctx->resetSpan,
                cctx->withChecksum && !cctx->noPropertyByte))
    return FL2_errorValue(FL2_errOutOfMemory);
  for (unsigned i = 0; i < cctx->workerCount; ++i)
    if (LZMA2_hashAlloc(cctx->slots[i].coder, &cctx->coderParams)) return FL2_errorValue(FL2_errOutOfMemory);
  // The table is sized for the full dictionary: the stream's size is unknown.
  if (cctx->table) {
    if (FL2_isError(RMF_applyParameters(cctx->table, &cctx->tableParams, 0))) return FL2_errorValue(FL2_errOutOfMemory);
  } else {
    cctx->table = RMF_createMatchTable(&cctx->tableParams, 0, cctx->workerCount);
    if (!cctx->table) return FL2_errorValue(FL2_errOutOfMemory);
  }
  cctx->largestBlockEnd = cctx->bytesIn = cctx->bytesOut = 0;
  cctx->encodedIn = 0;
  cctx->encodedOut = 0;
  RMF_initProgress(cctx->table);
  cctx->lastResult = 0;
  cctx->nextJobOut = cctx->readyJobs = cctx->jobOutOffset = 0;
  cctx->block.start = cctx->block.end = 0;
  cctx->streamOpen = 1;
  return 0;
}

// Does nothing and returns 0 while output waits or no input is pending, so 0 doesn't prove that
// the input was encoded. FL2_endStream therefore checks for unprocessed input afterwards.
uint64_t FL2_compressStream_internal(FL2_CCtx* cctx, int ending) {
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  if (outputWaiting(cctx) || !DICT_hasUnprocessed(&cctx->inBuf)) return 0;
  const uint64_t r = handOff(cctx, ending != 0);
  return FL2_isError(r) ? r : 0;
}

// Buffers input and encodes a block each time the buffer fills. output may be null, in which case
// the caller collects the bytes through FL2_getNextCompressedBuffer or FL2_copyCStreamOutput.
// Input may be left over, so input->pos has to be checked before passing more.
uint64_t FL2_compressStream(FL2_CCtx* cctx, FL2_OutSpan* output, FL2_InSpan* input) {
  if (!cctx->streamOpen) return FL2_errorValue(FL2_errNotInitialised);
  // A failed block leaves the frame incomplete for good.
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  const size_t outBefore = output ? output->pos : 0;
  const size_t inBefore = input->pos;
  // Taking old output first frees the match table for a block that this call may need to encode.
  if (output) copyOutput(cctx, output);
  DICT_Buffer* dict = &cctx->inBuf;
  while (input->pos < input->size) {
    if (DICT_needShift(dict)) DICT_shift(dict);
    DICT_put(dict, input);
    if (DICT_availSpace(dict) == 0) {
      // The full buffer can't be encoded until the waiting output is taken. The remaining input
      // stays with the caller for the next call.
      if (outputWaiting(cctx)) break;
      const uint64_t r = handOff(cctx, false);
      if (FL2_isError(r)) return r;
    }
  }
  // Delivers output of a block encoded in the loop without waiting for another call.
  if (output) copyOutput(cctx, output);
  const uint64_t idle = idleCheck(cctx, input->pos != inBefore || (output && output->pos != outBefore));
  if (idle) return idle;
  return outputWaiting(cctx) ? 1 : 0;
}

// Lets the caller write input straight into the buffer instead of having it copied. The number of
// bytes written must then be reported through FL2_updateDictionary.
uint64_t FL2_getDictionaryBuffer(FL2_CCtx* cctx, FL2_DictSpan* span) {
  if (!cctx->streamOpen) return FL2_errorValue(FL2_errNotInitialised);
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  if (DICT_availSpace(&cctx->inBuf) == 0 && DICT_hasUnprocessed(&cctx->inBuf)) {
    const uint64_t r = FL2_compressStream_internal(cctx, 0);
    if (FL2_isError(r)) return r;
  }
  // While a full buffer waits for its output to be taken the room is 0.
  span->size = DICT_get(&cctx->inBuf, &span->dst);
  return 0;
}

uint64_t FL2_updateDictionary(FL2_CCtx* cctx, size_t added) {
  if (!cctx->streamOpen) return FL2_errorValue(FL2_errNotInitialised);
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  // If output still waits, the block stays pending and a later FL2_getDictionaryBuffer, flush or
  // end call encodes it.
  if (DICT_update(&cctx->inBuf, added) && !outputWaiting(cctx) && DICT_hasUnprocessed(&cctx->inBuf)) {
    const uint64_t r = handOff(cctx, false);
    if (FL2_isError(r)) return r;
  }
  return outputWaiting(cctx) ? 1 : 0;
}

// Hands out a pointer into the match table's memory, which holds only until the next block is
// compressed. The job counts as taken at once, so the caller must use the bytes before feeding
// more input. A job partly copied earlier yields just its remainder; with nothing waiting the span
// is null and 0 is returned.
uint64_t FL2_getNextCompressedBuffer(FL2_CCtx* cctx, FL2_CompressedSpan* span) {
  span->src = nullptr;
  span->size = 0;
  if (cctx->nextJobOut < cctx->readyJobs) {
    const FL2_EncodeSlot& slot = cctx->slots[cctx->nextJobOut];
    span->src = RMF_getTableAsOutputBuffer(cctx->table, size_t(slot.block.start)) + cctx->jobOutOffset;
    span->size = size_t(slot.outSize - cctx->jobOutOffset);
    ++cctx->nextJobOut;
    cctx->jobOutOffset = 0;
  }
  return span->size;
}

uint64_t FL2_copyCStreamOutput(FL2_CCtx* cctx, FL2_OutSpan* output) { return copyOutput(cctx, output) ? 1 : 0; }

// Encodes pending input as a block even when the buffer isn't full. A return of 1 means output is
// still waiting and the call should be repeated with more room.
uint64_t FL2_flushStream(FL2_CCtx* cctx, FL2_OutSpan* output) {
  if (!cctx->streamOpen) return FL2_errorValue(FL2_errNotInitialised);
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  const size_t outBefore = output ? output->pos : 0;
  if (output) copyOutput(cctx, output);
  const uint64_t r = FL2_compressStream_internal(cctx, 0);
  if (FL2_isError(r)) return r;
  if (output) {
    copyOutput(cctx, output);
    const uint64_t idle = idleCheck(cctx, output->pos != outBefore);
    if (idle) return idle;
  } else {
    // Without an output span there is no progress to measure, so such calls don't count as idle.
    cctx->idleCalls = 0;
  }
  return outputWaiting(cctx) ? 1 : 0;
}

// Encodes the last input, appends the end byte and checksum once, and delivers the output. It
// returns 1 until all of it is taken, so it is called repeatedly.
uint64_t FL2_endStream(FL2_CCtx* cctx, FL2_OutSpan* output) {
  // Once the tail is written the stream is closed, yet further calls must be let through to
  // collect the rest.
  if (!cctx->endWritten && !cctx->streamOpen) return FL2_errorValue(FL2_errNotInitialised);
  // No tail follows a failed block: the frame would claim to be whole.
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  const size_t outBefore = output ? output->pos : 0;
  if (output) copyOutput(cctx, output);
  const uint64_t r = FL2_compressStream_internal(cctx, 1);
  if (FL2_isError(r)) return r;
  // Input is still pending if waiting output blocked the last block; the tail then has to wait for
  // a later call.
  if (!cctx->endWritten && !DICT_hasUnprocessed(&cctx->inBuf)) {
    if (!outputWaiting(cctx)) {
      // All output was taken: the tail goes alone into slot 0.
      cctx->readyJobs = 1;
      cctx->nextJobOut = 0;
      cctx->jobOutOffset = 0;
      cctx->slots[0].outSize = 0;
    }
    // Appends the tail directly behind the last job's bytes. A job already partly copied remains
    // valid, since its offset isn't affected.
    FL2_EncodeSlot& slot = cctx->slots[cctx->readyJobs - 1];
    uint8_t* out = RMF_getTableAsOutputBuffer(cctx->table, size_t(slot.block.start)) + slot.outSize;
    size_t n = 0;
    // True when the stream had no input, so no block carried the property byte.
    if (!cctx->propertyWritten && !cctx->noPropertyByte)
      out[n++] = uint8_t(LZMA2_getDictSizeProp(0) | (cctx->withChecksum ? 0x80 : 0));
    out[n++] = 0;
    if (cctx->withChecksum && !cctx->noPropertyByte) {
      XXH32_canonical_t sum;
      XXH32_canonicalFromHash(&sum, DICT_getDigest(&cctx->inBuf));
      memcpy(out + n, sum.digest, 4);
      n += 4;
    }
    slot.outSize += n;
    // Keeps later calls from adding a second tail.
    cctx->endWritten = 1;
    closeStream(cctx);
  }
  const bool unprocessed = DICT_hasUnprocessed(&cctx->inBuf);
  if (output) {
    copyOutput(cctx, output);
    const uint64_t idle = idleCheck(cctx, output->pos != outBefore);
    if (idle) return idle;
  } else {
    cctx->idleCalls = 0;
  }
  return outputWaiting(cctx) || unprocessed ? 1 : 0;
}

// Counts finished blocks in full and the current one by its stage. With a 16 MiB block and shares
// of 9 and 7, a finished table build counts as 9 MiB, and 8 MiB of encoded input adds 3.5 MiB.
uint64_t FL2_getCStreamProgress(const FL2_CCtx* cctx, uint64_t* produced) {
  if (produced) *produced = cctx->bytesOut + uint64_t(int64_t(cctx->encodedOut));
  const uint64_t L = cctx->block.end - cctx->block.start;
  // encodedIn above 0 means the table is built and encoding has begun. The test on block.end also
  // guards the division below before the first block.
  if (cctx->block.end == 0 || cctx->encodedIn != 0)
    return cctx->bytesIn + L * cctx->buildShare / 16 + uint32_t(cctx->encodedIn * cctx->encodeShare) / 16;
  // The build covers history too, so its progress is scaled from block.end down to the L new
  // bytes.
  return cctx->bytesIn + (L * cctx->table->progress / cctx->block.end) * cctx->buildShare / 16;
}

// Blocks are encoded inside the call that hands them over, so there is nothing to wait for and it
// returns at once.
uint64_t FL2_waitCStream(FL2_CCtx* cctx) { return outputWaiting(cctx) ? 1 : 0; }

uint64_t FL2_remainingOutputSize(const FL2_CCtx* cctx) {
  if (FL2_isError(cctx->lastResult)) return cctx->lastResult;
  uint64_t total = 0;
  for (uint64_t i = cctx->nextJobOut; i < cctx->readyJobs; ++i) total += cctx->slots[i].outSize;
  return total;
}

// Unless the tail was already written, FL2_endStream then returns FL2_errNotInitialised until
// FL2_initCStream starts a new stream.
void FL2_cancelCStream(FL2_CCtx* cctx) { closeStream(cctx); }

// Accepts any timeout and ignores it, as no call waits for background work.
uint64_t FL2_setCStreamTimeout(FL2_CCtx*, unsigned) { return 0; }
