/*
 * Checks the AES-based digest, the key hash with its table slot, and the file hashes against slow
 * versions written out here from their definitions. The digest's reference is built on a plain AES
 * round, which is itself checked with a known vector, so a wrong round shows up separately from a
 * wrong digest. Lengths are chosen to pass through the block steps and tails of each function. The
 * slot and one-lane hashes depend on the global HashInBITS_GLOBAL, so tests that change it put the
 * old value back at the end.
 */
#include "lzss/hashes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;
using block = std::array<uint8_t, 16>;

// Needs 32 hex digits. The first pair becomes byte 0, so the text is in memory order and not in
// the order of a 128-bit number.
block from_hex(const char* hex) {
  block b{};
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return b;
}

block to_block(__m128i v) {
  block b;
  // A block is a byte array without 16-byte alignment, so both conversions use the unaligned
  // forms.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b.data()), v);
  return b;
}

__m128i to_m128(const block& b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data())); }

// ---------------------------------------------------------------------------
// A plain AES round, as the standard defines it, for checking the digest.

uint8_t xtime(uint8_t x) { return uint8_t(x << 1 ^ (x & 0x80 ? 0x1B : 0)); }

// Multiplies in the AES field by shift and add: for each set bit of b it adds the matching
// doubling of a, with XOR as addition. gf_mul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = xtime(a))
    if (b & 1) r ^= a;
  return r;
}

// Tries the nonzero bytes for the inverse, with 0 standing for the inverse of 0, then XORs the
// inverse rotated left by 0 to 4 bits into 0x63. For x = 1 the rotations give 0x1F and the result
// is 0x7C.
uint8_t sbox(uint8_t x) {
  uint8_t inv = 0;
  if (x)
    for (int c = 1; c < 256; ++c)
      if (gf_mul(x, uint8_t(c)) == 1) inv = uint8_t(c);
  uint8_t s = 0x63;
  for (int i = 0; i < 5; ++i) s ^= uint8_t(inv << i | inv >> (8 - i));
  return s;
}

block aes_round(const block& state, const block& key) {
  // Built once, on the first call, because the search for inverses is far too slow to repeat for
  // each byte.
  static const std::array<uint8_t, 256> sb = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = sbox(uint8_t(i));
    return t;
  }();
  // Column-major state: byte 4c + r is row r of column c.
  block s;
  // Substitutes bytes and shifts rows in one step: row r of column c comes from column c + r,
  // wrapping at 4.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) s[4 * c + r] = sb[state[4 * ((c + r) % 4) + r]];
  block out;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* a = &s[4 * c];
    // Mixes the column with the factors 2, 3, 1, 1, turned by one place per row. The round key
    // goes in last.
    for (int r = 0; r < 4; ++r)
      out[4 * c + r] = uint8_t(gf_mul(a[r], 2) ^ gf_mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4]) ^ key[4 * c + r];
  }
  return out;
}

block rev(const block& x) { return block{x[15], x[14], x[13], x[12], x[11], x[10], x[9], x[8], x[7], x[6], x[5], x[4], x[3], x[2], x[1], x[0]}; }
// Interleaves the low halves of x and y as x0 y0 x1 y1 and so on; hi does the same with the high
// halves.
block lo(const block& x, const block& y) {
  block r;
  for (int i = 0; i < 8; ++i) r[2 * i] = x[i], r[2 * i + 1] = y[i];
  return r;
}
block hi(const block& x, const block& y) {
  block r;
  for (int i = 0; i < 8; ++i) r[2 * i] = x[8 + i], r[2 * i + 1] = y[8 + i];
  return r;
}
// Interleaves the two halves of one block: bytes 0 to 15 come out as 0 8 1 9 2 10 and so on.
block zip(const block& x) {
  block r;
  for (int i = 0; i < 8; ++i) r[2 * i] = x[i], r[2 * i + 1] = x[8 + i];
  return r;
}

