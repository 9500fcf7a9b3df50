// Drives the lzg row's compress entry, then its decompress entry. Input: a
// level byte (1 to 9), a byte that cuts the output capacity below input
// size + 64, then the data. A block must come back as the data; a capacity
// below input size + 16 must give 0; nothing may be written past the capacity.
#include "fuzz/row_decoder.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return {fuzz::prefixed({1, 0}, piece), fuzz::prefixed({8, 0}, piece)};
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 9;
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  fuzz::guarded_buffer out(fuzz::cut_capacity(n + 64, data[1]));
  const int64_t c = fuzz::compress_guarded(quindle_lzg_compress, in, n, out, level, 0, nullptr);
  if ((c == 0) != (out.capacity() < n + 16)) __builtin_trap();
  if (c == 0 || n == 0) return 0;
  fuzz::expect_decodes_to(quindle_lzg_decompress, out.data(), size_t(c), in, n, level, 0, nullptr);
  return 0;
}
