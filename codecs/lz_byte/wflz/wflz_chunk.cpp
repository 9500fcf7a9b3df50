// The wfLZ chunk container: "ZLFW", container size - 16, uncompressed length,
// chunk count, one offset per chunk, the header and table padded to 16 bytes,
// then every chunk as a "WFLZ" block padded to 16 bytes.
#include <cstring>

#include "common/mem.h"
#include "wflz.h"

namespace {

// Splits a buffer into chunks, compresses each as a block of its own, and hands the blocks back
// one by one through the offset table. The size queries tell a block from a container by its first
// four bytes and read the same header positions for both.
bool is(const uint8_t* in, const char* signature) { return std::memcmp(in, signature, 4) == 0; }

}  // namespace

uint32_t wfLZ_GetDecompressedSize(const uint8_t* in) {
  return is(in, "WFLZ") || is(in, "ZLFW") ? mem::load_le32(in + 8) : 0;
}

uint32_t wfLZ_GetCompressedSize(const uint8_t* in) {
  return is(in, "WFLZ") || is(in, "ZLFW") ? mem::load_le32(in + 4) + 16 : 0;
}

uint32_t wfLZ_GetNumChunks(const uint8_t* in) { return is(in, "ZLFW") ? mem::load_le32(in + 12) : 0; }

uint32_t wfLZ_GetHeaderSize(const uint8_t* in) {
  if (is(in, "WFLZ")) return 16;
  if (is(in, "ZLFW")) return 16 + 4 * wfLZ_GetNumChunks(in);
  return 0;
}

uint32_t wfLZ_GetMaxChunkCompressedSize(uint32_t length, uint32_t chunk_size) {
  // c is the chunk count less one. Each block's bound is rounded up to 16 (279 + 15 = 294, then
  // masked), and the last terms are the header plus padded offset table: 32 bytes for up to 4
  // chunks, 48 for 5.
  const uint32_t c = (length - 1) / chunk_size;
  return ((chunk_size / 255 * 259 + 294) & ~15u) * (c + 1) + (c >> 2) * 16 + 32;
}

uint32_t wfLZ_ChunkCompress(const uint8_t* in, uint32_t length, uint32_t chunk_size, uint8_t* out,
                            uint8_t* work_mem, uint32_t swap, uint32_t use_fast) {
  // Needs a non-zero chunk_size unless length is 0. Length 100 in chunks of 40 gives 3 chunks, the
  // last of 20 bytes.
  const uint32_t chunks = length == 0 ? 0 : (length - 1) / chunk_size + 1;
  auto put32 = [&](uint8_t* p, uint32_t v) { swap ? mem::store_be32(p, v) : mem::store_le32(p, v); };
  std::memcpy(out, "ZLFW", 4);
  put32(out + 8, length);
  put32(out + 12, chunks);
  uint32_t pos = wfLZ_RoundUp(16 + 4 * chunks, 16);
  std::memset(out + 16, 0, pos - 16);
  for (uint32_t k = 0; k < chunks; ++k) {
    const uint32_t offset = k * chunk_size;
    const uint32_t n = length - offset < chunk_size ? length - offset : chunk_size;
    put32(out + 16 + 4 * k, pos);
    uint32_t size = use_fast ? wfLZ_CompressFast(in + offset, n, out + pos, work_mem, swap)
                             : wfLZ_Compress(in + offset, n, out + pos, work_mem, swap);
    // Padding keeps every block's offset a multiple of 16; the block's own size field does not
    // count it.
    const uint32_t padded = wfLZ_RoundUp(size, 16);
    std::memset(out + pos + size, 0, padded - size);
    pos += padded;
  }
  put32(out + 4, pos - 16);
  return pos;
}

const uint8_t* wfLZ_ChunkDecompressLoop(const uint8_t* in, uint32_t* iterator) {
  // A plain block counts as zero chunks, so the loop ends at once for it.
  if (*iterator >= wfLZ_GetNumChunks(in)) return nullptr;
  return in + mem::load_le32(in + 16 + 4 * (*iterator)++);
}

void wfLZ_ChunkDecompressCallback(const uint8_t* in, void (*callback)(const uint8_t* block)) {
  uint32_t it = 0;
  while (const uint8_t* block = wfLZ_ChunkDecompressLoop(in, &it)) callback(block);
}
