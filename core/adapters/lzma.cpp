// The lzma row: a 5-byte properties header, then the raw LZMA stream without
// an end marker. The codec takes its memory from the allocator record g_Alloc.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/compressors.h"
#include "lzma_codec.h"
#include "platform/memory.h"

namespace {

// Blocks from 1 MiB up (the match finder's heads and links, which are read at
// random) are mapped afresh in 2 MiB pages, where such a read rarely misses
// the TLB; smaller ones come from the heap. The 16 bytes before every block
// tell which: the mapped length (0 for a heap block) and the block's offset
// from the start of what was obtained.
constexpr size_t kMapFrom = size_t(1) << 20;
constexpr size_t kHeapHeader = 16;
constexpr size_t kMapHeader = 64;  // keeps a mapped block cache-line aligned

}  // namespace

void* MyAlloc(size_t size) {
  if (size == 0) return nullptr;
  uint8_t* raw;
  size_t header;
  uint64_t mapped = 0;
  if (size >= kMapFrom) {
    if (size > SIZE_MAX - kMapHeader) return nullptr;
    mapped = size + kMapHeader;
    header = kMapHeader;
    raw = static_cast<uint8_t*>(platform::map_zeroed(mapped));
  } else {
    header = kHeapHeader;
    raw = static_cast<uint8_t*>(std::malloc(size + kHeapHeader));
  }
  if (!raw) return nullptr;
  uint8_t* block = raw + header;
  const uint64_t fields[2] = {mapped, header};
  std::memcpy(block - kHeapHeader, fields, sizeof fields);
  return block;
}

void MyFree(void* address) {
  if (!address) return;
  uint8_t* block = static_cast<uint8_t*>(address);
  uint64_t fields[2];
  std::memcpy(fields, block - kHeapHeader, sizeof fields);
  uint8_t* raw = block - fields[1];
  if (fields[0] != 0)
    platform::unmap_zeroed(raw, size_t(fields[0]));
  else
    std::free(raw);
}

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
