// Vector-backed streams for the zling tests, and the hand-made stream of "ab".
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zling.h"

namespace zling_test {

using bytes = std::vector<uint8_t>;

class VecInputter : public zling::Inputter {
 public:
  explicit VecInputter(const bytes& b) : data_(b) {}
  size_t GetData(unsigned char* buf, size_t len) override {
    const size_t n = std::min(len, data_.size() - pos_);
    if (n) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool IsEnd() override { return pos_ >= data_.size(); }
  bool IsErr() override { return false; }

 private:
  const bytes& data_;
  size_t pos_ = 0;
};

class VecOutputter : public zling::Outputter {
 public:
  size_t PutData(const unsigned char* buf, size_t len) override {
    data.insert(data.end(), buf, buf + len);
    return len;
  }
  bool IsErr() override { return false; }
  bytes data;
};

inline bytes encode(const bytes& in, int level) {
  VecInputter i(in);
  VecOutputter o;
  if (zling::Encode(&i, &o, nullptr, level) != 0) throw std::logic_error("Encode failed");
  return o.data;
}

// The outcome of decoding a stream: the bytes, or the exception's message.
struct decoded {
  bytes data;
  std::string error;
  int result = 0;
};

inline decoded decode(const bytes& stream) {
  VecInputter i(stream);
  VecOutputter o;
  decoded d;
  try {
    d.result = zling::Decode(&i, &o, nullptr);
  } catch (const std::runtime_error& e) {
    d.error = e.what();
  }
  d.data = o.data;
  return d;
}

// One block: flag 1, big-endian end position, entry count and coded size,
// then the code lengths (main table byte -> value, index table byte ->
// value) and the bit stream.
struct block_spec {
  uint32_t end;
  uint32_t count;
  std::vector<std::pair<int, uint8_t>> main_lengths;
  std::vector<std::pair<int, uint8_t>> index_lengths;
  bytes bits;
};

inline void put_be32(bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

inline bytes block(const block_spec& s) {
  bytes b = {1};
  put_be32(b, s.end);
  put_be32(b, s.count);
  put_be32(b, uint32_t(273 + s.bits.size()));
  bytes tables(273, 0);
  for (auto [i, v] : s.main_lengths) tables[size_t(i)] = v;
  for (auto [i, v] : s.index_lengths) tables[size_t(257 + i)] = v;
  b.insert(b.end(), tables.begin(), tables.end());
  b.insert(b.end(), s.bits.begin(), s.bits.end());
  return b;
}

// "ab": two raw entries 97 and 98 with one-bit codes (97 -> 0, 98 -> 1),
// then the chunk's 0.
inline bytes ab_stream() {
  bytes b = block({2, 2, {{48, 0x01}, {49, 0x10}}, {}, {0x02}});
  b.push_back(0);
  return b;
}

}  // namespace zling_test
