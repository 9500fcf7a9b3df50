// Helpers of the fastlzma2 tests: frames built around chunk streams, and the
// one-call decoder run over an input in an exact-size heap block, so that a
// read past the input is caught by the address sanitizer.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "fastlzma2.h"
#include "support/xxh32.h"

namespace fl2_test {

using bytes = std::vector<uint8_t>;

// The smallest dictionary-size property whose dictionary covers n bytes.
inline uint8_t dict_prop(uint64_t n) {
  uint8_t p = 0;
  while ((uint64_t(2 | (p & 1)) << (p / 2 + 11)) < n) ++p;
  return p;
}

// Property byte (with the checksum flag), the chunk stream, the checksum of `content`.
inline bytes frame(uint8_t prop, const bytes& chunks, const bytes& content) {
  bytes f = {uint8_t(prop | 0x80)};
  f.insert(f.end(), chunks.begin(), chunks.end());
  const bytes sum = xxh32::canonical(content);
  f.insert(f.end(), sum.begin(), sum.end());
  return f;
}

struct result {
  uint64_t r;
  bytes out;  // the whole output buffer, pre-filled with 0xFF
};

inline result decompress(const bytes& src, size_t capacity) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() ? src.size() : 1]);
  if (!src.empty()) std::memcpy(in.get(), src.data(), src.size());
  result res{0, bytes(capacity, 0xFF)};
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
  std::memset(out.get(), 0xFF, capacity);
  res.r = FL2_decompress(out.get(), capacity, in.get(), src.size());
  if (capacity) std::memcpy(res.out.data(), out.get(), capacity);
  return res;
}

inline uint64_t err(FL2_ErrorCode c) { return FL2_errorValue(c); }

}  // namespace fl2_test
