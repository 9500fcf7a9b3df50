// Drives the csc row's compress entry, then its decompress entry. Input: a
// level byte (1 to 5), a byte that cuts the output capacity below input
// size + 64, then the data. The result is 0 (no room) or a stream that
// decodes back to the data; nothing may be written past the capacity.
#include <cstring>
#include <memory>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t level : {1, 3, 5}) {
    fuzz::bytes frame = {uint8_t(level - 1), 0};
    frame.insert(frame.end(), piece.begin(), piece.begin() + long(std::min<size_t>(piece.size(), 20000)));
    out.push_back(std::move(frame));
  }
  return out;
}

constexpr size_t kCanary = 32;

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 5;
  const size_t cut = data[1];
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  const size_t cap = cut < n + 64 ? n + 64 - cut : 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap + kCanary]);
  std::memset(out.get() + cap, 0xA5, kCanary);
  const int64_t c = quindle_csc_compress(in, n, out.get(), cap, level, 0, nullptr);
  if (c < 0 || uint64_t(c) > cap) __builtin_trap();
  for (size_t i = 0; i < kCanary; ++i)
    if (out[cap + i] != 0xA5) __builtin_trap();
  if (c == 0) return 0;
  std::unique_ptr<uint8_t[]> back(new uint8_t[n + 1]);
  if (quindle_csc_decompress(out.get(), uint64_t(c), back.get(), n, level, 0, nullptr) != int64_t(n)) __builtin_trap();
  if (n && std::memcmp(back.get(), in, n) != 0) __builtin_trap();
  return 0;
}
