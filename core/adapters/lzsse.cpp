// lzsse2, lzsse4, lzsse8 rows (optimal parse, levels 0 to 17) and lzsse4fast,
// lzsse8fast (fast parse); the fast rows decode with their variant's decoder.
// Work memory is the parse state; without it every chunk is stored. Chunks of
// 2 GiB or more do not fit the codec's 32-bit positions and are stored too.
#include "lzsse.h"

#include "core/compressors.h"

namespace {

constexpr uint64_t kLargestChunk = 0x7FFFFFFF;

// The decoders return a shorter count on failure; the benchmark reads only
// results of 0 or less as failures.
int64_t decoded(size_t written, uint64_t expected) { return written == expected ? int64_t(written) : 0; }

}  // namespace

#define LZSSE_ROW_ADAPTERS(N)                                                                                        \
  void* quindle_lzsse##N##_init(uint64_t chunk_size, int64_t, int64_t) {                                             \
    return LZSSE##N##_MakeOptimalParseState(chunk_size);                                                             \
  }                                                                                                                  \
  void quindle_lzsse##N##_deinit(void* wm) {                                                                         \
    if (wm) LZSSE##N##_FreeOptimalParseState(static_cast<LZSSE##N##_OptimalParseState*>(wm));                        \
  }                                                                                                                  \
  int64_t quindle_lzsse##N##_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,            \
                                      int64_t level, int64_t, void* wm) {                                            \
    if (!wm || insize > kLargestChunk) return 0;                                                                     \
    return int64_t(LZSSE##N##_CompressOptimalParse(static_cast<LZSSE##N##_OptimalParseState*>(wm), in, insize, out,  \
                                                   outsize, unsigned(level)));                                       \
  }                                                                                                                  \
  int64_t quindle_lzsse##N##_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, \
                                        int64_t, void*) {                                                            \
    return decoded(LZSSE##N##_Decompress(in, insize, out, outsize), outsize);                                        \
  }

#define LZSSE_FAST_ROW_ADAPTERS(N)                                                                                     \
  void* quindle_lzsse##N##fast_init(uint64_t, int64_t, int64_t) { return LZSSE##N##_MakeFastParseState(); }            \
  void quindle_lzsse##N##fast_deinit(void* wm) {                                                                       \
    if (wm) LZSSE##N##_FreeFastParseState(static_cast<LZSSE##N##_FastParseState*>(wm));                                \
  }                                                                                                                    \
  int64_t quindle_lzsse##N##fast_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t, \
                                          int64_t, void* wm) {                                                         \
    if (!wm || insize > kLargestChunk) return 0;                                                                       \
    return int64_t(LZSSE##N##_CompressFast(static_cast<LZSSE##N##_FastParseState*>(wm), in, insize, out, outsize));    \
  }

LZSSE_ROW_ADAPTERS(2)
LZSSE_ROW_ADAPTERS(4)
LZSSE_ROW_ADAPTERS(8)
LZSSE_FAST_ROW_ADAPTERS(4)
LZSSE_FAST_ROW_ADAPTERS(8)
