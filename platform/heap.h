// Facts about blocks of the C heap.
#pragma once

#include <cstddef>

namespace platform {

// Usable size of a block from malloc/realloc (0 for null).
size_t heap_usable_size(void* block);
// Resizes a heap block without moving it: succeeds (returning the block)
// only when `size` fits in what the block already holds, else null.
void* heap_expand_in_place(void* block, size_t size);

}  // namespace platform
