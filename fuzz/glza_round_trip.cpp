// Compresses the input through GLZAcomp and decodes it back. Input: a 2-byte
// little-endian cut, then at most 8 KiB of data. The output capacity is the
// benchmark's (n + n/6 + 16,384) minus the cut: the result must be 0, or a
// stream within the capacity (bytes after it untouched) that decodes to the
// data with the exact capacity.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "glza.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return {fuzz::prefixed({0, 0}, piece, 8192), fuzz::prefixed({0xFF, 0x3F}, piece, 2000)};
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = size_t(data[0]) | size_t(data[1]) << 8;
  std::vector<uint8_t> in(data + 2, data + std::min<size_t>(size, 2 + 8192));
  const std::vector<uint8_t> copy = in;
  const size_t bound = in.size() + in.size() / 6 + 16384;
  const size_t cap = bound - cut % (bound + 1);
  fuzz::guarded_buffer stream(cap);
  uint64_t n = cap;
  const uint8_t ok = glza::GLZAcomp(in.size(), in.data(), &n, stream.data(), nullptr, nullptr);
  stream.check_canary();
  if (in != copy) __builtin_trap();
  if (!ok) return 0;
  if (n > cap) __builtin_trap();
  std::vector<uint8_t> back(in.size() + 1);
  uint64_t m = in.size();
  if (glza::GLZAdecode(n, stream.data(), &m, back.data(), nullptr) == nullptr) __builtin_trap();
  if (m != in.size() || std::memcmp(back.data(), in.data(), m) != 0) __builtin_trap();
  return 0;
}
