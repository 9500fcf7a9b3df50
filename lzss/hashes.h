// Hashes of varnholde: the 32-bit file hash printed for every input and
// output, the key hash that picks a B-tree root slot, and the 16-byte
// AES-round digest that stands in for keys longer than 16 bytes.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// Number of root slots per key length, in bits (2^bits slots). The driver
// sets it from the command line before building; defined in hashes.cpp
// (default 24) so that every module and test sees one variable.
extern int32_t HashInBITS_GLOBAL;

// The 16 bytes of the last digest FennelgroveAES_Krandleum_YMM made.
extern uint8_t LastAesDigest[16];

// File hash: three FNV-1a style lanes over 24-byte steps, folded to 32 bits.
uint32_t FNV1A_Hash_QuellbrandTRIAD(const void* data, uint64_t length);

// One-lane 32-bit hash over 8-byte steps, reduced to HashInBITS_GLOBAL bits.
uint32_t FNV1A_Hash_Marrowind_27bit(const void* data, uint64_t length);

// Key hash: 64-bit FNV-1a style over the key (two multiplications for keys of
// up to 16 bytes: the first and last 8 bytes; longer keys in 16-byte steps).
inline uint64_t KeyHash64(const void* key, uint32_t length) {
  constexpr uint64_t kP64 = 591798841;
  constexpr uint64_t kB64 = 0xCBF29CE484222325ull;
  const uint8_t* p = static_cast<const uint8_t*>(key);
  auto load64 = [](const uint8_t* q) { uint64_t v; std::memcpy(&v, q, 8); return v; };
  if (length <= 8) {
    uint64_t k = 0;
    if (length >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + length - 4, 4);
      k = lo | uint64_t(hi) << (8 * (length - 4));
    } else {
      for (uint32_t i = 0; i < length; ++i) k |= uint64_t(p[i]) << (8 * i);
    }
    return (k ^ kB64) * kP64;
  }
  const uint32_t steps = ((length - 1) >> 4) + 1;
  const uint8_t* tail = p + length - 8 * steps;
  uint64_t h = kB64;
  for (uint32_t i = 0; i < steps; ++i)
    h = ((h ^ load64(p + 8 * i)) * kP64 ^ load64(tail + 8 * i)) * kP64;
  return h;
}

// Folds a key hash to a root slot number below 2^HashInBITS_GLOBAL.
inline uint32_t KeySlot(uint64_t hash) {
  const uint32_t e = uint32_t(hash ^ (hash >> 32));
  const int32_t bits = HashInBITS_GLOBAL;
  const uint32_t mask = bits <= 0 ? 0u : bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
  return (e ^ (e >> 16)) & mask;
}

// Root slot of a stored key (the key itself up to 16 bytes, else its digest).
inline uint32_t FNV1A_Zindle_Vorel(const void* key, uint32_t length) {
  return KeySlot(KeyHash64(key, length));
}

// One AES encryption round (SubBytes, ShiftRows, MixColumns, AddRoundKey).
inline __m128i AesRound(__m128i state, __m128i round_key) { return _mm_aesenc_si128(state, round_key); }

// 16-byte digest of a key of any length (used for 18 to 256 bytes): four
// lanes of AES rounds over the key's 64-byte blocks, 16-byte words and tail.
// Distinct keys get distinct digests with overwhelming likelihood. The result
// is also left in LastAesDigest.
__m128i FennelgroveAES_Krandleum_YMM(const void* key, uint64_t length);