// The long-key digest step by step from its definition.
block reference_digest(const bytes& key) {
  auto R = aes_round;
  block s0 = from_hex("8dc595627521b8624201bb072e27626c");
  block s1 = from_hex("3505eecac8b42310b3bbb6476853b1c8");
  block s2 = from_hex("cc76e5c484c3982d3650c5aabc8d26dd");
  block s3{};
  size_t p = 0, n = key.size();
  auto word = [&](size_t at) {
    block w;
    std::copy(key.begin() + at, key.begin() + at + 16, w.begin());
    return w;
  };
  for (; n - p >= 64; p += 64) {
    const block a = word(p), b = word(p + 16), c = word(p + 32), d = word(p + 48);
    s0 = R(R(R(R(s0, a), b), c), d);
    s2 = R(R(R(R(s2, rev(d)), rev(c)), rev(b)), rev(a));
    s1 = R(R(R(R(s1, lo(a, c)), hi(a, c)), lo(b, d)), hi(b, d));
    s3 = R(R(R(R(s3, lo(rev(d), rev(b))), hi(rev(d), rev(b))), lo(rev(c), rev(a))), hi(rev(c), rev(a)));
    // s0 takes in the other states after each 64-byte step. They carry on unchanged, and s0 is
    // what the function returns when no tail is left.
    s0 = R(R(R(s0, s2), s1), s3);
  }
  for (; n - p >= 16; p += 16) {
    const block w = word(p);
    s0 = R(s0, w);
    s2 = R(s2, rev(w));
    s1 = R(s1, zip(w));
    // s0 takes in s2 before s3 is updated. Since these three merges touch s0 alone, s3 does not
    // depend on them.
    s0 = R(s0, s2);
    s3 = R(s3, zip(rev(w)));
    s0 = R(s0, s1);
    s0 = R(s0, s3);
  }
  if (n > p) {
    // The last 1 to 15 key bytes overwrite the front of a copy of s2. For an 18-byte key, bytes 0
    // and 1 come from the key and 2 to 15 from s2, so nothing beyond the key is read.
    block w = s2;
    std::copy(key.begin() + p, key.end(), w.begin());
    s0 = R(s0, w);
    s2 = R(s2, rev(w));
    block t = R(s0, s2);
    s1 = R(s1, zip(w));
    s3 = R(s3, zip(rev(w)));
    t = R(t, s1);
    return R(t, s3);
  }
  return s0;
}

TEST(VarnholdeHashes, AesRoundMatchesTheStandardsFirstRound) {
  const block state = from_hex("193de3bea0f4e22b9ac68d2ae9f84808");
  const block key = from_hex("a0fafe1788542cb123a339392a6c7605");
  const block expected = from_hex("a49c7ff2689f352b6b5bea43026a5049");
  EXPECT_EQ(to_block(AesRound(to_m128(state), to_m128(key))), expected);
  EXPECT_EQ(aes_round(state, key), expected);  // the plain round used below
}

TEST(VarnholdeHashes, DigestOfNothingIsThe128BitFnvOffsetBasis) {
  // 0x6c62272e07bb014262b821756295c58d, little-endian.
  EXPECT_EQ(to_block(FennelgroveAES_Krandleum_YMM("", 0)), from_hex("8dc595627521b8624201bb072e27626c"));
}

// Every length the B-trees use (18 to 256 bytes, with and without a tail
// step) and the lengths around each step size.
TEST(VarnholdeHashes, DigestFollowsItsDefinition) {
  const bytes data = fixtures::random_bytes(400, 11);
  // 63 runs three 16-byte steps and a 15-byte tail, 64 a single 64-byte step, and 65 that step and
  // a one-byte tail.
  for (size_t n : {1, 15, 16, 17, 18, 24, 28, 31, 32, 36, 48, 56, 63, 64, 65, 80, 95, 127, 128, 129, 200, 255, 256, 300}) {
    for (size_t start : {size_t(0), size_t(100)}) {
      const bytes key(data.begin() + start, data.begin() + start + n);
      SCOPED_TRACE("length " + std::to_string(n));
      const block d = to_block(FennelgroveAES_Krandleum_YMM(key.data(), n));
      EXPECT_EQ(d, reference_digest(key));
      // Each call also leaves its digest in the global LastAesDigest, which is compared before the
      // next call overwrites it.
      EXPECT_EQ(0, std::memcmp(LastAesDigest, d.data(), 16));
    }
  }
}

// A key that sits at the very start of its block: the short-key tail is
// read without touching the bytes before it.
TEST(VarnholdeHashes, DigestReadsOnlyTheKey) {
  // The heap block has exactly n bytes, so a wide load that strays outside can be seen by
  // AddressSanitizer. Lengths up to 39 put tails after zero, one and two 16-byte steps.
  for (size_t n = 1; n < 40; ++n) {
    std::unique_ptr<uint8_t[]> key(new uint8_t[n]);
    for (size_t i = 0; i < n; ++i) key[i] = uint8_t(7 * i + 1);
    const bytes copy(key.get(), key.get() + n);
    EXPECT_EQ(to_block(FennelgroveAES_Krandleum_YMM(key.get(), n)), reference_digest(copy)) << n;
  }
}

