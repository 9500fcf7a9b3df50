// Drives the lzvn row's compress entry, then its decompress entry. Input: a
// 2-byte little-endian number that cuts the output capacity below the
// benchmark's (it is taken from input size + 64), then the data. A stream
// must come back as the data; a capacity too small must give 0 and leave
// the bytes past it alone.
#include "common/mem.h"
#include "fuzz/row_decoder.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) { return {fuzz::prefixed({0, 0}, piece)}; }

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static void* wm = quindle_lzvn_init(1 << 20, 0, 0);
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  fuzz::guarded_buffer out(fuzz::cut_capacity(n + 64, mem::load_le16(data)));
  const int64_t c = fuzz::compress_guarded(quindle_lzvn_compress, in, n, out, 0, 0, wm);
  if (c == 0) return 0;
  fuzz::expect_decodes_to(quindle_lzvn_decompress, out.data(), size_t(c), in, n, 0, 0, wm);
  return 0;
}
