/*
 * Decodes LZMA2 frames made of a property byte, chunks and an optional XXH32 checksum, either in
 * one call or piecemeal as a stream. The one-shot path uses the caller's output buffer as the
 * decoder's window, so it copies nothing and checks the hash once at the end. The stream path lets
 * the decoder own a circular window, copies from it to the output and hashes as it goes. A
 * stream's stage decides what the next input byte means, and its carry buffer holds short input
 * tails between calls.
 */
#include <stdlib.h>
#include <string.h>
#include <xxhash.h>

#include <algorithm>

#include "fastlzma2.h"

namespace {

// Cannot clash with a real preset: 0xFF masked with 0x3F is 63, which FL2_initDCtx rejects as
// above 40.
constexpr uint8_t kNoPreset = 0xFF;
constexpr uint8_t kDictPropMask = 0x3F;
constexpr uint8_t kChecksumFlag = 0x80;
constexpr size_t kChecksumBytes = 4;

// Must run on malloc'd memory before any init or destruct, because both read windowIsExternal to
// decide whether to free the old window.
void construct(FL2_DCtx* dctx) {
  LZMA_constructDCtx(&dctx->dec);
  dctx->presetProperty = kNoPreset;
}

}  // namespace

uint64_t FL2_decompressDCtx(FL2_DCtx* dctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t prop = dctx->presetProperty;
  if (prop == kNoPreset) {
    if (srcSize == 0) return FL2_errorValue(FL2_errSrcSizeWrong);
    prop = *in++;
    --srcSize;
  }
  // The caller's buffer is the window; without one there is no room at all
  // (a null window would make the decoder allocate its own).
  uint8_t none;
  uint8_t* window = dst ? static_cast<uint8_t*>(dst) : &none;
  if (!dst) dstCapacity = 0;
  // The window counts as external, so LZMA_destructDCtx leaves it to its owner.
  const uint64_t init = LZMA2_initDecoder(&dctx->dec, prop & kDictPropMask, window, dstCapacity);
  if (FL2_isError(init)) return init;
  size_t used = srcSize;
  // With L2F_MUST_END a full buffer inside a chunk is an error, not a pause. On return, used is
  // the number of bytes up to and including the end byte, so the checksum starts at in[used].
  const uint64_t res = LZMA2_decodeToDic(&dctx->dec, dstCapacity, in, &used, L2F_MUST_END);
  // A preset serves one frame; the next call reads the property from its input again.
  dctx->presetProperty = kNoPreset;
  if (FL2_isError(res)) return res;
  if (res == L2S_NEED_INPUT) return FL2_errorValue(FL2_errSrcSizeWrong);
  const size_t n = size_t(dctx->dec.windowPos);
  if (!(prop & kChecksumFlag)) return n;
  if (srcSize - used < kChecksumBytes) return FL2_errorValue(FL2_errSrcSizeWrong);
  XXH32_canonical_t stored;
  for (size_t i = 0; i < kChecksumBytes; ++i) stored.digest[i] = in[used + i];
  // Hashes through window because dst may be null when the frame is empty.
  if (XXH32_hashFromCanonical(&stored) != XXH32(window, n, 0)) return FL2_errorValue(FL2_errChecksum);
  return n;
}

uint64_t FL2_decompress(void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
  FL2_DCtx* dctx = static_cast<FL2_DCtx*>(malloc(sizeof(FL2_DCtx)));
  if (!dctx) return FL2_errorValue(FL2_errOutOfMemory);
  construct(dctx);
  const uint64_t res = FL2_decompressDCtx(dctx, dst, dstCapacity, src, srcSize);
  LZMA_destructDCtx(&dctx->dec);
  free(dctx);
  return res;
}

uint64_t FL2_decompressMt(void* dst, size_t dstCapacity, const void* src, size_t srcSize, unsigned workers) {
  FL2_checkNbThreads(workers);
  return FL2_decompress(dst, dstCapacity, src, srcSize);
}

FL2_DCtx* FL2_createDCtx(void) {
  FL2_DCtx* dctx = static_cast<FL2_DCtx*>(malloc(sizeof(FL2_DCtx)));
  if (dctx) construct(dctx);
  return dctx;
}

FL2_DCtx* FL2_createDCtxMt(unsigned workers) {
  FL2_checkNbThreads(workers);
  return FL2_createDCtx();
}

uint64_t FL2_freeDCtx(FL2_DCtx* dctx) {
  if (!dctx) return 0;
  LZMA_destructDCtx(&dctx->dec);
  free(dctx);
  return 0;
}

uint64_t FL2_initDCtx(FL2_DCtx* dctx, unsigned property) {
  if ((property & kDictPropMask) > 40) return FL2_errorValue(FL2_errCorruptBlock);
  dctx->presetProperty = uint8_t(property);
  return 0;
}