TEST(VarnholdeHashes, DistinctLongKeysGetDistinctDigests) {
  bytes key = fixtures::text(256);
  const block a = to_block(FennelgroveAES_Krandleum_YMM(key.data(), 256));
  // Byte 0 and 17 fall into the first 64-byte step, 100 into the second and 255 into the last.
  for (size_t i : {0, 17, 100, 255}) {
    bytes k = key;
    k[i] ^= 1;
    EXPECT_NE(to_block(FennelgroveAES_Krandleum_YMM(k.data(), 256)), a) << i;
  }
}

// ---------------------------------------------------------------------------
// Key hash and slot

constexpr uint64_t kP64 = 591798841, kB64 = 0xCBF29CE484222325ull;

// Reads n bytes, at most 8, low byte first; n = 0 gives 0.
uint64_t le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

uint64_t reference_key_hash(const bytes& key) {
  const size_t n = key.size();
  if (n <= 8) return (le(key.data(), n) ^ kB64) * kP64;
  // m words are read from the front and m from the last 8 * m bytes. The two ranges cover the key
  // and overlap unless n is a multiple of 16. For n = 17, m is 2 and they are bytes 0..15 and
  // 1..16.
  const size_t m = ((n - 1) >> 4) + 1;
  uint64_t h = kB64;
  for (size_t i = 0; i < m; ++i) h = ((h ^ le(&key[8 * i], 8)) * kP64 ^ le(&key[n - 8 * m + 8 * i], 8)) * kP64;
  return h;
}

