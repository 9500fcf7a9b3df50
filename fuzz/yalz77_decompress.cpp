// yalz77 decoder on arbitrary streams, fed whole and in two pieces. Its
// exception is the answer to bad input; crashes and sanitizer reports are not.
#include <cstring>
#include <stdexcept>

#include "fuzz_support.h"
#include "yalz77.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  lz77::compress_t c(4, 65536);
  std::string s = c.feed(piece.data(), piece.data() + piece.size());
  return {fuzz::bytes(s.begin(), s.end())};
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t declared;
  // The benchmark refuses headers above the chunk it expects; bound memory the same way.
  if (!lz77::read_header(data, data + size, declared) || declared > (1u << 20)) return 0;
  try {
    lz77::decompress_t d;
    size_t cut = size / 2;
    if (!d.feed(data, data + cut)) d.feed(data + cut, data + size);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
