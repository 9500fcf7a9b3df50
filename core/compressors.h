// The codec table and alias table of the benchmark, and the adapter entry
// points behind every row. The benchmark loop reaches a codec only through
// the four entry points of its row.
#pragma once

#include <cstddef>
#include <cstdint>

// compress / decompress: (input, input length, output, output capacity, level,
// extra parameter, work memory) -> bytes written.
// As compress: a result <= 0, or equal to the input length, stores the chunk.
// As decompress: the capacity is the exact original length; <= 0 is a failure.
typedef int64_t (*compressor_fn_t)(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                                   int64_t level, int64_t extra, void* workmem);
// init: (chunk size, level, extra parameter) -> work memory or none.
typedef void* (*compressor_init_fn_t)(uint64_t chunk_size, int64_t level, int64_t extra);
// deinit: frees what init made (called with none when the row has no init).
typedef void (*compressor_deinit_fn_t)(void* workmem);

struct compressor_desc_t {
  const char* name;
  const char* version;
  int32_t level_min;
  int32_t level_max;
  int32_t extra_param;
  int32_t block_limit;  // largest chunk the codec accepts; 0 = no limit
  compressor_fn_t compress;
  compressor_fn_t decompress;
  compressor_init_fn_t init;
  compressor_deinit_fn_t deinit;
};

struct alias_desc_t {
  const char* alias;
  const char* list;
};

extern const compressor_desc_t comp_desc[];
extern const size_t comp_desc_count;  // 71
extern const alias_desc_t alias_desc[];
extern const size_t alias_desc_count;  // 12

// The version text shown for a row: the linked library's own version where a
// dependency reports one, else the table's text.
const char* codec_version(const compressor_desc_t& row);

#define QUINDLE_ADAPTERS(codec)                                                                        \
  int64_t quindle_##codec##_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*); \
  int64_t quindle_##codec##_decompress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*)
#define QUINDLE_WORKMEM(codec)                                  \
  void* quindle_##codec##_init(uint64_t, int64_t, int64_t); \
  void quindle_##codec##_deinit(void*)

// Reference row.
int64_t quindle_return_0(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
int64_t quindle_memcpy(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);

// Dependency rows.
QUINDLE_ADAPTERS(brotli);
QUINDLE_ADAPTERS(bzip2);
QUINDLE_ADAPTERS(libdeflate);
QUINDLE_ADAPTERS(lz4);
int64_t quindle_lz4fast_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
int64_t quindle_lz4hc_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
QUINDLE_ADAPTERS(lzfse);
QUINDLE_WORKMEM(lzfse);
// lzfse has no Debian package: its row has entry points only where the build
// found an installed library (QUINDLE_HAVE_LZFSE).
#ifdef QUINDLE_HAVE_LZFSE
#define QUINDLE_LZFSE_ENTRY(fn) fn
#else
#define QUINDLE_LZFSE_ENTRY(fn) nullptr
#endif
QUINDLE_ADAPTERS(lzlib);
QUINDLE_WORKMEM(lzo);
QUINDLE_ADAPTERS(lzo1);
QUINDLE_ADAPTERS(lzo1a);
QUINDLE_ADAPTERS(lzo1b);
QUINDLE_ADAPTERS(lzo1c);
QUINDLE_ADAPTERS(lzo1f);
QUINDLE_ADAPTERS(lzo1x);
QUINDLE_ADAPTERS(lzo1y);
QUINDLE_ADAPTERS(lzo1z);
QUINDLE_ADAPTERS(lzo2a);
QUINDLE_ADAPTERS(snappy);
QUINDLE_ADAPTERS(ucl_nrv2b);
QUINDLE_ADAPTERS(ucl_nrv2d);
QUINDLE_ADAPTERS(ucl_nrv2e);
QUINDLE_ADAPTERS(xz);
QUINDLE_ADAPTERS(zlib);
QUINDLE_ADAPTERS(zstd);
QUINDLE_WORKMEM(zstd);
int64_t quindle_zstd_LDM_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
void* quindle_zstd_LDM_init(uint64_t, int64_t, int64_t);

// Byte-oriented LZ rows.
QUINDLE_ADAPTERS(blosclz);
QUINDLE_ADAPTERS(brieflz);
QUINDLE_WORKMEM(brieflz);
QUINDLE_ADAPTERS(fastlz);
QUINDLE_ADAPTERS(lzf);
QUINDLE_ADAPTERS(lzg);
QUINDLE_ADAPTERS(lzjb);
QUINDLE_ADAPTERS(lzmat);
QUINDLE_ADAPTERS(lzrw);
QUINDLE_WORKMEM(lzrw);
QUINDLE_ADAPTERS(lzsse2);
QUINDLE_WORKMEM(lzsse2);
QUINDLE_ADAPTERS(lzsse4);
QUINDLE_WORKMEM(lzsse4);
int64_t quindle_lzsse4fast_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
QUINDLE_WORKMEM(lzsse4fast);
QUINDLE_ADAPTERS(lzsse8);
QUINDLE_WORKMEM(lzsse8);
int64_t quindle_lzsse8fast_compress(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*);
QUINDLE_WORKMEM(lzsse8fast);
QUINDLE_ADAPTERS(lzvn);
QUINDLE_WORKMEM(lzvn);
QUINDLE_ADAPTERS(pithy);
QUINDLE_ADAPTERS(quicklz);
QUINDLE_ADAPTERS(shrinker);
QUINDLE_ADAPTERS(wflz);
QUINDLE_WORKMEM(wflz);
QUINDLE_ADAPTERS(yalz77);
QUINDLE_ADAPTERS(yappy);
void* quindle_yappy_init(uint64_t, int64_t, int64_t);

// Entropy-coded LZ and dictionary rows.
QUINDLE_ADAPTERS(crush);
QUINDLE_ADAPTERS(density);
QUINDLE_ADAPTERS(gipfeli);
// slz_deflate, slz_gzip and slz_zlib: the extra parameter picks the container.
QUINDLE_ADAPTERS(slz);
QUINDLE_ADAPTERS(xpack);
QUINDLE_WORKMEM(xpack);
QUINDLE_ADAPTERS(zling);

// LZMA-family rows.
QUINDLE_ADAPTERS(csc);
QUINDLE_ADAPTERS(fastlzma2);
QUINDLE_ADAPTERS(lzma);
// The heap helpers behind the lzma codec's allocator record g_Alloc: a
// request of 0 bytes gives no block; freeing none does nothing.
void* MyAlloc(size_t size);
void MyFree(void* address);
struct ISzAlloc;
extern const ISzAlloc g_Alloc;

// Lizard row.
QUINDLE_ADAPTERS(lizard);
QUINDLE_ADAPTERS(glza);

// Tornado row.
QUINDLE_ADAPTERS(tornado);

// LZHAM rows.
QUINDLE_ADAPTERS(lzham);

#undef QUINDLE_ADAPTERS
#undef QUINDLE_WORKMEM
