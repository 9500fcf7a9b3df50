#include <stdlib.h>
#include <xxhash.h>

#include "fastlzma2.h"

namespace {

constexpr uint8_t kNoPreset = 0xFF;
constexpr uint8_t kDictPropMask = 0x3F;
constexpr uint8_t kChecksumFlag = 0x80;
constexpr size_t kChecksumBytes = 4;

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
  const uint64_t init = LZMA2_initDecoder(&dctx->dec, prop & kDictPropMask, window, dstCapacity);
  if (FL2_isError(init)) return init;
  size_t used = srcSize;
  const uint64_t res = LZMA2_decodeToDic(&dctx->dec, dstCapacity, in, &used, L2F_MUST_END);
  dctx->presetProperty = kNoPreset;
  if (FL2_isError(res)) return res;
  if (res == L2S_NEED_INPUT) return FL2_errorValue(FL2_errSrcSizeWrong);
  const size_t n = size_t(dctx->dec.windowPos);
  if (!(prop & kChecksumFlag)) return n;
  if (srcSize - used < kChecksumBytes) return FL2_errorValue(FL2_errSrcSizeWrong);
  XXH32_canonical_t stored;
  for (size_t i = 0; i < kChecksumBytes; ++i) stored.digest[i] = in[used + i];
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

uint64_t FL2_findDecompressedSize(const void* src, size_t srcSize) {
  return LZMA2_getUnpackSize(static_cast<const uint8_t*>(src), srcSize);
}

uint64_t FL2_getDictSizeFromProp(unsigned char property) { return LZMA2_getDictSizeFromProp(property); }
