// The codec's growable array: 32-bit counts, storage from the codec's
// allocator. Plain data grows by resizing the block in place (or moving it);
// other element types are moved one by one into a new block by a mover.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "lzham_mem.h"

namespace lzham {

// Largest element count of a vector.
constexpr uint64_t cMaxVectorSize = 0xFFFFFFFFu;

struct elemental_vector {
  // Copies `count` elements from `src` into the uninitialised `dst`, one by
  // one in index order.
  typedef void (*object_mover)(void* dst, void* src, uint32_t count);

  void* m_p = nullptr;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;

  // Makes room for at least `min_new_capacity` elements (rounded up to a
  // power of two with `grow_hint`). A count above cMaxVectorSize fails
  // before anything is allocated. On allocation failure: false with
  // `may_fail`, otherwise a failure report that ends the process.
  bool increase_capacity(uint64_t min_new_capacity, bool grow_hint, uint32_t element_size, object_mover mover,
                         bool may_fail);
};

// Whether a type grows through a mover rather than a block resize.
template <typename T>
struct vector_uses_mover : std::integral_constant<bool, !std::is_trivially_copyable<T>::value> {};

template <typename T>
class vector : private elemental_vector {
 public:
  typedef T value_type;
  typedef T* iterator;
  typedef const T* const_iterator;

  vector() = default;
  explicit vector(uint32_t initial_size) { resize(initial_size); }
  vector(const vector& other) { assign_or_fail(other); }
  vector& operator=(const vector& other) {
    if (this != &other) assign_or_fail(other);
    return *this;
  }
  vector(vector&& other) noexcept { swap(other); }
  vector& operator=(vector&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~vector() { clear(); }

  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  uint64_t size_in_bytes() const { return uint64_t(m_size) * sizeof(T); }

  T* get_ptr() { return static_cast<T*>(m_p); }
  const T* get_ptr() const { return static_cast<const T*>(m_p); }
  T* data() { return get_ptr(); }
  const T* data() const { return get_ptr(); }
  T* begin() { return get_ptr(); }
  T* end() { return get_ptr() + m_size; }
  const T* begin() const { return get_ptr(); }
  const T* end() const { return get_ptr() + m_size; }
  T& operator[](uint32_t i) { return get_ptr()[i]; }
  const T& operator[](uint32_t i) const { return get_ptr()[i]; }
  T& front() { return get_ptr()[0]; }
  T& back() { return get_ptr()[m_size - 1]; }
  const T& back() const { return get_ptr()[m_size - 1]; }

  // Frees the storage.
  void clear() {
    if (m_p) {
      destroy(0, m_size);
      lzham_free(m_p);
      m_p = nullptr;
      m_size = m_capacity = 0;
    }
  }
  // Empties the vector but keeps its storage.
  void clear_no_destruction() {
    destroy(0, m_size);
    m_size = 0;
  }

  bool try_reserve(uint64_t n) { return n <= m_capacity || grow(n, false, true); }
  bool reserve(uint64_t n) { return try_reserve(n); }

  // New elements are value-initialised (zero for plain data).
  bool try_resize(uint64_t n, bool grow_hint = false) {
    if (n > m_size) {
      if (n > m_capacity && !grow(n, grow_hint, true)) return false;
      construct(m_size, uint32_t(n));
    } else {
      destroy(uint32_t(n), m_size);
    }
    m_size = uint32_t(n);
    return true;
  }
  bool resize(uint64_t n, bool grow_hint = false) { return try_resize(n, grow_hint); }

  bool try_push_back(const T& v) {
    if (m_size >= m_capacity && !grow(uint64_t(m_size) + 1, true, true)) return false;
    new (get_ptr() + m_size) T(v);
    ++m_size;
    return true;
  }
  bool push_back(const T& v) { return try_push_back(v); }
  void pop_back() {
    --m_size;
    get_ptr()[m_size].~T();
  }

  // Inserts `count` elements from `src` before `pos`; false (unchanged) when
  // the vector cannot grow.
  bool try_insert(uint32_t pos, const T* src, uint64_t count) {
    if (!count) return true;
    const uint64_t new_size = uint64_t(m_size) + count;
    if (new_size > m_capacity && !grow(new_size, true, true)) return false;
    const uint32_t old_size = m_size;
    construct(old_size, uint32_t(new_size));
    m_size = uint32_t(new_size);
    T* p = get_ptr();
    for (uint32_t i = old_size; i-- > pos;) p[i + count] = p[i];
    for (uint64_t i = 0; i < count; ++i) p[pos + i] = src[i];
    return true;
  }
  bool insert(uint32_t pos, const T* src, uint64_t count) { return try_insert(pos, src, count); }
  bool append(const T* src, uint64_t count) { return try_insert(m_size, src, count); }
  bool append(const vector& other) { return append(other.get_ptr(), other.size()); }

  void erase(uint32_t start, uint32_t count) {
    T* p = get_ptr();
    for (uint32_t i = start + count; i < m_size; ++i) p[i - count] = p[i];
    destroy(m_size - count, m_size);
    m_size -= count;
  }

  void set_all(const T& v) {
    for (uint32_t i = 0; i < m_size; ++i) get_ptr()[i] = v;
  }

  void swap(vector& other) {
    std::swap(m_p, other.m_p);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
  }

  // Element-by-element copy; false (this vector emptied) when it cannot grow.
  bool try_assign(const vector& other) { return copy_from(other, true); }

  static void object_mover(void* dst_void, void* src_void, uint32_t count) {
    T* dst = static_cast<T*>(dst_void);
    T* src = static_cast<T*>(src_void);
    for (uint32_t i = 0; i < count; ++i) {
      new (dst + i) T(src[i]);
      src[i].~T();
    }
  }

 private:
  bool grow(uint64_t n, bool grow_hint, bool may_fail) {
    return increase_capacity(n, grow_hint, sizeof(T), vector_uses_mover<T>::value ? object_mover : nullptr,
                             may_fail);
  }
  void construct(uint32_t from, uint32_t to) {
    if (std::is_trivially_default_constructible<T>::value && std::is_trivially_copyable<T>::value)
      std::memset(static_cast<void*>(get_ptr() + from), 0, size_t(to - from) * sizeof(T));
    else
      for (uint32_t i = from; i < to; ++i) new (get_ptr() + i) T();
  }
  void destroy(uint32_t from, uint32_t to) {
    if (!std::is_trivially_destructible<T>::value)
      for (uint32_t i = from; i < to; ++i) get_ptr()[i].~T();
  }
  // Growth of a copy (the copy constructor and operator=) may not fail: a
  // failure report ends the process.
  void assign_or_fail(const vector& other) { copy_from(other, false); }
  bool copy_from(const vector& other, bool may_fail) {
    clear_no_destruction();
    if (other.m_size > m_capacity && !grow(other.m_size, false, may_fail)) return false;
    for (uint32_t i = 0; i < other.m_size; ++i) new (get_ptr() + i) T(other.get_ptr()[i]);
    m_size = other.m_size;
    return true;
  }
};

}  // namespace lzham
