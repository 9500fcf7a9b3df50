// Compresses the input with the one-shot tor_compress and decodes it back.
// Input: a method byte (1-16 or 21-27, from the value), a 2-byte
// little-endian cut, then the data. The capacity is the benchmark's (data +
// data / 6 + 16,384) less the cut: the result must be 0, or a stream within
// the capacity (bytes after it untouched) that decodes to the data.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tornado.h"

namespace {

int method_of(uint8_t v) {
  const int m = v % 23;
  return m < 16 ? m + 1 : m + 5;  // 1-16, then 21-27
}

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  // Method bytes: 0-15 are methods 1-16, 16-22 methods 21-27; the optimal
  // parsers' methods 11, 14 and 16 (slow) for small pieces only.
  std::vector<uint8_t> values = {0, 1, 2, 3, 4, 5, 6, 9, 16, 20};
  if (piece.size() <= 4000) values.insert(values.end(), {10, 13, 15});
  for (uint8_t v : values) out.push_back(fuzz::prefixed({v, 0, 0}, piece));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int method = method_of(data[0]);
  const size_t cut = size_t(data[1]) | size_t(data[2]) << 8;
  const fuzz::bytes in(data + 3, data + size);
  const size_t cap = fuzz::cut_capacity(in.size() + in.size() / 6 + 16384, cut);
  fuzz::guarded_buffer stream(cap);
  const uint32_t c = tor_compress(uint8_t(method), in.data(), uint32_t(in.size()), stream.data(), uint32_t(cap));
  if (c > cap) __builtin_trap();
  stream.check_canary();
  if (c == 0) return 0;
  fuzz::bytes back(in.size());
  if (tor_decompress(stream.data(), c, back.data(), uint32_t(back.size())) != in.size()) __builtin_trap();
  if (back != in) __builtin_trap();
  return 0;
}
