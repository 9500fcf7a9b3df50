/*
 * Answers from the allocator's usable size, so a block grows only into slack it already has.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace platform {

size_t heap_usable_size(void* block) { return block ? malloc_usable_size(block) : 0; }

void* heap_expand_in_place(void* block, size_t size) {
  if (!block || size > malloc_usable_size(block)) return nullptr;
  return block;
}

}  // namespace platform
