// Checking BriefLZ depacker on arbitrary streams. Input: the depacked size
// (4 bytes, little-endian, at most 1 MiB), then the stream. The output buffer
// has exactly the depacked size, as the benchmark gives it.
#include <cstring>
#include <memory>

#include "brieflz.h"
#include "fuzz_support.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (int level : {1, 3, 6}) {
    std::unique_ptr<uint8_t[]> wm(new uint8_t[blz_workmem_size_level(piece.size(), level)]);
    fuzz::bytes s(4 + blz_max_packed_size(piece.size()));
    uint32_t n = uint32_t(piece.size());
    std::memcpy(s.data(), &n, 4);
    s.resize(4 + blz_pack_level(piece.data(), s.data() + 4, n, wm.get(), level));
    out.push_back(s);
  }
  return out;
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t n;
  std::memcpy(&n, data, 4);
  n &= (1u << 20) - 1;
  std::unique_ptr<uint8_t[]> src(new uint8_t[size - 4]);
  std::memcpy(src.get(), data + 4, size - 4);
  std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
  uint32_t r = blz_depack_safe(src.get(), uint32_t(size - 4), out.get(), n);
  if (r != BLZ_ERROR && r != n) __builtin_trap();
  return 0;
}
