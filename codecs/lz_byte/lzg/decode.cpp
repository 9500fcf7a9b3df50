// LZG decoder. The block is accepted only when its header agrees with the
// input (magic, exact encoded size, checksum, known method) and the decoded
// size fits the output; every copy must start inside what was written and
// end inside the decoded size.
#include <cstring>

#include "common/mem.h"
#include "lzg_internal.h"

lzg_uint32_t LZG_DecodedSize(const unsigned char* in, lzg_uint32_t insize) {
  if (!in || insize <= 6 || std::memcmp(in, "LZG", 3) != 0) return 0;
  return mem::load_be32(in + lzg::kDecodedSizeOffset);
}

lzg_uint32_t LZG_Decode(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize) {
  if (!in || !out || insize < kLzgHeaderSize || std::memcmp(in, "LZG", 3) != 0) return 0;
  const uint32_t decoded = mem::load_be32(in + lzg::kDecodedSizeOffset);
  const uint32_t encoded = mem::load_be32(in + lzg::kEncodedSizeOffset);
  const uint32_t checksum = mem::load_be32(in + lzg::kChecksumOffset);
  const uint8_t method = in[lzg::kMethodOffset];
  if (decoded > outsize || uint64_t(encoded) + kLzgHeaderSize != insize) return 0;
  if (method > lzg::kMethodLzg1) return 0;
  const unsigned char* src = in + kLzgHeaderSize;
  if (checksum != _LZG_CalcChecksum(src, encoded)) return 0;

  if (method == lzg::kMethodCopy) {
    if (decoded != encoded || decoded == 0) return 0;
    std::memcpy(out, src, decoded);
    return decoded;
  }

  if (encoded < 4) return 0;
  // Byte value -> 0 for a literal, else the marker number 1 to 4 (the first
  // of equal markers wins).
  uint8_t kind[256] = {};
  for (int k = 3; k >= 0; --k) kind[src[k]] = uint8_t(k + 1);
  src += 4;
  const unsigned char* const src_end = in + insize;
  // Nothing is written beyond the decoded size: a stream that would write
  // more is rejected by the final size check anyway.
  unsigned char* dst = out;
  unsigned char* const dst_end = out + decoded;

  // Literal runs go 8 bytes at a time up to the first marker byte in them.
  const uint64_t ones = 0x0101010101010101ull;
  const uint64_t spread[4] = {ones * src[-4], ones * src[-3], ones * src[-2], ones * src[-1]};
  auto zero_bytes = [](uint64_t x) { return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull; };

  while (src < src_end) {
    const uint8_t b = *src;
    const uint8_t k = kind[b];
    if (!k) {
      if (src_end - src >= 8 && dst_end - dst >= 8) {
        const uint64_t v = mem::load64(src);
        // The lowest flagged byte is exact: a false flag only sits above a true one.
        const uint64_t hit = zero_bytes(v ^ spread[0]) | zero_bytes(v ^ spread[1]) | zero_bytes(v ^ spread[2]) |
                             zero_bytes(v ^ spread[3]);
        mem::store64(dst, v);
        const size_t n = hit ? mem::ctz64(hit) >> 3 : 8;
        src += n;
        dst += n;
        continue;
      }
      if (dst == dst_end) return 0;
      *dst++ = b;
      ++src;
      continue;
    }
    ++src;
    if (src == src_end) return 0;
    const uint8_t b1 = *src++;
    if (b1 == 0) {
      if (dst == dst_end) return 0;
      *dst++ = b;
      continue;
    }
    size_t length, distance;
    switch (k) {
      case 1:  // m1: 3 distance bits here and 16 in the next two bytes, from 2,056
        if (src_end - src < 2) return 0;
        length = _LZG_LENGTH_DECODE_LUT[b1 & 31];
        distance = (size_t(b1 >> 5) << 16 | size_t(src[0]) << 8 | src[1]) + 2056;
        src += 2;
        break;
      case 2:  // m2: 3 distance bits here and 8 in the next byte, from 8
        if (src == src_end) return 0;
        length = _LZG_LENGTH_DECODE_LUT[b1 & 31];
        distance = (size_t(b1 >> 5) << 8 | src[0]) + 8;
        src += 1;
        break;
      case 3:  // m3: length 3 to 6 and distance 8 to 71 in one byte
        length = (b1 >> 6) + 3;
        distance = (b1 & 63) + 8;
        break;
      default:  // m4: distance 1 to 8
        length = _LZG_LENGTH_DECODE_LUT[b1 & 31];
        distance = (b1 >> 5) + 1;
        break;
    }
    if (distance > size_t(dst - out)) return 0;
    const size_t room = size_t(dst_end - dst);
    if (room >= length + 8) {
      mem::match_copy_wild8(dst, distance, length);
    } else if (room >= length) {
      mem::match_copy_exact(dst, distance, length);
    } else {
      return 0;
    }
    dst += length;
  }
  return dst == dst_end ? decoded : 0;
}
