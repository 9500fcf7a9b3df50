#include "tor_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/memory.h"

// Sanitizer builds take exact-size heap blocks so that overruns are reported.
#if defined(__SANITIZE_ADDRESS__)
#define TOR_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOR_HEAP_BLOCKS 1
#endif
#endif

int DefaultLargePageMode = 3;
bool AllocTopDown = true;

namespace {

struct block_info {
  size_t size;
  bool large;
};

// BigFree gets only the pointer: the lengths are kept here.
std::mutex blocks_mutex;
std::unordered_map<const void*, block_info>& blocks() {
  static std::unordered_map<const void*, block_info> map;
  return map;
}

#ifndef TOR_HEAP_BLOCKS
// Blocks below one 2 MiB page come from the heap's zero-filled allocation
// (fresh pages for large requests, faulted 4 KiB at a time): a whole huge
// page would be cleared on first touch for a block that uses a few pages.
constexpr size_t kSmallBlock = size_t(2) << 20;
#endif

void* system_alloc(size_t size, bool large) {
#ifdef TOR_HEAP_BLOCKS
  void* p = std::calloc(size, 1);
#else
  void* p = size < kSmallBlock ? std::calloc(size, 1) : platform::map_zeroed(size);
#endif
  if (p) {
    std::lock_guard<std::mutex> lock(blocks_mutex);
    blocks()[p] = {size, large};
  }
  return p;
}

bool system_grants_large_pages(size_t) { return false; }

}  // namespace

size_t GetLargePageSize() {
  // Large pages need no privilege here and are not asked for explicitly: the
  // blocks get transparent 2 MiB pages where the system has them.
  static std::once_flag once;
  static size_t size = 0;
  std::call_once(once, [] { size = 0; });
  return size;
}

namespace tor_memory {

void* big_alloc_with(int64_t size, int mode, size_t large_page_size, bool (*large_pages_granted)(size_t)) {
  if (size <= 0) return nullptr;
  if (mode == 0) mode = DefaultLargePageMode;
  const size_t bytes = size_t(size);
  if (mode != 2 && large_page_size != 0 && (mode == 1 || bytes >= large_page_size)) {
    const size_t rounded =
        large_page_size > 1 ? (bytes + large_page_size - 1) / large_page_size * large_page_size : bytes;
    if (large_pages_granted(rounded))
      if (void* p = system_alloc(rounded, true)) return p;
  }
  if (mode == 1) return nullptr;
  return system_alloc(bytes, false);
}

size_t block_size(const void* block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  const auto it = blocks().find(block);
  return it == blocks().end() ? 0 : it->second.size;
}

bool in_large_pages(const void* block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  const auto it = blocks().find(block);
  return it != blocks().end() && it->second.large;
}

}  // namespace tor_memory

void* BigAlloc(int64_t size, int mode) {
  if (size <= 0) return nullptr;
  if (mode == 0) mode = DefaultLargePageMode;
  if (mode == 2) return system_alloc(size_t(size), false);
  return tor_memory::big_alloc_with(size, mode, GetLargePageSize(), system_grants_large_pages);
}

void BigFree(void* block) {
  if (!block) return;
  size_t size;
  {
    std::lock_guard<std::mutex> lock(blocks_mutex);
    const auto it = blocks().find(block);
    if (it == blocks().end()) return;
    size = it->second.size;
    blocks().erase(it);
  }
#ifdef TOR_HEAP_BLOCKS
  (void)size;
  std::free(block);
#else
  if (size < kSmallBlock) std::free(block);
  else platform::unmap_zeroed(block, size);
#endif
}

void* MidAlloc(uint64_t size) { return size == 0 ? nullptr : system_alloc(size_t(size), false); }

void MidFree(void* block) { BigFree(block); }
