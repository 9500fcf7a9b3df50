/*
 * Builds test inputs that are the same on each run, from sample files, a seeded generator or a
 * formula. text cuts its bytes from one sample that it loads once, and round_trip_table combines
 * these sources into a list built on first use. match_agrees, cat and hex help tests check matches
 * and write out expected streams.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fixtures {

bytes sample(const std::string& name) {
  std::ifstream f(std::string(QUINDLE_SAMPLES_DIR) + "/" + name, std::ios::binary);
  // A missing sample is recorded as a failure, but the function still returns, with an empty
  // buffer.
  EXPECT_TRUE(f.good()) << "missing sample " << name;
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bytes sample_prefix(const std::string& name, size_t n) {
  bytes b = sample(name);
  if (b.size() > n) b.resize(n);
  return b;
}

bytes random_bytes(size_t n, uint32_t seed) {
  bytes b(n);
  // A xorshift state of zero would stay zero. The constant has bits above the low 32, which the
  // seed cannot clear, so the state never starts there.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = uint8_t(x >> 24);
  }
  return b;
}

bytes periodic(size_t n, size_t period) {
  bytes b(n);
  // Steps of 7 modulo 26 visit all 26 letters before one recurs, and each further group of 26 is
  // shifted by one: positions 0, 1 and 4 give a, h and c, position 26 gives b.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('a' + (i % period) * 7 % 26 + (i % period) / 26);
  return b;
}

bytes text(size_t n) {
  static const bytes source = sample("alice29.txt");
  bytes b;
  b.reserve(n);
  while (b.size() < n) b.insert(b.end(), source.begin(), source.begin() + std::min(source.size(), n - b.size()));
  return b;
}

const std::vector<fixture>& round_trip_table() {
  static const std::vector<fixture> table = [] {
    std::vector<fixture> t;
    for (size_t n = 0; n <= 40; ++n) t.push_back({"text" + std::to_string(n), text(n)});
    for (size_t n : {7, 16, 33, 40}) t.push_back({"random" + std::to_string(n), random_bytes(n, uint32_t(n))});
    t.push_back({"text215", text(215)});
    t.push_back({"text216", text(216)});
    t.push_back({"random216", random_bytes(216, 216)});
    t.push_back({"text65535", text(65535)});
    t.push_back({"text65536", text(65536)});
    t.push_back({"text65537", text(65537)});
    t.push_back({"zeros100000", bytes(100000, 0)});
    t.push_back({"byte5000", bytes(5000, 'a')});
    t.push_back({"period2", periodic(6000, 2)});
    t.push_back({"period3", periodic(6000, 3)});
    t.push_back({"period32", periodic(40000, 32)});
    t.push_back({"random70000", random_bytes(70000, 7)});
    t.push_back({"html", sample("html")});
    t.push_back({"geo", sample_prefix("geo.protodata", 65536)});
    t.push_back({"jpeg", sample_prefix("fireworks.jpeg", 65536)});
    return t;
  }();
  return table;
}

bool match_agrees(const bytes& in, size_t pos, size_t len, size_t dist) {
  // pos is checked before the subtraction, which would otherwise wrap around.
  if (dist == 0 || dist > pos || pos > in.size() || len > in.size() - pos) return false;
  for (size_t i = 0; i < len; ++i)
    if (in[pos + i] != in[pos + i - dist]) return false;
  return true;
}

bytes cat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes hex(const char* s) {
  bytes b;
  for (; *s; ++s) {
    if (*s == ' ') continue;
    // Takes two characters at once, so digits must come in pairs; the extra step below skips the
    // second.
    b.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    ++s;
  }
  return b;
}

}  // namespace fixtures
