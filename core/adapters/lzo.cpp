// The nine LZO rows. They share one work memory block, large enough for every
// variant; the level picks the variant of a row's algorithm.
#include <lzo/lzo1.h>
#include <lzo/lzo1a.h>
#include <lzo/lzo1b.h>
#include <lzo/lzo1c.h>
#include <lzo/lzo1f.h>
#include <lzo/lzo1x.h>
#include <lzo/lzo1y.h>
#include <lzo/lzo1z.h>
#include <lzo/lzo2a.h>

#include <algorithm>
#include <cstdlib>

#include "core/compressors.h"

namespace {

constexpr size_t kWorkMemory = std::max({
    size_t(LZO1_MEM_COMPRESS),      size_t(LZO1_99_MEM_COMPRESS),    size_t(LZO1A_MEM_COMPRESS),
    size_t(LZO1A_99_MEM_COMPRESS),  size_t(LZO1B_MEM_COMPRESS),      size_t(LZO1B_99_MEM_COMPRESS),
    size_t(LZO1B_999_MEM_COMPRESS), size_t(LZO1C_MEM_COMPRESS),      size_t(LZO1C_99_MEM_COMPRESS),
    size_t(LZO1C_999_MEM_COMPRESS), size_t(LZO1F_MEM_COMPRESS),      size_t(LZO1F_999_MEM_COMPRESS),
    size_t(LZO1X_1_MEM_COMPRESS),   size_t(LZO1X_1_11_MEM_COMPRESS), size_t(LZO1X_1_12_MEM_COMPRESS),
    size_t(LZO1X_1_15_MEM_COMPRESS), size_t(LZO1X_999_MEM_COMPRESS), size_t(LZO1Y_MEM_COMPRESS),
    size_t(LZO1Y_999_MEM_COMPRESS), size_t(LZO1Z_999_MEM_COMPRESS),  size_t(LZO2A_999_MEM_COMPRESS),
});

// The compressors take no output capacity. Their documented worst case is
// L + L/16 + 67 bytes (L + L/8 + 131 for LZO2A); a smaller room stores the chunk.
bool room_for(uint64_t insize, uint64_t outsize) { return outsize >= insize + insize / 8 + 131; }

// A variant reached by an exact level.
struct level_variant {
  int level;
  lzo_compress_t compress;
};

// Level -> compressor of one row: the listed levels pick their variants,
// every other level the row's default.
struct level_map {
  lzo_compress_t fallback;
  const level_variant* variants;
  size_t count;

