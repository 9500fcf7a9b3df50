// wfLZ decoder on arbitrary blocks whose header sizes match the buffers, as
// the benchmark's adapter requires before decoding.
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "fuzz_support.h"
#include "wflz.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  fuzz::bytes wm(wfLZ_GetWorkMemSize()), out(wfLZ_GetMaxCompressedSize(uint32_t(piece.size())));
  out.resize(wfLZ_CompressFast(piece.data(), uint32_t(piece.size()), out.data(), wm.data(), 0));
  return {out};
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 20) return 0;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
  std::memcpy(in.get(), data, size);
  mem::store_le32(in.get() + 4, uint32_t(size - 16));
  uint32_t n = mem::load_le32(in.get() + 8) & ((1u << 20) - 1);
  mem::store_le32(in.get() + 8, n);
  std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
  wfLZ_Decompress(in.get(), out.get());
  return 0;
}
