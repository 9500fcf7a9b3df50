// The csc row's decoder on arbitrary streams and capacities. Windows above
// 1 MiB in the header are lowered to 1 MiB so that each run stays fast.
#include <cstring>

#include "fuzz/row_decoder.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_csc_compress, {1, 3, 5});
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + 10) return fuzz::run_row_decoder(data, size, quindle_csc_decompress, 0);
  std::vector<uint8_t> in(data, data + size);
  uint8_t* header = in.data() + 4;
  const uint32_t window = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
  if (window > (1u << 20)) {
    header[0] = 0;
    header[1] = 0x10;
    header[2] = 0;
    header[3] = 0;
  }
  return fuzz::run_row_decoder(in.data(), in.size(), quindle_csc_decompress, 0);
}