  lzo_compress_t pick(int64_t level) const {
    for (size_t i = 0; i < count; ++i)
      if (variants[i].level == level) return variants[i].compress;
    return fallback;
  }
};

template <size_t N>
constexpr level_map map_of(lzo_compress_t fallback, const level_variant (&variants)[N]) {
  return {fallback, variants, N};
}
constexpr level_map map_of(lzo_compress_t fallback) { return {fallback, nullptr, 0}; }

constexpr level_variant kLzo1[] = {{99, lzo1_99_compress}};
constexpr level_variant kLzo1a[] = {{99, lzo1a_99_compress}};
constexpr level_variant kLzo1b[] = {
    {2, lzo1b_2_compress}, {3, lzo1b_3_compress}, {4, lzo1b_4_compress},   {5, lzo1b_5_compress},
    {6, lzo1b_6_compress}, {7, lzo1b_7_compress}, {8, lzo1b_8_compress},   {9, lzo1b_9_compress},
    {99, lzo1b_99_compress}, {999, lzo1b_999_compress},
};
constexpr level_variant kLzo1c[] = {
    {2, lzo1c_2_compress}, {3, lzo1c_3_compress}, {4, lzo1c_4_compress},   {5, lzo1c_5_compress},
    {6, lzo1c_6_compress}, {7, lzo1c_7_compress}, {8, lzo1c_8_compress},   {9, lzo1c_9_compress},
    {99, lzo1c_99_compress}, {999, lzo1c_999_compress},
};
constexpr level_variant kLzo1f[] = {{999, lzo1f_999_compress}};
constexpr level_variant kLzo1x[] = {
    {11, lzo1x_1_11_compress}, {12, lzo1x_1_12_compress}, {15, lzo1x_1_15_compress}, {999, lzo1x_999_compress}};
constexpr level_variant kLzo1y[] = {{999, lzo1y_999_compress}};

constexpr level_map kLzo1Map = map_of(lzo1_compress, kLzo1);
constexpr level_map kLzo1aMap = map_of(lzo1a_compress, kLzo1a);
constexpr level_map kLzo1bMap = map_of(lzo1b_1_compress, kLzo1b);
constexpr level_map kLzo1cMap = map_of(lzo1c_1_compress, kLzo1c);
constexpr level_map kLzo1fMap = map_of(lzo1f_1_compress, kLzo1f);
constexpr level_map kLzo1xMap = map_of(lzo1x_1_compress, kLzo1x);
constexpr level_map kLzo1yMap = map_of(lzo1y_1_compress, kLzo1y);
constexpr level_map kLzo1zMap = map_of(lzo1z_999_compress);
constexpr level_map kLzo2aMap = map_of(lzo2a_999_compress);

int64_t compress_with(const level_map& map, const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                      int64_t level, void* workmem) {
  if (!workmem || !room_for(insize, outsize)) return 0;
  lzo_uint written = 0;
  if (map.pick(level)(in, insize, out, &written, workmem) != LZO_E_OK) return 0;
  return int64_t(written);
}

// For the decoders with overrun checks the length is the capacity on entry;
// they report LZO_E_OK only for a stream that fits and is consumed exactly.
int64_t decompress_with(lzo_decompress_t decompress, const uint8_t* in, uint64_t insize, uint8_t* out,
                        uint64_t outsize) {
  lzo_uint written = outsize;
  if (decompress(in, insize, out, &written, nullptr) != LZO_E_OK) return 0;
  return int64_t(written);
}

}  // namespace

// The library checks that it was built with this platform's type sizes; when
// it was not, the rows get no work memory and store every chunk.
void* quindle_lzo_init(uint64_t, int64_t, int64_t) {
  if (lzo_init() != LZO_E_OK) return nullptr;
  return std::malloc(kWorkMemory);
}

void quindle_lzo_deinit(void* workmem) { std::free(workmem); }

// LZO1 and LZO1A have no decoder with overrun checks; they are only given
// streams their own compressor made in the same run, into the exact length.
#define QUINDLE_LZO_ROW(row, map, decoder)                                                                  \
  int64_t quindle_##row##_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,     \
                                   int64_t level, int64_t, void* workmem) {                                \
    return compress_with(map, in, insize, out, outsize, level, workmem);                                   \
  }                                                                                                        \
  int64_t quindle_##row##_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,   \
                                     int64_t, int64_t, void*) {                                            \
    return decompress_with(decoder, in, insize, out, outsize);                                             \
  }

QUINDLE_LZO_ROW(lzo1, kLzo1Map, lzo1_decompress)
QUINDLE_LZO_ROW(lzo1a, kLzo1aMap, lzo1a_decompress)
QUINDLE_LZO_ROW(lzo1b, kLzo1bMap, lzo1b_decompress_safe)
QUINDLE_LZO_ROW(lzo1c, kLzo1cMap, lzo1c_decompress_safe)
QUINDLE_LZO_ROW(lzo1f, kLzo1fMap, lzo1f_decompress_safe)
QUINDLE_LZO_ROW(lzo1x, kLzo1xMap, lzo1x_decompress_safe)
QUINDLE_LZO_ROW(lzo1y, kLzo1yMap, lzo1y_decompress_safe)
QUINDLE_LZO_ROW(lzo1z, kLzo1zMap, lzo1z_decompress_safe)
QUINDLE_LZO_ROW(lzo2a, kLzo2aMap, lzo2a_decompress_safe)
