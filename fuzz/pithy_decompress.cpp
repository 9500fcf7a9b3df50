// The pithy row's checking decoder on arbitrary streams and capacities.
#include "fuzz/row_decoder.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_pithy_compress, {0, 9});
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_row_decoder(data, size, quindle_pithy_decompress, 0);
}
