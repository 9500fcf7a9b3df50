// Drives the Tornado arithmetic-coder decoder (encoding 4); see tornado_decode.h.
#include "fuzz/tornado_decode.h"

namespace {
std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) { return tornado_fuzz::seeds(4, piece); }
}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tornado_fuzz::decode(4, data, size);
}
