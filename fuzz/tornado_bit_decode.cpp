// Drives the Tornado bit-coder decoder (encoding 2); see tornado_decode.h.
#include "fuzz/tornado_decode.h"

namespace {
std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) { return tornado_fuzz::seeds(2, piece); }
}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tornado_fuzz::decode(2, data, size);
}
