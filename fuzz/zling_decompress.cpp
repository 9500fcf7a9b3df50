// The zling row's decoder on arbitrary streams and capacities. A corrupt
// stream must end as a result of 0 inside the adapter: an exception that
// escapes ends the target.
#include "fuzz/row_decoder.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_zling_compress, {0, 4});
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_row_decoder(data, size, quindle_zling_decompress, 0);
}
