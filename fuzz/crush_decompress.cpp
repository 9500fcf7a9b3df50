// The crush row's decoder on arbitrary streams and capacities: it is bounded
// by both the stream's size and the capacity.
#include "fuzz/row_decoder.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_crush_compress, {0, 1, 2});
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_row_decoder(data, size, quindle_crush_decompress, 0);
}
