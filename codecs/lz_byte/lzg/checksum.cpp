// LZG checksum: a = 1 + sum of the bytes, b = sum of the successive values
// of a, both modulo 2^16. Since 2^16 divides 2^32, 32-bit sums that wrap give
// the same low halves, so no reduction is needed along the way. That lets
// 16-byte groups be summed at once: over a group, b grows by 16 times a
// before it plus the bytes weighted 16, 15, ..., 1, and a by their sum.
#include <emmintrin.h>

#include "lzg.h"

lzg_uint32_t _LZG_CalcChecksum(const unsigned char* data, lzg_uint32_t size) {
  uint32_t a = 1, b = 0;
  const unsigned char* p = data;
  const unsigned char* const end = data + size;

  if (end - p >= 16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;       // byte sums so far (low 32 bits of two 64-bit lanes)
    __m128i sum_of_sums = zero;  // sums of `sum` taken before each group
    __m128i weighted = zero;  // weighted byte sums (four 32-bit lanes)
    const uint32_t groups = uint32_t(end - p) / 16;
    for (uint32_t g = 0; g < groups; ++g, p += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      sum_of_sums = _mm_add_epi32(sum_of_sums, sum);
      sum = _mm_add_epi64(sum, _mm_sad_epu8(x, zero));
      const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo);
      const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi);
      weighted = _mm_add_epi32(weighted, _mm_add_epi32(lo, hi));
    }
    alignas(16) uint32_t s[4], ss[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(ss), sum_of_sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    b += groups * 16 * a + 16 * (ss[0] + ss[2]) + w[0] + w[1] + w[2] + w[3];
    a += s[0] + s[2];
  }
  for (; p < end; ++p) {
    a += *p;
    b += a;
  }
  return (b & 0xFFFF) << 16 | (a & 0xFFFF);
}
