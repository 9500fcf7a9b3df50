// Shared by the fuzz targets: seeding from the samples.
//
// A target defines LLVMFuzzerTestOneInput and, through QUINDLE_FUZZ_SEEDS,
// a function that turns one sample piece into seed inputs (usually the
// codec's own compressed stream, framed the way the target reads its input).
// When QUINDLE_FUZZ_SEED_DIR is set, the seeds are written there at start-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

using bytes = std::vector<uint8_t>;

// Sample pieces: the first 64 KiB of each text-like sample and a few small cuts.
inline std::vector<bytes> sample_pieces() {
  std::vector<bytes> pieces;
  const char* dir = std::getenv("QUINDLE_SAMPLES");
  if (!dir) return pieces;
  for (const char* name : {"alice29.txt", "html", "geo.protodata", "kppkn.gtb", "fireworks.jpeg", "urls.10K"}) {
    std::ifstream f(std::string(dir) + "/" + name, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.empty()) continue;
    for (size_t n : {size_t(65536), size_t(4000), size_t(300), size_t(17)})
      pieces.emplace_back(b.begin(), b.begin() + std::min(n, b.size()));
  }
  return pieces;
}

inline void write_seeds(std::vector<bytes> (*make)(const bytes& piece)) {
  const char* out = std::getenv("QUINDLE_FUZZ_SEED_DIR");
  if (!out) return;
  int n = 0;
  for (const bytes& piece : sample_pieces())
    for (const bytes& seed : make(piece)) {
      std::ofstream f(std::string(out) + "/seed" + std::to_string(n++), std::ios::binary);
      f.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
}

}  // namespace fuzz

#define QUINDLE_FUZZ_SEEDS(make)                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {           \
    fuzz::write_seeds(make);                                       \
    return 0;                                                      \
  }
