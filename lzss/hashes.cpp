/*
 * Turns byte strings into 32-bit hashes by xor and multiply, and into a 16-byte digest by AES
 * rounds. Each function consumes its widest blocks first and then ever smaller remainders, so the
 * tail code relies on the loops before it having reduced the length. The one-lane hash takes its
 * result width from HashInBITS_GLOBAL at the time of the call, so values made under different
 * settings are not comparable. The digest function also overwrites LastAesDigest on each call.
 */
#include "lzss/hashes.h"

#include "codecs/common/common/mem.h"

int32_t HashInBITS_GLOBAL = 24;
// The alignment is required by the aligned 16-byte store that ends the digest function.
alignas(16) uint8_t LastAesDigest[16];

namespace {

// The multiplier is odd, so multiplying modulo 2^32 is reversible and a step loses nothing of the
// lane's state.
constexpr uint32_t kP32 = 709607;
constexpr uint32_t kB32 = 0x811C9DC5u;

// Rotating one word of a pair keeps equal words from cancelling: 1 and 1 combine to 32 ^ 1 = 33
// instead of 0.
inline uint32_t rotl5(uint32_t x) { return x << 5 | x >> 27; }

}  // namespace

uint32_t FNV1A_Hash_QuellbrandTRIAD(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h1 = kB32, h2 = kB32, h3 = kB32;
  if (length >= 24) {
    do {
      h1 = (h1 ^ rotl5(mem::load_le32(p)) ^ mem::load_le32(p + 4)) * kP32;
      h2 = (h2 ^ rotl5(mem::load_le32(p + 8)) ^ mem::load_le32(p + 12)) * kP32;
      h3 = (h3 ^ rotl5(mem::load_le32(p + 16)) ^ mem::load_le32(p + 20)) * kP32;
      p += 24;
      length -= 24;
    } while (length >= 24);
    // The third lane is folded in only if the loop ran; for shorter inputs it has absorbed no
    // data.
    h1 = (h1 ^ rotl5(h3)) * kP32;
  }
  // Fewer than 24 bytes remain, so the set bits of length name the pieces still to read: 47 bytes
  // leave 23, taken as 16 + 4 + 2 + 1.
  if (length & 16) {
    h1 = (h1 ^ mem::load_le32(p + 4) ^ rotl5(mem::load_le32(p))) * kP32;
    h2 = (h2 ^ mem::load_le32(p + 12) ^ rotl5(mem::load_le32(p + 8))) * kP32;
    p += 16;
  }
  if (length & 8) {
    h1 = (h1 ^ mem::load_le32(p)) * kP32;
    h2 = (h2 ^ mem::load_le32(p + 4)) * kP32;
    p += 8;
  }
  if (length & 4) {
    // Unlike the one-lane hash, this splits four bytes into 16-bit halves, one for each lane.
    h1 = (h1 ^ mem::load_le16(p)) * kP32;
    h2 = (h2 ^ mem::load_le16(p + 2)) * kP32;
    p += 4;
  }
  if (length & 2) {
    h1 = (h1 ^ mem::load_le16(p)) * kP32;
    p += 2;
  }
  // The last byte is sign-extended, so 0x80 enters as 0xFFFFFF80; an unsigned load would change
  // the hash for bytes from 0x80 up.
  if (length & 1) h1 = (h1 ^ uint32_t(int32_t(int8_t(*p)))) * kP32;
  const uint32_t h = (h1 ^ rotl5(h2)) * kP32;
  // Multiplication carries only upwards, so the high half is folded down to let it influence the
  // low bits.
  return h ^ (h >> 16);
}

uint32_t FNV1A_Hash_Marrowind_27bit(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h = kB32;
  for (; length >= 8; length -= 8, p += 8)
    h = (h ^ rotl5(mem::load_le32(p)) ^ mem::load_le32(p + 4)) * kP32;
  if (length & 4) {
    h = (h ^ mem::load_le32(p)) * kP32;
    p += 4;
  }
  if (length & 2) {
    h = (h ^ mem::load_le16(p)) * kP32;
    p += 2;
  }
  if (length & 1) h = (h ^ uint32_t(int32_t(int8_t(*p)))) * kP32;
  // Folding must come before the mask, which would otherwise drop the high bits unused.
  h ^= h >> 16;
  const int32_t bits = HashInBITS_GLOBAL;
  // The outer cases avoid shifts by a negative count or by 32 and more, which are undefined; 24
  // bits give the mask 0xFFFFFF.
  return bits <= 0 ? 0u : bits >= 32 ? h : h & ((1u << bits) - 1u);
}

// ---------------------------------------------------------------------------
// Long-key digest

namespace {

inline __m128i rev(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}
// x0 x8 x1 x9 ... x7 x15
inline __m128i zip(__m128i x) { return _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8)); }
// The data word serves as the round key, which is XORed in last, so it takes a further round to
// spread its bits across the lane.
inline __m128i R(__m128i s, __m128i k) { return _mm_aesenc_si128(s, k); }

