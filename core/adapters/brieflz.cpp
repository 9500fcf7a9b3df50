// brieflz row: work memory sized for the chunk and level, packed size as an
// unsigned 32-bit count.
#include <cstdlib>

#include "brieflz.h"
#include "core/compressors.h"

void* quindle_brieflz_init(uint64_t chunk_size, int64_t level, int64_t) {
  uint64_t size = blz_workmem_size_level(chunk_size, int(level));
  if (chunk_size > 0xFFFFFFFFu) return nullptr;
  return std::malloc(size ? size : 1);  // untouched: pages fault in as the packer uses them
}

void quindle_brieflz_deinit(void* workmem) { std::free(workmem); }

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
