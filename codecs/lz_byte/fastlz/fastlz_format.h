// The FastLZ stream layout, shared by its compressor, its decoder and BloscLZ.
//
// No header, checksum or end marker. Bits 7-5 of the first byte hold
// level - 1; its bits 4-0 are the first control value, always a literal run.
// Control c < 32: c + 1 literals follow. Control c >= 32: a match of
// (c >> 5) + 2 bytes (a length field of 7 takes an extension: one byte at
// level 1, 255-chained bytes at level 2), then a distance byte b; distance =
// ((c & 31) << 8 | b) + 1. Level 2 only: c & 31 = 31 with b = 255 is the far
// form, followed by a big-endian 16-bit value; distance = 8,192 + that value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fastlz {

constexpr unsigned kMaxLiteralRun = 32;
constexpr unsigned kRunHeader = kMaxLiteralRun - 1;  // placeholder of a run being filled
constexpr size_t kNearLimit = 8191;                  // biased distances below this are near
constexpr size_t kMaxDistanceLevel1 = 8191;
constexpr size_t kMaxDistanceLevel2 = 73724;
constexpr uint8_t kLevel2Marker = 1 << 5;

// Writes a level-2 match: x = length - 2 (>= 1), d = distance - 1.
inline uint8_t* put_match_level2(uint8_t* op, size_t x, size_t d) {
  const bool far = d >= kNearLimit;
  const size_t high = far ? 31 : d >> 8;
  if (x < 7) {
    *op++ = uint8_t((x << 5) + high);
  } else {
    *op++ = uint8_t((7 << 5) + high);
    for (x -= 7; x >= 255; x -= 255) *op++ = 255;
    *op++ = uint8_t(x);
  }
  if (far) {
    const size_t f = d - kNearLimit;
    *op++ = 255;
    *op++ = uint8_t(f >> 8);
    *op++ = uint8_t(f);
  } else {
    *op++ = uint8_t(d);
  }
  return op;
}

// Writes a level-1 match: pieces of 262 bytes while more than 264 remain,
// then one of 3 to 264 bytes.
inline uint8_t* put_match_level1(uint8_t* op, size_t x, size_t d) {
  const uint8_t high = uint8_t(d >> 8);
  for (; x > 262; x -= 262) {
    *op++ = uint8_t((7 << 5) + high);
    *op++ = 253;
    *op++ = uint8_t(d);
  }
  if (x < 7) {
    *op++ = uint8_t((x << 5) + high);
  } else {
    *op++ = uint8_t((7 << 5) + high);
    *op++ = uint8_t(x - 7);
  }
  *op++ = uint8_t(d);
  return op;
}

// Ends the literal run whose header sits `count` bytes behind op: stores its
// control value, or drops the header of an empty run. Returns the new op.
inline uint8_t* close_literal_run(uint8_t* op, unsigned count) {
  if (count == 0) return op - 1;
  op[-int(count) - 1] = uint8_t(count - 1);
  return op;
}

}  // namespace fastlz