// Shuffle controls for the tail word: entry 16 - r picks the last r bytes of
// a 16-byte load ending at the key's end into bytes 0..r-1, zeros elsewhere
// (bit 7 set marks the bytes that come from the S2 lane instead).
alignas(16) constexpr int8_t kTailPick[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                              11,   12,   13,   14,   15,   -128, -128, -128, -128, -128, -128,
                                              -128, -128, -128, -128, -128, -128, -128, -128, -128, -128};

}  // namespace

// The lanes absorb the same bytes in different orders: s0 forwards, s2 reversed, s1 interleaved
// and s3 interleaved from the reversed bytes. Only s0 is returned, so the others must be folded
// into it after every block, word and tail. An empty key runs none of these steps and yields the
// starting value of s0.
__m128i FennelgroveAES_Krandleum_YMM(const void* key, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(key);
  const uint8_t* const start = p;
  __m128i s0 = _mm_setr_epi8(char(0x8d), char(0xc5), char(0x95), 0x62, 0x75, 0x21, char(0xb8), 0x62, 0x42, 0x01,
                             char(0xbb), 0x07, 0x2e, 0x27, 0x62, 0x6c);
  __m128i s1 = _mm_setr_epi8(0x35, 0x05, char(0xee), char(0xca), char(0xc8), char(0xb4), 0x23, 0x10, char(0xb3),
                             char(0xbb), char(0xb6), 0x47, 0x68, 0x53, char(0xb1), char(0xc8));
  __m128i s2 = _mm_setr_epi8(char(0xcc), 0x76, char(0xe5), char(0xc4), char(0x84), char(0xc3), char(0x98), 0x2d,
                             0x36, 0x50, char(0xc5), char(0xaa), char(0xbc), char(0x8d), 0x26, char(0xdd));
  __m128i s3 = _mm_setzero_si128();

  for (; length >= 64; length -= 64, p += 64) {
    const __m256i ab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i cd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m128i a = _mm256_castsi256_si128(ab), b = _mm256_extracti128_si256(ab, 1);
    const __m128i c = _mm256_castsi256_si128(cd), d = _mm256_extracti128_si256(cd, 1);
    const __m128i ra = rev(a), rb = rev(b), rc = rev(c), rd = rev(d);
    s0 = R(R(R(R(s0, a), b), c), d);
    s2 = R(R(R(R(s2, rd), rc), rb), ra);
    // Within a 64-byte block the interleaving pairs bytes 32 apart, such as 0 with 32; the 16-byte
    // steps below pair bytes 8 apart.
    s1 = R(R(R(R(s1, _mm_unpacklo_epi8(a, c)), _mm_unpackhi_epi8(a, c)), _mm_unpacklo_epi8(b, d)),
           _mm_unpackhi_epi8(b, d));
    s3 = R(R(R(R(s3, _mm_unpacklo_epi8(rd, rb)), _mm_unpackhi_epi8(rd, rb)), _mm_unpacklo_epi8(rc, ra)),
           _mm_unpackhi_epi8(rc, ra));
    s0 = R(R(R(s0, s2), s1), s3);
  }
  for (; length >= 16; length -= 16, p += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i rw = rev(w);
    s0 = R(s0, w);
    s2 = R(s2, rw);
    s1 = R(s1, zip(w));
    s0 = R(s0, s2);
    s3 = R(s3, zip(rw));
    s0 = R(s0, s1);
    s0 = R(s0, s3);
  }
  if (length) {
    // The r remaining bytes, then bytes r..15 of the S2 lane.
    const unsigned r = unsigned(length);
    __m128i w;
    // Loading 16 bytes that end at the key's end stays inside the key only if it has at least 16
    // bytes. For a 21-byte key, r is 5 and p - start is 16, so bytes 5 to 20 are loaded and the
    // shuffle moves 16 to 20 to the front.
    if (p - start >= 16 - int(r)) {
      const __m128i pick = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailPick + 16 - r));
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r - 16));
      const __m128i from_s2 = _mm_cmplt_epi8(pick, _mm_setzero_si128());
      // The shuffle writes zero wherever the control is negative, so the OR fills exactly those
      // places from s2.
      w = _mm_or_si128(_mm_shuffle_epi8(last, pick), _mm_and_si128(s2, from_s2));
    } else {
      // Keys below 16 bytes are assembled in a buffer, giving the same layout as the other branch
      // without reading before the key.
      alignas(16) uint8_t buf[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), s2);
      std::memcpy(buf, p, r);
      w = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
    }
    const __m128i rw = rev(w);
    s0 = R(s0, w);
    s2 = R(s2, rw);
    // Here t takes the part of s0, with the same folding order as in the 16-byte loop: s2, s1, s3.
    __m128i t = R(s0, s2);
    s1 = R(s1, zip(w));
    s3 = R(s3, zip(rw));
    t = R(t, s1);
    s0 = R(t, s3);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(LastAesDigest), s0);
  return s0;
}
