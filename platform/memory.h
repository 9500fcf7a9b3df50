// Large zero-filled blocks straight from the system.
#pragma once

#include <cstddef>

namespace platform {

// A block of `size` zero bytes for a large table that is built afresh on
// every call: its pages are supplied on first touch, in 2 MiB pages where the
// system offers them, so that a sparsely used table costs few page faults and
// TLB misses. Returns null on failure; release it with unmap_zeroed.
void* map_zeroed(size_t size);
// Releases a block from map_zeroed; `size` is the size it was asked for.
void unmap_zeroed(void* block, size_t size);

// Asks for 2 MiB pages behind the whole 2 MiB pages inside a large heap block
// whose pages are supplied on first touch; advice only, nothing is touched.
void advise_huge_pages(void* block, size_t size);

}  // namespace platform
