// Drives the lzvn row's compress entry, then its decompress entry. Input: a
// 2-byte little-endian number that cuts the output capacity below the
// benchmark's (it is taken from input size + 64), then the data. A stream
// must come back as the data; a capacity too small must give 0 and leave
// the bytes past it alone.
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  fuzz::bytes frame(2 + piece.size());
  mem::store_le16(frame.data(), 0);
  std::memcpy(frame.data() + 2, piece.data(), piece.size());
  return {frame};
}

constexpr size_t kCanary = 32;

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static void* wm = quindle_lzvn_init(1 << 20, 0, 0);
  const size_t cut = mem::load_le16(data);
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  const size_t full = n + 64;
  const size_t cap = cut < full ? full - cut : 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap + kCanary]);
  std::memset(out.get() + cap, 0xA5, kCanary);
  const int64_t c = quindle_lzvn_compress(in, n, out.get(), cap, 0, 0, wm);
  if (c < 0 || uint64_t(c) > cap) __builtin_trap();
  for (size_t i = 0; i < kCanary; ++i)
    if (out[cap + i] != 0xA5) __builtin_trap();
  if (c == 0) return 0;
  std::unique_ptr<uint8_t[]> back(new uint8_t[n]);
  if (quindle_lzvn_decompress(out.get(), uint64_t(c), back.get(), n, 0, 0, wm) != int64_t(n)) __builtin_trap();
  if (n && std::memcmp(back.get(), in, n) != 0) __builtin_trap();
  return 0;
}
