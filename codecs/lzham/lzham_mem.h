// The codec's allocator: every LZHAM allocation goes through these, and
// through the replaceable callbacks behind them. Blocks are 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "lzham.h"

namespace lzham {

extern lzham_realloc_func g_pRealloc;
extern lzham_msize_func g_pMSize;
extern void* g_pUser_data;

// Largest block the allocator hands out (16 GiB).
constexpr uint64_t kMaxAllocSize = uint64_t(1) << 34;

// Rounds the size up to a multiple of 4 (0 becomes 4); null for more than
// 16 GiB, or when the callback fails or gives less than asked.
void* lzham_malloc(size_t size, size_t* actual_size = nullptr);
// The callback's resize, passed through unchanged; null for a misaligned
// block or more than 16 GiB.
void* lzham_realloc(void* block, size_t size, size_t* actual_size = nullptr, bool movable = true);
void lzham_free(void* block);
size_t lzham_msize(void* block);
void lzham_print_mem_stats();

// Objects on the codec's allocator.
template <typename T, typename... Args>
T* lzham_new(Args&&... args) {
  void* p = lzham_malloc(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void lzham_delete(T* p) {
  if (!p) return;
  p->~T();
  lzham_free(p);
}

}  // namespace lzham
