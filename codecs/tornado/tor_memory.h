// Tornado's large blocks: windows, hash tables, stream buffers, table records.
// Every block is zero-filled. Blocks of 2 MiB and more come straight from the
// system, supplied page by page (2 MiB pages advised) as they are first
// touched; smaller ones from the heap's zero-filled allocation, whose pages
// stay resident from call to call. Sanitizer builds take exact-size zeroed
// heap blocks for all, so that overruns are reported.
#pragma once

#include <cstddef>
#include <cstdint>

// Page modes: 1 large pages only, 2 ordinary pages only, 3 large pages when
// possible; 0 stands for DefaultLargePageMode.
extern int DefaultLargePageMode;
// Kept for hosts; blocks are placed wherever the system puts them.
extern bool AllocTopDown;

// A zero-filled block of `size` bytes, or null when size <= 0 or the system
// refuses.
void* BigAlloc(int64_t size, int mode = 0);
// Releases a block of BigAlloc or MidAlloc; null is ignored.
void BigFree(void* block);
// A zero-filled block in ordinary pages; size 0 gives none.
void* MidAlloc(uint64_t size);
void MidFree(void* block);
// Large-page size of this system; 0 here: large pages are not used (the
// system's transparent 2 MiB pages are asked for instead).
size_t GetLargePageSize();

namespace tor_memory {

// The large-page decision of BigAlloc with the page size given and the
// system's answer to a large-page request (refused when the function returns
// false) injected; the block is recorded like any other.
void* big_alloc_with(int64_t size, int mode, size_t large_page_size, bool (*large_pages_granted)(size_t bytes));
// Bytes recorded for a live block of BigAlloc or MidAlloc (0 for others).
size_t block_size(const void* block);
// True when a live block was placed in (granted) large pages.
bool in_large_pages(const void* block);

}  // namespace tor_memory
