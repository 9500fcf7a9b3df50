// fastlzma2 compression at a chosen level into a chosen capacity, decoded
// back. Input: a level byte (1-10 from its value), a 2-byte little-endian cut
// of the capacity below the frame bound, then the data. A frame must decode
// to the data; too little room must give FL2_errDstTooSmall and nothing
// else, and no byte past the capacity may be written.
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  const fuzz::bytes cut = piece.size() > 4096 ? fuzz::bytes(piece.begin(), piece.begin() + 4096) : piece;
  for (uint8_t level : {0, 2, 5, 9}) {
    fuzz::bytes frame(3 + cut.size());
    frame[0] = level;
    mem::store_le16(frame.data() + 1, 0);
    std::memcpy(frame.data() + 3, cut.data(), cut.size());
    out.push_back(frame);
  }
  return out;
}

constexpr size_t kCanary = 32;

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int level = 1 + data[0] % 10;
  const size_t cut = mem::load_le16(data + 1);
  const uint8_t* in = data + 3;
  const size_t n = size - 3;
  const size_t bound = size_t(FL2_compressBound(n));
  const size_t cap = cut < bound ? bound - cut : 0;
  std::unique_ptr<uint8_t[]> src(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(src.get(), in, n);
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap + kCanary]);
  std::memset(out.get() + cap, 0xA5, kCanary);
  const uint64_t c = FL2_compress(out.get(), cap, src.get(), n, level);
  for (size_t i = 0; i < kCanary; ++i)
    if (out[cap + i] != 0xA5) __builtin_trap();
  if (FL2_isError(c)) {
    if (c != FL2_errorValue(FL2_errDstTooSmall)) __builtin_trap();
    return 0;
  }
  if (c > cap) __builtin_trap();
  std::unique_ptr<uint8_t[]> back(new uint8_t[n ? n : 1]);
  if (FL2_decompress(back.get(), n, out.get(), size_t(c)) != n) __builtin_trap();
  if (n && std::memcmp(back.get(), in, n) != 0) __builtin_trap();
  return 0;
}
