// The zstd rows: zstd, zstd_fast (negative levels), zstd22 and zstd24 (window
// log capped at 22 or 24 bits), and their long-distance-matching twins.
#include "core/adapters/zstd_workmem.h"

#include <cstdlib>
#include <cstring>

#include "core/compressors.h"

namespace {

#if ZSTD_VERSION_NUMBER >= 10500
constexpr int kLdmOn = ZSTD_ps_enable;
constexpr int kLdmOff = ZSTD_ps_disable;  // not "auto": large windows would switch it on
#else
constexpr int kLdmOn = 1;
constexpr int kLdmOff = 0;
#endif

// Chooses the parameters for this level, chunk length and window cap and
// gives the context every one of them, so that nothing the context held from
// an earlier setting (or the library's own defaults) changes what is measured.
// The context keeps them between calls: when the record is the one of the
// last call (same row, level and chunk length), they are in place already.
bool configure(zstd_workmem* wm, int level, uint64_t length, int64_t window_cap, bool ldm) {
  ZSTD_parameters p = ZSTD_getParams(level, length, 0);
  p.fParams.contentSizeFlag = 1;
  if (window_cap != 0 && uint32_t(window_cap) < p.cParams.windowLog) {
    // The binary-tree strategies keep two chain entries per position, so
    // their chain table needs one bit more than the window to span it.
    const bool tree = p.cParams.strategy == ZSTD_btlazy2 || p.cParams.strategy == ZSTD_btopt ||
                      p.cParams.strategy == ZSTD_btultra;
    p.cParams.windowLog = uint32_t(window_cap);
    p.cParams.chainLog = uint32_t(window_cap) + (tree ? 1 : 0);
  }
  if (std::memcmp(&p, &wm->params, sizeof p) == 0) return true;
  wm->params = ZSTD_parameters{};  // until every setting below is in place
  const ZSTD_compressionParameters& c = p.cParams;
  const struct {
    ZSTD_cParameter param;
    int value;
  } settings[] = {
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_windowLog, int(c.windowLog)},
      {ZSTD_c_chainLog, int(c.chainLog)},
      {ZSTD_c_hashLog, int(c.hashLog)},
      {ZSTD_c_searchLog, int(c.searchLog)},
      {ZSTD_c_minMatch, int(c.minMatch)},
      {ZSTD_c_targetLength, int(c.targetLength)},
      {ZSTD_c_strategy, int(c.strategy)},
      {ZSTD_c_contentSizeFlag, p.fParams.contentSizeFlag},
      {ZSTD_c_checksumFlag, p.fParams.checksumFlag},
      {ZSTD_c_dictIDFlag, !p.fParams.noDictIDFlag},
      {ZSTD_c_enableLongDistanceMatching, ldm ? kLdmOn : kLdmOff},
  };
  for (const auto& s : settings)
    if (ZSTD_isError(ZSTD_CCtx_setParameter(wm->cctx, s.param, s.value))) return false;
  wm->params = p;
  return true;
}

int64_t compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                 int64_t extra, void* workmem, bool ldm) {
  auto* wm = static_cast<zstd_workmem*>(workmem);
  if (!wm || !wm->cctx) return 0;
  if (!configure(wm, int(level), insize, extra, ldm)) return 0;
  // An error code is a very large unsigned value: negative here, so the
  // benchmark stores the chunk.
  return int64_t(ZSTD_compress2(wm->cctx, out, outsize, in, insize));
}

}  // namespace

void* quindle_zstd_init(uint64_t, int64_t, int64_t) {
  auto* wm = static_cast<zstd_workmem*>(std::calloc(1, sizeof(zstd_workmem)));
  if (!wm) return nullptr;
  wm->cctx = ZSTD_createCCtx();
  wm->dctx = ZSTD_createDCtx();
  return wm;
}

void* quindle_zstd_LDM_init(uint64_t chunk_size, int64_t level, int64_t extra) {
  auto* wm = static_cast<zstd_workmem*>(quindle_zstd_init(chunk_size, level, extra));
  if (wm && wm->cctx) ZSTD_CCtx_setParameter(wm->cctx, ZSTD_c_enableLongDistanceMatching, kLdmOn);
  return wm;
}

void quindle_zstd_deinit(void* workmem) {
  auto* wm = static_cast<zstd_workmem*>(workmem);
  if (!wm) return;
  ZSTD_freeCCtx(wm->cctx);
  ZSTD_freeDCtx(wm->dctx);
  ZSTD_freeCDict(wm->cdict);
  std::free(wm);
}

int64_t quindle_zstd_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                              int64_t extra, void* workmem) {
  return compress(in, insize, out, outsize, level, extra, workmem, false);
}

int64_t quindle_zstd_LDM_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                                  int64_t level, int64_t extra, void* workmem) {
  return compress(in, insize, out, outsize, level, extra, workmem, true);
}

int64_t quindle_zstd_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void* workmem) {
  auto* wm = static_cast<zstd_workmem*>(workmem);
  if (!wm || !wm->dctx) return 0;
  return int64_t(ZSTD_decompressDCtx(wm->dctx, out, outsize, in, insize));
}
