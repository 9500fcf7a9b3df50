// Checksums of RFC 1950 (Adler-32) and ISO-HDLC/zlib (CRC-32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzham {

constexpr uint32_t cInitAdler32 = 1;
constexpr uint32_t cInitCRC32 = 0;

// Adler-32 of the data continued from `adler` (low 16 bits the first sum,
// high 16 bits the second); 1 for null data.
uint32_t adler32(const void* data, size_t size, uint32_t adler = cInitAdler32);

// CRC remainders of the nibble values 0..15 (reflected polynomial 0xEDB88320).
extern const uint32_t s_crc32[16];
// CRC-32 continued from `crc`; 0 for null data.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace lzham
