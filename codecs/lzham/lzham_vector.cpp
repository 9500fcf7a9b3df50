/*
 * Grows the untyped storage behind the vector template: it picks a capacity, obtains a block, then
 * updates m_p and m_capacity, leaving m_size to the caller. Both fields change only after the
 * block is obtained.
 */
#include "lzham_vector.h"

#include "lzham_assert.h"

namespace lzham {

bool elemental_vector::increase_capacity(uint64_t min_new_capacity, bool grow_hint, uint32_t element_size,
                                         object_mover mover, bool may_fail) {
  if (m_capacity >= min_new_capacity) return true;

  uint64_t new_capacity = min_new_capacity;
  if (grow_hint && (new_capacity & (new_capacity - 1)) != 0) {
    // Next power of two: for 5, the 61 leading zeros give 1 << 3 = 8. Exact powers skip this step,
    // as it would double them.
    new_capacity = uint64_t(1) << (64 - __builtin_clzll(new_capacity));
    // Rounding a count above 2^31 gives 2^32, one past the limit, so a request that itself fits is
    // clamped instead of refused.
    if (new_capacity > cMaxVectorSize && min_new_capacity <= cMaxVectorSize) new_capacity = cMaxVectorSize;
  }
  const uint64_t byte_size = new_capacity * element_size;

  // Counts are 32-bit: a larger vector would lose its size.
  bool too_big = new_capacity > cMaxVectorSize;

  void* new_p = nullptr;
  size_t actual_size = 0;
  if (!too_big) {
    if (mover) {
      new_p = lzham_malloc(size_t(byte_size), &actual_size);
      if (new_p) {
        mover(new_p, m_p, m_size);
        lzham_free(m_p);
      }
    } else {
      new_p = lzham_realloc(m_p, size_t(byte_size), &actual_size, true);
    }
  }
  if (!new_p) {
    if (may_fail) return false;
    char buf[256];
    sprintf_s(buf, sizeof(buf),
              mover ? "vector: lzham_malloc() failed allocating %llu bytes"
                    : "vector: lzham_realloc() failed allocating %llu bytes",
              static_cast<unsigned long long>(byte_size));
    lzham_fail(buf, "lzham/lzham_vector", mover ? 56 : 42);
    return false;
  }

  m_p = new_p;
  uint64_t capacity = new_capacity;
  if (actual_size > byte_size) {
    capacity = actual_size / element_size;
    if (capacity > cMaxVectorSize) capacity = cMaxVectorSize;
  }
  m_capacity = uint32_t(capacity);
  return true;
}

}  // namespace lzham
