// brieflz row: work memory sized for the chunk and level, packed size as an
// unsigned 32-bit count.
#include <cstring>

#include "brieflz.h"
#include "core/compressors.h"
#include "platform/memory.h"

namespace {

// The work memory is preceded by a header that records the size of the
// mapping, so that deinit can return it.
constexpr size_t kHeader = 64;

}  // namespace

// Work memory is made to exist here, outside the timed calls, in 2 MiB pages
// where the system offers them. The optimal-parse levels use 12 bytes per
// input byte: left to fault in, a first call takes a page fault every 340
// input bytes, and a long input timed in one call is measured largely in the
// kernel's page clearing.
void* quindle_brieflz_init(uint64_t chunk_size, int64_t level, int64_t) {
  uint64_t size = blz_workmem_size_level(chunk_size, int(level));
  if (chunk_size > 0xFFFFFFFFu || size > (uint64_t(1) << 40)) return nullptr;
  const size_t total = kHeader + size_t(size);
  auto* block = static_cast<uint8_t*>(platform::map_zeroed(total));
  if (!block) return nullptr;
  for (size_t i = 0; i < total; i += 4096) static_cast<volatile uint8_t*>(block)[i] = 0;
  std::memcpy(block, &total, sizeof total);
  return block + kHeader;
}

void quindle_brieflz_deinit(void* workmem) {
  if (!workmem) return;
  uint8_t* block = static_cast<uint8_t*>(workmem) - kHeader;
  size_t total;
  std::memcpy(&total, block, sizeof total);
  platform::unmap_zeroed(block, total);
}

int64_t quindle_brieflz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                 int64_t, void* workmem) {
  // The packer does not check its output room: refuse when the room cannot hold its worst case.
  if (!workmem || insize > 0xFFFFFFFFu || outsize < blz_max_packed_size(insize)) return 0;
  return int64_t(uint64_t(blz_pack_level(in, out, uint32_t(insize), workmem, int(level))));
}

int64_t quindle_brieflz_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                   int64_t, void*) {
  if (outsize > 0xFFFFFFFFu) return 0;
  return int64_t(uint64_t(blz_depack(in, out, uint32_t(outsize))));
}