// The scan skips the first byte as the property, so src must start at the frame's beginning. An
// incomplete or malformed chunk chain gives all bits set, which is also the error value of code 1.
uint64_t FL2_findDecompressedSize(const void* src, size_t srcSize) {
  return LZMA2_getUnpackSize(static_cast<const uint8_t*>(src), srcSize);
}

// The property goes in unmasked, so the checksum flag must be cleared first. For example, 24 gives
// 2 << 23, or 16 MiB.
uint64_t FL2_getDictSizeFromProp(unsigned char property) { return LZMA2_getDictSizeFromProp(property); }

uint64_t FL2_estimateDCtxSize(unsigned workers) {
  FL2_checkNbThreads(workers);
  // No window is counted, since one-shot decoding writes straight into the caller's buffer.
  return sizeof(FL2_DCtx);
}

uint64_t FL2_estimateDStreamSize(size_t dictBytes, unsigned workers) {
  FL2_checkNbThreads(workers);
  // Counts the window after rounding, plus the decoder: 5,000,000 bytes of dictionary need a 5 MiB
  // window.
  return LZMA2_decMemoryUsage(dictBytes);
}

// ---- Decompression stream ----

namespace {

constexpr size_t kCarryBytes = sizeof(FL2_DStream::carry);
constexpr size_t kCarryWhenLeft = 20;  // input this short may not be usable yet: hold it
constexpr uint8_t kDIdleLimit = 3;

enum Stage : uint32_t { kStageProperty = 0, kStageChunks = 1, kStageChecksum = 2, kStageDone = 3 };

// Starts a frame with its property byte.
uint64_t startFrame(FL2_DStream* ds, uint8_t prop) {
  ds->withHash = prop & kChecksumFlag ? 1 : 0;
  // The null window makes the decoder allocate its own, or keep the one it has if the size
  // matches.
  const uint64_t r = LZMA2_initDecoder(&ds->dec, prop & kDictPropMask, nullptr, 0);
  if (FL2_isError(r)) return r;
  if (ds->withHash) {
    if (!ds->hashState) ds->hashState = XXH32_createState();
    if (!ds->hashState) return FL2_errorValue(FL2_errOutOfMemory);
    XXH32_reset(ds->hashState, 0);
  }
  ds->stage = kStageChunks;
  return 0;
}

// Counts a call without progress; the error value once there were too many.
uint64_t idle(FL2_DStream* ds) {
  // The first two fruitless calls in a row return 1 and the third returns the error.
  if (++ds->idleCalls < kDIdleLimit) return 1;
  return FL2_errorValue(FL2_errNoProgress);
}

}  // namespace

FL2_DStream* FL2_createDStream(void) {
  // Zeroed memory is already a valid start: stage kStageProperty, nothing held and no hash state.
  FL2_DStream* ds = static_cast<FL2_DStream*>(calloc(1, sizeof(FL2_DStream)));
  if (ds) LZMA_constructDCtx(&ds->dec);
  return ds;
}

FL2_DStream* FL2_createDStreamMt(unsigned workers) {
  FL2_checkNbThreads(workers);
  return FL2_createDStream();
}

uint64_t FL2_freeDStream(FL2_DStream* ds) {
  if (!ds) return 0;
  LZMA_destructDCtx(&ds->dec);
  if (ds->hashState) XXH32_freeState(ds->hashState);
  free(ds);
  return 0;
}

// Keeps the window and hash state so that the next frame can reuse them.
uint64_t FL2_initDStream(FL2_DStream* ds) {
  ds->stage = kStageProperty;
  ds->totalOut = 0;
  ds->carryCount = 0;
  ds->callOut = 0;
  ds->hashCount = 0;
  ds->idleCalls = 0;
  return 0;
}

uint64_t FL2_initDStream_withProp(FL2_DStream* ds, unsigned char property) {
  FL2_initDStream(ds);
  return startFrame(ds, property);
}

uint64_t FL2_decompressInput(FL2_DStream* ds, FL2_OutSpan* output, FL2_InSpan* input) {
  uint8_t* dst = static_cast<uint8_t*>(output->dst) + output->pos;
  size_t dstLen = output->size - output->pos;
  size_t srcLen = input->size - input->pos;
  const uint64_t r = LZMA2_decodeToBuf(&ds->dec, dst, &dstLen, static_cast<const uint8_t*>(input->src) + input->pos,
                                       &srcLen, L2F_PARTIAL_OK);
  // Runs before the error check, as do the position updates, so the hash and positions cover
  // whatever was produced even when decoding fails.
  if (ds->withHash && dstLen) XXH32_update(ds->hashState, dst, dstLen);
  ds->callOut += int32_t(dstLen);
  output->pos += dstLen;
  input->pos += srcLen;
  if (FL2_isError(r)) return r;
  if (r == L2S_FINISHED) ds->stage = ds->withHash ? kStageChecksum : kStageDone;
  return r;
}

