/*
 * Checks and rounds the codec's memory requests and passes them to one replaceable callback, which
 * allocates, resizes or frees depending on its arguments. A second callback reports block sizes.
 * Both and their user data are shared globals without a lock.
 */
#include "lzham_mem.h"

#include <cstdlib>

#include "lzham_assert.h"
#include "platform/heap.h"

namespace {

const char kMemFile[] = "lzham/lzham_mem";
constexpr unsigned kMemLine = 148;

// Null passes as aligned, which lets lzham_realloc accept it as a request for a new block.
bool misaligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) != 0; }

// The C heap: in-place resize first, a move only when allowed.
void* lzham_default_realloc(void* block, size_t size, size_t* actual_size, uint32_t movable, void*) {
  // A null block means allocate, size 0 means free, anything else means resize.
  void* result;
  if (!block) {
    result = std::malloc(size);
    if (actual_size) *actual_size = platform::heap_usable_size(result);
  } else if (!size) {
    std::free(block);
    result = nullptr;
    if (actual_size) *actual_size = 0;
  } else {
    result = platform::heap_expand_in_place(block, size);
    if (!result && movable) result = std::realloc(block, size);
    // After a failed resize the old block is still valid, so its size is the one reported.
    if (actual_size) *actual_size = platform::heap_usable_size(result ? result : block);
  }
  return result;
}

size_t lzham_default_msize(void* block, void*) { return platform::heap_usable_size(block); }

}  // namespace

namespace lzham {

lzham_realloc_func g_pRealloc = lzham_default_realloc;
lzham_msize_func g_pMSize = lzham_default_msize;
void* g_pUser_data = nullptr;

void* lzham_malloc(size_t size, size_t* actual_size) {
  // Checked before rounding, so that a size near 2^64 cannot wrap.
  if (size > kMaxAllocSize) {
    lzham_assert("lzham_malloc: size too big", kMemFile, kMemLine);
    return nullptr;
  }
  // 5 becomes 8, and 8 stays 8.
  size = (size + 3) & ~size_t(3);
  if (!size) size = 4;
  // Preset, so that a callback which leaves the size unwritten still passes the check below.
  size_t actual = size;
  void* p = g_pRealloc(nullptr, size, &actual, true, g_pUser_data);
  if (actual_size) *actual_size = actual;
  if (!p || actual < size) {
    // A short block is given back rather than leaked.
    if (p) g_pRealloc(p, 0, nullptr, true, g_pUser_data);
    lzham_assert("lzham_malloc: out of memory", kMemFile, kMemLine);
    return nullptr;
  }
  return p;
}

// Unlike lzham_malloc, neither rounds the size nor rejects a short block. With the default
// callback, size 0 frees the block.
void* lzham_realloc(void* block, size_t size, size_t* actual_size, bool movable) {
  if (misaligned(block)) {
    lzham_assert("lzham_realloc: bad ptr", kMemFile, kMemLine);
    return nullptr;
  }
  if (size > kMaxAllocSize) {
    lzham_assert("lzham_malloc: size too big", kMemFile, kMemLine);
    return nullptr;
  }
  size_t actual = size;
  void* p = g_pRealloc(block, size, &actual, movable, g_pUser_data);
  if (actual_size) *actual_size = actual;
  return p;
}

void lzham_free(void* block) {
  if (!block) return;
  if (misaligned(block)) {
    lzham_assert("lzham_free: bad ptr", kMemFile, kMemLine);
    return;
  }
  g_pRealloc(block, 0, nullptr, true, g_pUser_data);
}

size_t lzham_msize(void* block) {
  if (!block) return 0;
  if (misaligned(block)) {
    lzham_assert("lzham_msize: bad ptr", kMemFile, kMemLine);
    return 0;
  }
  return g_pMSize(block, g_pUser_data);
}

void lzham_print_mem_stats() {}

// Both callbacks are replaced together, or both defaults return. Blocks do not record their
// allocator, so switch only while none are live.
void lzham_lib_set_memory_callbacks(lzham_realloc_func realloc_func, lzham_msize_func msize_func,
                                    void* user_data) {
  if (!realloc_func || !msize_func) {
    g_pRealloc = lzham_default_realloc;
    g_pMSize = lzham_default_msize;
    g_pUser_data = nullptr;
  } else {
    g_pRealloc = realloc_func;
    g_pMSize = msize_func;
    g_pUser_data = user_data;
  }
}

}  // namespace lzham
