// Checking BriefLZ depacker on arbitrary streams, framed as fuzz_support.h
// says. The output buffer has exactly the depacked size, as the benchmark
// gives it; a stream that depacks must fill it.
#include <memory>

#include "brieflz.h"
#include "fuzz_support.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  fuzz::bytes packed(blz_max_packed_size(piece.size()));
  for (int level : {1, 3, 6}) {
    std::unique_ptr<uint8_t[]> wm(new uint8_t[blz_workmem_size_level(piece.size(), level)]);
    const uint32_t n = blz_pack_level(piece.data(), packed.data(), uint32_t(piece.size()), wm.get(), level);
    out.push_back(fuzz::framed(piece.size(), packed.data(), n));
  }
  return out;
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  const uint32_t n = uint32_t(in.capacity);
  std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
  const uint32_t r = blz_depack_safe(in.stream, uint32_t(in.stream_size), out.get(), n);
  if (r != BLZ_ERROR && r != n) __builtin_trap();
  return 0;
}