uint64_t FL2_decompressStream(FL2_DStream* ds, FL2_OutSpan* output, FL2_InSpan* input) {
  // Folds in the previous call's output; until then FL2_getDStreamProgress adds callOut itself.
  ds->totalOut += uint64_t(int64_t(ds->callOut));
  ds->callOut = 0;
  if (input->pos >= input->size) {
    if (ds->stage == kStageDone) {
      ds->idleCalls = 0;
      return 0;
    }
    return idle(ds);
  }
  const size_t inBefore = input->pos, outBefore = output->pos;
  const uint8_t* in = static_cast<const uint8_t*>(input->src);

  if (ds->stage == kStageProperty) {
    const uint64_t r = startFrame(ds, in[input->pos++]);
    if (FL2_isError(r)) return r;
  }

  bool carryEmptied = true;
  if (ds->stage == kStageChunks && ds->carryCount) {
    // Decode from the held bytes with as much new input behind them as fits;
    // the new bytes are consumed only as far as the decoder used them.
    const size_t held = size_t(ds->carryCount);
    const size_t added = std::min(kCarryBytes - held, input->size - input->pos);
    memcpy(ds->carry + held, in + input->pos, added);
    FL2_InSpan carried = {ds->carry, held + added, 0};
    const uint64_t r = FL2_decompressInput(ds, output, &carried);
    if (FL2_isError(r)) return r;
    // Old bytes remain, so the appended copies are dropped; input->pos has not moved and they will
    // be offered again.
    if (carried.pos < held) {
      memmove(ds->carry, ds->carry + carried.pos, held - carried.pos);
      ds->carryCount = held - carried.pos;
      carryEmptied = false;
    } else {
      // Only bytes beyond the held ones came from input: with 12 held and 25 used, input advances
      // by 13.
      input->pos += carried.pos - held;
      ds->carryCount = 0;
    }
  }
  // New input must wait while older held bytes remain, or it would be decoded out of order.
  if (carryEmptied) {
    while (ds->stage == kStageChunks && input->pos < input->size) {
      const size_t inAt = input->pos, outAt = output->pos;
      const uint64_t r = FL2_decompressInput(ds, output, input);
      if (FL2_isError(r)) return r;
      if (input->pos == inAt && output->pos == outAt) break;
    }
  }
  // The decoder will not start on under 20 bytes of an incomplete LZMA chunk, so a short tail is
  // taken over and the caller can discard its buffer. With the output full, the input may be
  // waiting only for room, so it stays with the caller.
  if (ds->stage == kStageChunks && output->pos < output->size && input->size - input->pos <= kCarryWhenLeft) {
    const size_t n = std::min(input->size - input->pos, kCarryBytes - size_t(ds->carryCount));
    memcpy(ds->carry + ds->carryCount, in + input->pos, n);
    ds->carryCount += n;
    input->pos += n;
  }

  if (ds->stage == kStageChecksum) {
    // The checksum may follow the end byte inside the held bytes.
    size_t fromCarry = std::min(size_t(ds->carryCount), size_t(4 - ds->hashCount));
    memcpy(ds->hashBytes + ds->hashCount, ds->carry, fromCarry);
    ds->hashCount += fromCarry;
    memmove(ds->carry, ds->carry + fromCarry, size_t(ds->carryCount) - fromCarry);
    ds->carryCount -= fromCarry;
    // The four bytes may arrive over several calls; with one from the carry, up to three are taken
    // here.
    const size_t n = std::min(input->size - input->pos, size_t(4 - ds->hashCount));
    memcpy(ds->hashBytes + ds->hashCount, in + input->pos, n);
    ds->hashCount += n;
    input->pos += n;
    if (ds->hashCount == 4) {
      XXH32_canonical_t stored;
      memcpy(stored.digest, ds->hashBytes, 4);
      if (XXH32_hashFromCanonical(&stored) != XXH32_digest(ds->hashState)) return FL2_errorValue(FL2_errChecksum);
      ds->stage = kStageDone;
    }
  }

  // Consuming input counts as progress even without output, as when a tail is merely held.
  if (ds->stage == kStageDone || input->pos != inBefore || output->pos != outBefore) {
    ds->idleCalls = 0;
    return ds->stage == kStageDone ? 0 : 1;
  }
  return idle(ds);
}

uint64_t FL2_getDStreamProgress(const FL2_DStream* ds) { return ds->totalOut + uint64_t(int64_t(ds->callOut)); }
// Decoding finishes inside each call on the caller's thread, so there is nothing to wait for or
// cancel.
uint64_t FL2_waitDStream(FL2_DStream*) { return 0; }
void FL2_cancelDStream(FL2_DStream*) {}
void FL2_setDStreamMemoryLimitMt(FL2_DStream*, size_t) {}
uint64_t FL2_setDStreamTimeout(FL2_DStream*, unsigned) { return 0; }
