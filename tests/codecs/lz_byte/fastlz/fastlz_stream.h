// A plain reader of the FastLZ layout for tests: lists the items of a stream
// so that tests can check which matches a compressor chose.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fastlz_test {

struct item {
  bool match;
  size_t length;    // literal count or match length
  size_t distance;  // matches only
  bool far_form;
};

// Reads a whole well-formed stream of the given layout (1 or 2).
inline std::vector<item> parse(const std::vector<uint8_t>& s, int layout) {
  std::vector<item> items;
  size_t i = 0;
  unsigned ctrl = s.at(i++) & 31;
  for (;;) {
    if (ctrl < 32) {
      items.push_back({false, ctrl + 1u, 0, false});
      i += ctrl + 1;
    } else {
      size_t len = ctrl >> 5;
      if (len == 7) {
        if (layout == 1) {
          len += s.at(i++);
        } else {
          uint8_t b;
          do {
            b = s.at(i++);
            len += b;
          } while (b == 255);
        }
      }
      const size_t high = ctrl & 31, low = s.at(i++);
      item m{true, len + 2, (high << 8 | low) + 1, false};
      if (layout == 2 && high == 31 && low == 255) {
        m.distance = 8192 + (size_t(s.at(i)) << 8 | s.at(i + 1));
        m.far_form = true;
        i += 2;
      }
      items.push_back(m);
    }
    EXPECT_LE(i, s.size());
    if (i >= s.size()) return items;
    ctrl = s[i++];
  }
}

inline size_t decoded_size(const std::vector<item>& items) {
  size_t n = 0;
  for (const item& it : items) n += it.length;
  return n;
}

// Whether every match repeats the input's bytes at its distance (compared
// byte by byte, as an overlapping copy makes them).
inline bool matches_agree(const std::vector<item>& items, const std::vector<uint8_t>& in) {
  size_t pos = 0;
  for (const item& it : items) {
    if (it.match) {
      if (it.distance == 0 || it.distance > pos || it.length > in.size() - std::min(pos, in.size())) return false;
      for (size_t i = 0; i < it.length; ++i)
        if (in[pos + i] != in[pos + i - it.distance]) return false;
    }
    pos += it.length;
  }
  return pos == in.size();
}

inline bool has_match_at(const std::vector<item>& items, size_t distance) {
  for (const item& it : items)
    if (it.match && it.distance == distance) return true;
  return false;
}

}  // namespace fastlz_test
