/*
 * Computes table-driven CRCs and the SHA-3 and SHAKE hashes of a whole memory block per call; no
 * running state is kept between calls. Each CRC polynomial gets a 256-entry table, filled on first
 * use and then stepped through one byte at a time. The fixed-length hashes and the SHAKE functions
 * are thin wrappers that hand a rate and a padding byte to one sponge, which alternates between
 * mixing rate-sized blocks into a 200-byte state and permuting that state with keccakf1600.
 */
#include "lzss/checksums.h"

#include <array>
#include <cstring>

#include "codecs/common/common/mem.h"

// Bits leave at the low end, so the polynomial must be given bit-reversed. Entry 128 shows it:
// seven plain shifts bring it to 1, and the eighth step leaves exactly the polynomial.
void crc32_build_table(uint32_t table[256], uint32_t reflected_polynomial) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c >> 1 ^ (c & 1 ? reflected_polynomial : 0);
    table[i] = c;
  }
}

void crc64_build_table(uint64_t table[256], uint64_t polynomial) {
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = c >> 1 ^ (c & 1 ? polynomial : 0);
    table[i] = c;
  }
}

namespace {

template <uint32_t kPolynomial>
uint32_t crc32_reflected(const void* data, uint64_t length) {
  // Each polynomial instantiates its own function and so its own table; the language makes this
  // first-call initialisation thread-safe.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t;
    crc32_build_table(t.data(), kPolynomial);
    return t;
  }();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) c = c >> 8 ^ table[(c ^ p[i]) & 0xFF];
  // The final inversion makes the CRC of an empty input 0.
  return ~c;
}

}  // namespace

uint64_t crc64(const void* data, uint64_t length) {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t;
    crc64_build_table(t.data(), 0x42F0E1EBA9EA3693ull);
    return t;
  }();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t c = ~uint64_t(0);
  for (uint64_t i = 0; i < length; ++i) c = c >> 8 ^ table[(c ^ p[i]) & 0xFF];
  // The register is returned without a final inversion, unlike the 32-bit CRCs, so an empty input
  // yields all ones.
  return c;
}

uint32_t crc32c(const void* data, uint64_t length) { return crc32_reflected<0x82F63B78u>(data, length); }
uint32_t crc32_koopman(const void* data, uint64_t length) { return crc32_reflected<0xEB31D82Eu>(data, length); }
uint32_t crc32_koopman2(const void* data, uint64_t length) { return crc32_reflected<0x992C1A4Cu>(data, length); }

// ---------------------------------------------------------------------------
// Keccak

namespace {

// Round constants from the standard's degree-8 LFSR, and the lane rotations
// from its (x, y) -> (y, 2x + 3y) walk, both computed at compile time.
constexpr std::array<uint64_t, 24> make_round_constants() {
  std::array<uint64_t, 24> rc{};
  uint8_t r = 1;
  for (int round = 0; round < 24; ++round) {
    for (int j = 0; j < 7; ++j) {
      // Only bits 0, 1, 3, 7, 15, 31 and 63 of a constant can be set. The register r runs on
      // across rounds: round 0 sets just bit 0 and gives 1.
      if (r & 1) rc[round] |= uint64_t(1) << ((1 << j) - 1);
      r = uint8_t(r << 1 ^ (r & 0x80 ? 0x71 : 0));
    }
  }
  return rc;
}
constexpr std::array<uint64_t, 24> kRoundConstants = make_round_constants();

constexpr std::array<unsigned, 25> make_rotations() {
  std::array<unsigned, 25> rot{};
  unsigned x = 1, y = 0;
  for (unsigned t = 0; t < 24; ++t) {
    // Rotations are triangular numbers mod 64: lane (1, 0) gets 1, then (0, 2) gets 3. The walk
    // never reaches lane (0, 0), which keeps 0.
    rot[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    const unsigned nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return rot;
}
constexpr std::array<unsigned, 25> kRotations = make_rotations();

// The test for 0 is needed for lane (0, 0): shifting a 64-bit value by 64 is undefined.
inline uint64_t rotl64(uint64_t v, unsigned n) { return n ? v << n | v >> (64 - n) : v; }

// Absorbs the message with the domain bits `pad` and squeezes out_length bytes.
void sponge(unsigned rate, uint8_t pad, const void* data, uint64_t length, uint8_t* out, uint64_t out_length) {
  uint64_t st[25] = {};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  auto absorb = [&](const uint8_t* block) {
    // Only the first rate / 8 lanes take message bytes, so rate must be a multiple of 8.
    // Little-endian loads keep the digest the same on every host.
    for (unsigned i = 0; i < rate / 8; ++i) st[i] ^= mem::load_le64(block + 8 * i);
    keccakf1600(st);
  };
  for (; length >= rate; length -= rate, p += rate) absorb(p);
  // A padded block always follows, even when the message is empty or an exact multiple of rate.
  // Here length < rate, so the pad byte fits.
  uint8_t last[200] = {};
  if (length) std::memcpy(last, p, length);
  last[length] ^= pad;
  // XOR rather than assignment, because both marks share one byte when length is rate - 1: 0x06
  // becomes 0x86.
  last[rate - 1] ^= 0x80;
  absorb(last);
  for (;;) {
    uint8_t block[200];
    for (unsigned i = 0; i < rate / 8; ++i) mem::store_le64(block + 8 * i, st[i]);
    const uint64_t n = out_length < rate ? out_length : rate;
    std::memcpy(out, block, n);
    out += n;
    out_length -= n;
    if (!out_length) return;
    // Permutes only when more output is due: 200 bytes at rate 168 come out as 168, then 32.
    keccakf1600(st);
  }
}

constexpr uint8_t kSha3Pad = 0x06, kShakePad = 0x1F;

}  // namespace

void keccakf1600(uint64_t a[25]) {
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5], b[25];
    // All column parities are taken before any lane changes, as each column is mixed with the
    // parities of two others.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const uint64_t d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // Rho and pi: lane (x, y) moves to (y, 2x + 3y).
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl64(a[x + 5 * y], kRotations[x + 5 * y]);
    // Reads only from b, so lanes already written to a cannot disturb the rest of their row.
    for (int y = 0; y < 25; y += 5)
      for (int x = 0; x < 5; ++x) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    a[0] ^= kRoundConstants[round];
  }
}

// For each fixed digest the rate is 200 minus twice the digest length, here 200 - 56 = 144, so one
// squeezed block always suffices.
void sha3_224(const void* data, uint64_t length, uint8_t digest[28]) { sponge(144, kSha3Pad, data, length, digest, 28); }
void sha3_256(const void* data, uint64_t length, uint8_t digest[32]) { sponge(136, kSha3Pad, data, length, digest, 32); }
void sha3_384(const void* data, uint64_t length, uint8_t digest[48]) { sponge(104, kSha3Pad, data, length, digest, 48); }
void sha3_512(const void* data, uint64_t length, uint8_t digest[64]) { sponge(72, kSha3Pad, data, length, digest, 64); }
void shake128(const void* data, uint64_t length, uint8_t* out, uint64_t out_length) {
  sponge(168, kShakePad, data, length, out, out_length);
}
void shake256(const void* data, uint64_t length, uint8_t* out, uint64_t out_length) {
  sponge(136, kShakePad, data, length, out, out_length);
}
