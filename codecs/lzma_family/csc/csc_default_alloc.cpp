/*
 * Supplies the malloc-based allocator used when a caller passes none; requests for zero bytes
 * return null.
 */
#include <cstdlib>

#include "csc.h"

namespace {

void* heap_alloc(const ISzAlloc*, uint64_t size) { return size ? std::malloc(size_t(size)) : nullptr; }
void heap_free(const ISzAlloc*, void* address) { std::free(address); }

ISzAlloc st_default_alloc = {heap_alloc, heap_free};

}  // namespace

ISzAlloc* default_alloc = &st_default_alloc;
