// Drives the slz rows' compress entry, then zlib's inflate through their
// decompress entry. Input: one byte choosing the level (bits 0-1) and the
// container (bits 2-3: 0 gzip, 1 zlib, else raw), then the data. The output
// buffer is exactly the worst-case room L + L/8 + 64, so a write past it is
// caught; the stream must come back as the data.
#include <cstring>
#include <memory>

#include "fuzz/row_decoder.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t selector : {0x01, 0x06, 0x0B, 0x08}) out.push_back(fuzz::prefixed({selector}, piece));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t level = data[0] & 3;
  const int64_t extra = (data[0] >> 2) & 3;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> in(new uint8_t[n + 1]);
  std::memcpy(in.get(), data + 1, n);
  const size_t cap = n + n / 8 + 64;
  std::unique_ptr<uint8_t[]> packed(new uint8_t[cap]);
  const int64_t c = quindle_slz_compress(in.get(), n, packed.get(), cap, level, extra, nullptr);
  if (c <= 0 || uint64_t(c) > cap) __builtin_trap();
  fuzz::expect_decodes_to(quindle_slz_decompress, packed.get(), size_t(c), in.get(), n, level, extra, nullptr);
  return 0;
}
