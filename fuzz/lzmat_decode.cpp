// LZMAT decoder on arbitrary streams. Input: the capacity (4 bytes,
// little-endian, at most 1 MiB), then the stream; both buffers exact.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "lzmat.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  fuzz::bytes s(4 + piece.size() + piece.size() / 6 + 16384);
  uint32_t n = uint32_t(piece.size()), len = uint32_t(s.size() - 4);
  std::memcpy(s.data(), &n, 4);
  if (lzmat_encode(s.data() + 4, &len, piece.data(), n) != 0) return {};
  s.resize(4 + len);
  return {s};
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t cap;
  std::memcpy(&cap, data, 4);
  cap &= (1u << 20) - 1;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size - 4]);
  std::memcpy(in.get(), data + 4, size - 4);
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
  uint32_t len = cap;
  lzmat_decode(out.get(), &len, in.get(), uint32_t(size - 4));
  if (len > cap) __builtin_trap();
  return 0;
}
