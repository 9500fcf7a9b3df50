// Match lengths for both compressors: byte comparisons 16 at a time (SSE2).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "common/mem.h"

namespace lzsse {

// Length of the common prefix of a and b, at most `limit`, 16 bytes at a time.
// Reads up to 15 bytes past a + limit and b + limit.
inline int32_t common_prefix16(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  while (n < limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ) return std::min(limit, n + int32_t(mem::ctz32(differ)));
    n += 16;
  }
  return limit;
}

}  // namespace lzsse
