// Drives the lzvn row's decompress entry. Input: a 4-byte little-endian
// output capacity (taken modulo 1 MiB + 1), then the stream. The output
// buffer is exactly that capacity, as the benchmark gives it. The stream is
// decoded a second time with more room, where other copy paths run: both
// results must agree on the bytes they share.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kMaxOutput = 1 << 20;

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  void* wm = quindle_lzvn_init(piece.size(), 0, 0);
  fuzz::bytes frame(4 + piece.size() + piece.size() / 6 + 16384);
  mem::store_le32(frame.data(), uint32_t(piece.size()));
  const int64_t n = quindle_lzvn_compress(piece.data(), piece.size(), frame.data() + 4, frame.size() - 4, 0, 0, wm);
  quindle_lzvn_deinit(wm);
  if (n <= 0) return {};
  frame.resize(4 + size_t(n));
  return {frame};
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t cap = mem::load_le32(data) % (kMaxOutput + 1);
  static void* wm = quindle_lzvn_init(kMaxOutput, 0, 0);
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
  const int64_t n = quindle_lzvn_decompress(data + 4, size - 4, out.get(), cap, 0, 0, wm);
  if (n < 0 || uint64_t(n) > cap) __builtin_trap();
  const uint32_t wide_cap = cap + 100;
  std::unique_ptr<uint8_t[]> wide(new uint8_t[wide_cap]);
  const int64_t w = quindle_lzvn_decompress(data + 4, size - 4, wide.get(), wide_cap, 0, 0, wm);
  if (w < 0 || uint64_t(w) > wide_cap) __builtin_trap();
  if (std::memcmp(out.get(), wide.get(), size_t(std::min(n, w))) != 0) __builtin_trap();
  return 0;
}
