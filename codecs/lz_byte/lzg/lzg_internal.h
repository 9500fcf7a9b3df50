// What the LZG encoder and decoder share: header layout and the match
// length code tables.
#pragma once

#include <array>
#include <cstdint>

#include "lzg.h"

namespace lzg {

// Header field offsets.
constexpr unsigned kMagicOffset = 0;
constexpr unsigned kDecodedSizeOffset = 3;
constexpr unsigned kEncodedSizeOffset = 7;
constexpr unsigned kChecksumOffset = 11;
constexpr unsigned kMethodOffset = 15;
constexpr uint8_t kMethodCopy = 0;
constexpr uint8_t kMethodLzg1 = 1;

// Copies are 2 to 29 bytes long, or one of the four longer lengths.
constexpr unsigned kMaxMatchLength = 128;
constexpr uint8_t kLongLengths[4] = {35, 48, 72, 128};

// Length code (low 5 bits of the byte after m1, m2 or m4) -> length.
constexpr std::array<uint8_t, 32> make_length_decode() {
  std::array<uint8_t, 32> t{};
  for (unsigned c = 0; c < 28; ++c) t[c] = uint8_t(c + 2);
  for (unsigned c = 28; c < 32; ++c) t[c] = kLongLengths[c - 28];
  return t;
}

// Match length -> the longest codable length not above it.
constexpr std::array<uint8_t, kMaxMatchLength + 1> make_length_quant() {
  constexpr auto decode = make_length_decode();
  std::array<uint8_t, kMaxMatchLength + 1> t{};
  for (unsigned n = 0; n <= kMaxMatchLength; ++n) {
    unsigned q = n < 2 ? n : 2;
    for (uint8_t len : decode)
      if (len <= n && len > q) q = len;
    t[n] = uint8_t(q);
  }
  return t;
}

// Codable length -> its code + 2 (0 for lengths that have no code).
constexpr std::array<uint8_t, kMaxMatchLength + 1> make_length_encode() {
  constexpr auto decode = make_length_decode();
  std::array<uint8_t, kMaxMatchLength + 1> t{};
  for (unsigned c = 0; c < 32; ++c) t[decode[c]] = uint8_t(c + 2);
  return t;
}

}  // namespace lzg

constexpr std::array<uint8_t, 32> _LZG_LENGTH_DECODE_LUT = lzg::make_length_decode();
constexpr std::array<uint8_t, lzg::kMaxMatchLength + 1> _LZG_LENGTH_QUANT_LUT = lzg::make_length_quant();
constexpr std::array<uint8_t, lzg::kMaxMatchLength + 1> _LZG_LENGTH_ENCODE_LUT = lzg::make_length_encode();

static_assert(_LZG_LENGTH_QUANT_LUT[29] == 29 && _LZG_LENGTH_QUANT_LUT[34] == 29 && _LZG_LENGTH_QUANT_LUT[47] == 35 &&
              _LZG_LENGTH_QUANT_LUT[127] == 72 && _LZG_LENGTH_QUANT_LUT[128] == 128);
static_assert(_LZG_LENGTH_ENCODE_LUT[2] == 2 && _LZG_LENGTH_ENCODE_LUT[29] == 29 && _LZG_LENGTH_ENCODE_LUT[128] == 33);
