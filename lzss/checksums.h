// Checksums and the SHA-3 family that varnholde carries beside its hashes:
// table-driven CRC-64 and CRC-32 variants, and Keccak-f[1600] with the FIPS
// 202 hashes and extendable-output functions.
#pragma once

#include <cstdint>

// Fill a 256-entry table for a right-shifting (reflected) CRC with the
// polynomial as given.
void crc32_build_table(uint32_t table[256], uint32_t reflected_polynomial);
void crc64_build_table(uint64_t table[256], uint64_t polynomial);

// CRC-64 shifted right with the polynomial 0x42F0E1EBA9EA3693, starting at all
// ones, with no final inversion.
uint64_t crc64(const void* data, uint64_t length);

// Reflected CRC-32s starting at all ones with the result inverted (so an
// empty input gives 0): Castagnoli (0x82F63B78) and the two Koopman
// polynomials 0xEB31D82E and 0x992C1A4C.
uint32_t crc32c(const void* data, uint64_t length);
uint32_t crc32_koopman(const void* data, uint64_t length);
uint32_t crc32_koopman2(const void* data, uint64_t length);

// The Keccak-f[1600] permutation on 25 little-endian lanes.
void keccakf1600(uint64_t state[25]);

void sha3_224(const void* data, uint64_t length, uint8_t digest[28]);
void sha3_256(const void* data, uint64_t length, uint8_t digest[32]);
void sha3_384(const void* data, uint64_t length, uint8_t digest[48]);
void sha3_512(const void* data, uint64_t length, uint8_t digest[64]);
void shake128(const void* data, uint64_t length, uint8_t* out, uint64_t out_length);
void shake256(const void* data, uint64_t length, uint8_t* out, uint64_t out_length);
