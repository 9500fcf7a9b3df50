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

// Asks for the whole 2 MiB pages inside [block, block + size) to be supplied
// as 2 MiB pages when first touched: for a large static table that is read at
// random. Advice only; pages touched before the call keep their size.
void advise_huge_pages(void* block, size_t size);

}  // namespace platform
