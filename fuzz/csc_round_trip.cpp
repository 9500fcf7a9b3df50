// Drives the csc row's compress entry, then its decompress entry. Input: a
// level byte (1 to 5), a byte that cuts the output capacity below input
// size + 64, then the data. The result is 0 (no room) or a stream that
// decodes back to the data; nothing may be written past the capacity.
#include "fuzz/row_decoder.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t level : {1, 3, 5}) out.push_back(fuzz::prefixed({uint8_t(level - 1), 0}, piece, 20000));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 5;
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  fuzz::guarded_buffer out(fuzz::cut_capacity(n + 64, data[1]));
  const int64_t c = fuzz::compress_guarded(quindle_csc_compress, in, n, out, level, 0, nullptr);
  if (c == 0) return 0;
  fuzz::expect_decodes_to(quindle_csc_decompress, out.data(), size_t(c), in, n, level, 0, nullptr);
  return 0;
}
