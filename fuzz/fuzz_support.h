// Shared by the fuzz targets: seeding from the samples.
//
// A target defines LLVMFuzzerTestOneInput and, through QUINDLE_FUZZ_SEEDS,
// a function that turns one sample piece into seed inputs (usually the
// codec's own compressed stream, framed the way the target reads its input).
// When QUINDLE_FUZZ_SEED_DIR is set, the seeds are written there at start-up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

using bytes = std::vector<uint8_t>;

// Sample pieces: the first 64 KiB of each text-like sample and a few small cuts.
inline std::vector<bytes> sample_pieces() {
  std::vector<bytes> pieces;
  const char* dir = std::getenv("QUINDLE_SAMPLES");
  if (!dir) return pieces;
  for (const char* name : {"alice29.txt", "html", "geo.protodata", "kppkn.gtb", "fireworks.jpeg", "urls.10K"}) {
    std::ifstream f(std::string(dir) + "/" + name, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.empty()) continue;
    for (size_t n : {size_t(65536), size_t(4000), size_t(300), size_t(17)})
      pieces.emplace_back(b.begin(), b.begin() + std::min(n, b.size()));
  }
  return pieces;
}

// Decoder targets read their input as a little-endian 32-bit output
// capacity (taken modulo kMaxCapacity + 1, so every value is usable) followed
// by the compressed stream; the output buffer is exactly that capacity, as the
// adapters are given the exact original length.
constexpr uint32_t kMaxCapacity = 1u << 18;

struct capacity_input {
  size_t capacity;
  const uint8_t* stream;
  size_t stream_size;
};

// False when the input is too short to hold the capacity.
inline bool split_capacity(const uint8_t* data, size_t size, capacity_input& in) {
  if (size < 4) return false;
  const uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  in = {v % (kMaxCapacity + 1), data + 4, size - 4};
  return true;
}

// A seed for such a target: the original length, then the stream.
inline bytes framed(size_t capacity, const uint8_t* stream, size_t stream_size) {
  bytes b = {uint8_t(capacity), uint8_t(capacity >> 8), uint8_t(capacity >> 16), uint8_t(capacity >> 24)};
  b.insert(b.end(), stream, stream + stream_size);
  return b;
}

// A seed for a target that reads a few setting bytes before its data: the
// settings, then at most `most` bytes of the piece.
inline bytes prefixed(std::initializer_list<uint8_t> settings, const bytes& piece, size_t most = SIZE_MAX) {
  bytes b(settings);
  b.insert(b.end(), piece.begin(), piece.begin() + long(std::min(piece.size(), most)));
  return b;
}

// Round-trip targets take their output capacity as a full room less a cut
// drawn from the input: full - cut, or none when the cut is larger.
inline size_t cut_capacity(size_t full, size_t cut) { return cut < full ? full - cut : 0; }

// An output buffer of exactly `capacity` bytes followed by canary bytes, so
// that a writer overstepping its capacity is caught even where the sanitizer
// would not see it (inside one allocation).
class guarded_buffer {
 public:
  static constexpr size_t kCanary = 32;
  static constexpr uint8_t kMark = 0xA5;

  explicit guarded_buffer(size_t capacity) : capacity_(capacity), b_(new uint8_t[capacity + kCanary]) {
    std::memset(b_.get() + capacity, kMark, kCanary);
  }
  uint8_t* data() { return b_.get(); }
  const uint8_t* data() const { return b_.get(); }
  char* chars() { return reinterpret_cast<char*>(b_.get()); }
  size_t capacity() const { return capacity_; }

  // Traps when a byte past the capacity was written.
  void check_canary() const {
    for (size_t i = 0; i < kCanary; ++i)
      if (b_[capacity_ + i] != kMark) __builtin_trap();
  }

 private:
  size_t capacity_;
  std::unique_ptr<uint8_t[]> b_;
};

inline void write_seeds(std::vector<bytes> (*make)(const bytes& piece)) {
  const char* out = std::getenv("QUINDLE_FUZZ_SEED_DIR");
  if (!out) return;
  int n = 0;
  for (const bytes& piece : sample_pieces())
    for (const bytes& seed : make(piece)) {
      std::ofstream f(std::string(out) + "/seed" + std::to_string(n++), std::ios::binary);
      f.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
}

}  // namespace fuzz

#define QUINDLE_FUZZ_SEEDS(make)                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {           \
    fuzz::write_seeds(make);                                       \
    return 0;                                                      \
  }
