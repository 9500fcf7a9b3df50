#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }
}  // namespace

void* map_zeroed(size_t size) {
  if (size == 0) return nullptr;
  const size_t length = round_up(size, kHugePage);
  // Over-allocate by one huge page, then trim to a huge-page aligned block so
  // that the whole of it can be backed by huge pages.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(begin, kHugePage);
  if (aligned > begin) munmap(raw, aligned - begin);
  munmap(reinterpret_cast<void*>(aligned + length), begin + kHugePage - aligned);
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, length, MADV_HUGEPAGE);  // advice only: a refusal leaves ordinary pages
  return block;
}

void advise_huge_pages(void* block, size_t size) {
  const uintptr_t begin = round_up(reinterpret_cast<uintptr_t>(block), kHugePage);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) / kHugePage * kHugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void unmap_zeroed(void* block, size_t size) {
  if (block) munmap(block, round_up(size, kHugePage));
}

}  // namespace platform
