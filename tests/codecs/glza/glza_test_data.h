// Test data for the GLZA tests, which also build alone (the ThreadSanitizer
// program has no shared test support): hex bytes, sample text, random,
// periodic bytes and sample prefixes.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace glza_data {

using bytes = std::vector<uint8_t>;

inline bytes sample_prefix(const std::string& name, size_t n) {
  std::ifstream f(std::string(QUINDLE_SAMPLES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << "missing sample " << name;
  bytes b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (b.size() > n) b.resize(n);
  return b;
}

// n bytes of English text, the alice29 sample repeated.
inline bytes text(size_t n) {
  static const bytes source = sample_prefix("alice29.txt", SIZE_MAX);
  bytes b;
  while (b.size() < n) b.insert(b.end(), source.begin(), source.begin() + std::min(source.size(), n - b.size()));
  return b;
}

inline bytes random_bytes(size_t n, uint32_t seed) {
  bytes b(n);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = uint8_t(x >> 24);
  }
  return b;
}

inline bytes periodic(size_t n, size_t period) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('a' + (i % period) * 7 % 26 + (i % period) / 26);
  return b;
}

// Pairs of hex digits, spaces ignored.
inline bytes hex(const char* s) {
  bytes b;
  for (; *s; ++s) {
    if (*s == ' ') continue;
    b.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    ++s;
  }
  return b;
}

}  // namespace glza_data
