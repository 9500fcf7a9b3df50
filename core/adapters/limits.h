// Lengths handed to libraries whose interfaces count in 32-bit types.
#pragma once

#include <cstdint>
#include <limits>

namespace adapters {

// True when n can be passed as a T without losing bits.
template <class T>
constexpr bool fits(uint64_t n) {
  return n <= uint64_t(std::numeric_limits<T>::max());
}

// An output capacity as a T: capacities beyond T's range are lowered to its
// largest value, which only ever gives the library less room than it has.
template <class T>
constexpr T capacity_as(uint64_t n) {
  return fits<T>(n) ? T(n) : std::numeric_limits<T>::max();
}

}  // namespace adapters
