// Drives the lzg row's compress entry, then its decompress entry. Input: a
// level byte (1 to 9), a byte that cuts the output capacity below input
// size + 64, then the data. A block must come back as the data; a capacity
// below input size + 16 must give 0; nothing may be written past the capacity.
#include <cstring>
#include <memory>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  fuzz::bytes frame(2 + piece.size());
  frame[0] = 1;
  frame[1] = 0;
  std::memcpy(frame.data() + 2, piece.data(), piece.size());
  fuzz::bytes level8 = frame;
  level8[0] = 8;
  return {frame, level8};
}

constexpr size_t kCanary = 32;

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 9;
  const size_t cut = data[1];
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  const size_t cap = cut < n + 64 ? n + 64 - cut : 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap + kCanary]);
  std::memset(out.get() + cap, 0xA5, kCanary);
  const int64_t c = quindle_lzg_compress(in, n, out.get(), cap, level, 0, nullptr);
  if (c < 0 || uint64_t(c) > cap) __builtin_trap();
  for (size_t i = 0; i < kCanary; ++i)
    if (out[cap + i] != 0xA5) __builtin_trap();
  if ((c == 0) != (cap < n + 16)) __builtin_trap();
  if (c == 0 || n == 0) return 0;
  std::unique_ptr<uint8_t[]> back(new uint8_t[n]);
  if (quindle_lzg_decompress(out.get(), uint64_t(c), back.get(), n, level, 0, nullptr) != int64_t(n)) __builtin_trap();
  if (std::memcmp(back.get(), in, n) != 0) __builtin_trap();
  return 0;
}
