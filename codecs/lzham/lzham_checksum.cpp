/*
 * Computes Adler-32 and CRC-32 so that a result passed back in continues the checksum over the
 * next piece of data.
 */
#include "lzham_checksum.h"

#include <array>

namespace lzham {

namespace {

constexpr std::array<uint32_t, 16> make_crc32_nibble_table() {
  std::array<uint32_t, 16> t{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t r = i;
    // One shift per bit of the nibble: entry 1 goes through 0xEDB88320, 0x76DC4190 and 0x3B6E20C8
    // to 0x1DB71064.
    for (int k = 0; k < 4; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint32_t, 16> kCrc32Table = make_crc32_nibble_table();

}  // namespace

const uint32_t s_crc32[16] = {kCrc32Table[0],  kCrc32Table[1],  kCrc32Table[2],  kCrc32Table[3],
                              kCrc32Table[4],  kCrc32Table[5],  kCrc32Table[6],  kCrc32Table[7],
                              kCrc32Table[8],  kCrc32Table[9],  kCrc32Table[10], kCrc32Table[11],
                              kCrc32Table[12], kCrc32Table[13], kCrc32Table[14], kCrc32Table[15]};

uint32_t adler32(const void* data, size_t size, uint32_t adler) {
  if (!data) return cInitAdler32;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The single byte 0x61 from the start value 1 makes both sums 98, returned as 0x00620062.
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  // 5,552 bytes is the longest run whose sums cannot overflow 32 bits.
  while (size) {
    size_t n = size < 5552 ? size : 5552;
    size -= n;
    while (n >= 8) {
      s1 += p[0]; s2 += s1;
      s1 += p[1]; s2 += s1;
      s1 += p[2]; s2 += s1;
      s1 += p[3]; s2 += s1;
      s1 += p[4]; s2 += s1;
      s1 += p[5]; s2 += s1;
      s1 += p[6]; s2 += s1;
      s1 += p[7]; s2 += s1;
      p += 8;
      n -= 8;
    }
    while (n--) {
      s1 += *p++;
      s2 += s1;
    }
    // The run length above only holds if both sums enter the next run reduced below 65521.
    s1 %= 65521u;
    s2 %= 65521u;
  }
  return (s2 << 16) | s1;
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
  if (!data) return cInitCRC32;
  // This undoes the final complement of the previous call, which is what lets a CRC be continued.
  crc = ~crc;
  while (size--) {
    const uint8_t b = *data++;
    // The reflected form takes the low nibble before the high one; swapping the two lines changes
    // the result.
    crc = (crc >> 4) ^ s_crc32[(crc & 0xF) ^ (b & 0xF)];
    crc = (crc >> 4) ^ s_crc32[(crc & 0xF) ^ (b >> 4)];
  }
  return ~crc;
}

}  // namespace lzham
