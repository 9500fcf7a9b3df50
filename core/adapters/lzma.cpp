// The lzma row: a 5-byte properties header, then the raw LZMA stream without
// an end marker. The codec takes its memory from the allocator record g_Alloc.
#include <cstdlib>

#include "core/compressors.h"
#include "lzma_codec.h"

void* MyAlloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void MyFree(void* address) { std::free(address); }

static void* SzAlloc(const ISzAlloc*, uint64_t size) { return size > SIZE_MAX ? nullptr : MyAlloc(size_t(size)); }
static void SzFree(const ISzAlloc*, void* address) { MyFree(address); }

const ISzAlloc g_Alloc = {SzAlloc, SzFree};

int64_t quindle_lzma_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                              int64_t, void*) {
  // Below 5 bytes not even the header fits (and cap - 5 would wrap): store.
  if (outsize < 5) return 0;
  LzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.compressionLevel = int32_t(level);
  LzmaEncProps_Normalize(&props);
  size_t outLen = size_t(outsize - 5), propsSize = 5;
  const SzResult res =
      LzmaEncode(out + 5, &outLen, in, size_t(insize), &props, out, &propsSize, 0, nullptr, &g_Alloc, &g_Alloc);
  return res == SZR_OK ? int64_t(outLen + 5) : 0;
}

int64_t quindle_lzma_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                int64_t, void*) {
  // A chunk too short for its properties header has no stream to decode.
  if (insize < 5) return 0;
  size_t outLen = size_t(outsize), inLen = size_t(insize - 5);
  LzmaStatus status;
  const SzResult res = LzmaDecode(out, &outLen, in + 5, &inLen, in, 5, LZF_MUST_END, &status, &g_Alloc);
  return res == SZR_OK ? int64_t(outLen) : 0;
}