TEST(VarnholdeHashes, KeyHashStartsFromThe64BitFnvOffsetBasis) {
  EXPECT_EQ(KeyHash64("", 0), kB64 * kP64);
  const uint8_t key[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A 9-byte key hashes its bytes 0..7 and 1..8.
  EXPECT_EQ(KeyHash64(key, 9), ((kB64 ^ 0x0807060504030201ull) * kP64 ^ 0x0908070605040302ull) * kP64);
}

TEST(VarnholdeHashes, KeyHashFollowsItsDefinition) {
  const bytes data = fixtures::random_bytes(300, 12);
  for (size_t n = 0; n <= 64; ++n) {
    const bytes key(data.begin() + 3, data.begin() + 3 + n);
    EXPECT_EQ(KeyHash64(key.data(), uint32_t(n)), reference_key_hash(key)) << n;
  }
}

TEST(VarnholdeHashes, SlotKeepsHashInBitsBits) {
  const int32_t saved = HashInBITS_GLOBAL;
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const uint64_t h = KeyHash64(key, 16);
  const uint32_t e = uint32_t(h ^ (h >> 32));
  // Folds the high bits into the low ones before masking, so that a small slot number still
  // depends on the whole hash.
  const uint32_t folded = e ^ (e >> 16);
  for (int32_t bits : {0, 1, 16, 24, 31, 32}) {
    HashInBITS_GLOBAL = bits;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is written out. With 0 bits the
    // mask is 0 and every key lands in slot 0.
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    EXPECT_EQ(FNV1A_Zindle_Vorel(key, 16), folded & mask) << bits;
  }
  HashInBITS_GLOBAL = saved;
}

// ---------------------------------------------------------------------------
// File hash

constexpr uint32_t kP32 = 709607, kB32 = 0x811C9DC5u;
uint32_t rotl5(uint32_t x) { return x << 5 | x >> 27; }
uint32_t finish(uint32_t h1, uint32_t h2) {
  const uint32_t h = (h1 ^ rotl5(h2)) * kP32;
  return h ^ (h >> 16);
}

uint32_t reference_file_hash(const bytes& d) {
  uint32_t h1 = kB32, h2 = kB32, h3 = kB32;
  size_t p = 0, n = d.size();
  auto w32 = [&](size_t at) { return uint32_t(le(&d[at], 4)); };
  auto w16 = [&](size_t at) { return uint32_t(le(&d[at], 2)); };
  for (; n - p >= 24; p += 24) {
    h1 = (h1 ^ rotl5(w32(p)) ^ w32(p + 4)) * kP32;
    h2 = (h2 ^ rotl5(w32(p + 8)) ^ w32(p + 12)) * kP32;
    h3 = (h3 ^ rotl5(w32(p + 16)) ^ w32(p + 20)) * kP32;
  }
  // The third lane runs in 24-byte steps alone, so it is folded in just when one has run. Shorter
  // inputs skip this.
  if (p) h1 = (h1 ^ rotl5(h3)) * kP32;
  // r is below 24, so its bits name the tail steps: 23 is 16 + 4 + 2 + 1. They run from the
  // largest down, each moving p on.
  const size_t r = n - p;
  if (r & 16) {
    h1 = (h1 ^ w32(p + 4) ^ rotl5(w32(p))) * kP32;
    h2 = (h2 ^ w32(p + 12) ^ rotl5(w32(p + 8))) * kP32;
    p += 16;
  }
  if (r & 8) {
    h1 = (h1 ^ w32(p)) * kP32;
    h2 = (h2 ^ w32(p + 4)) * kP32;
    p += 8;
  }
  if (r & 4) {
    // The four bytes are split into two 16-bit halves, one per lane, unlike the 8-byte step with
    // its full words.
    h1 = (h1 ^ w16(p)) * kP32;
    h2 = (h2 ^ w16(p + 2)) * kP32;
    p += 4;
  }
  if (r & 2) {
    h1 = (h1 ^ w16(p)) * kP32;
    p += 2;
  }
  if (r & 1) h1 = (h1 ^ uint32_t(int32_t(int8_t(d[p])))) * kP32;
  return finish(h1, h2);
}

TEST(VarnholdeHashes, FileHashEdgeCases) {
  EXPECT_EQ(FNV1A_Hash_QuellbrandTRIAD("", 0), finish(kB32, kB32));
  // A trailing byte of 0x80 or more is sign-extended into the first lane.
  const uint8_t ff = 0xFF, seven = 0x7F;
  EXPECT_EQ(FNV1A_Hash_QuellbrandTRIAD(&ff, 1), finish((kB32 ^ 0xFFFFFFFFu) * kP32, kB32));
  EXPECT_EQ(FNV1A_Hash_QuellbrandTRIAD(&seven, 1), finish((kB32 ^ 0x7Fu) * kP32, kB32));
  // 24 bytes: one block step and the lane fold, no tail step.
  bytes d(24);
  for (int i = 0; i < 24; ++i) d[i] = uint8_t(i * 11 + 1);
  auto w = [&](int i) { return uint32_t(le(&d[4 * i], 4)); };
  const uint32_t h1 = (kB32 ^ rotl5(w(0)) ^ w(1)) * kP32, h2 = (kB32 ^ rotl5(w(2)) ^ w(3)) * kP32,
                 h3 = (kB32 ^ rotl5(w(4)) ^ w(5)) * kP32;
  EXPECT_EQ(FNV1A_Hash_QuellbrandTRIAD(d.data(), 24), finish((h1 ^ rotl5(h3)) * kP32, h2));
}

TEST(VarnholdeHashes, FileHashFollowsItsDefinitionAtEverySize) {
  const bytes data = fixtures::random_bytes(200, 13);
  // Up to 200 bytes, each remainder from 0 to 23 occurs, after zero to eight block steps.
  for (size_t n = 0; n <= 200; ++n) {
    const bytes d(data.begin(), data.begin() + n);
    EXPECT_EQ(FNV1A_Hash_QuellbrandTRIAD(d.data(), n), reference_file_hash(d)) << n;
  }
}

TEST(VarnholdeHashes, OneLaneHashKeepsHashInBitsBits) {
  const int32_t saved = HashInBITS_GLOBAL;
  const uint8_t d[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF0};
  // 15 bytes split into 8 + 4 + 2 + 1, one line for each step, with words read low byte first. The
  // last byte, 0xF0, enters sign-extended as 0xFFFFFFF0.
  uint32_t h = (kB32 ^ rotl5(0x04030201u) ^ 0x08070605u) * kP32;
  h = (h ^ 0x0C0B0A09u) * kP32;
  h = (h ^ 0x0E0Du) * kP32;
  h = (h ^ 0xFFFFFFF0u) * kP32;
  h ^= h >> 16;
  // At 32 bits the hash is kept whole, which checks the mixing before the 27-bit case checks the
  // mask.
  HashInBITS_GLOBAL = 32;
  EXPECT_EQ(FNV1A_Hash_Marrowind_27bit(d, 15), h);
  HashInBITS_GLOBAL = 27;
  EXPECT_EQ(FNV1A_Hash_Marrowind_27bit(d, 15), h & 0x7FFFFFFu);
  HashInBITS_GLOBAL = saved;
}

}  // namespace
