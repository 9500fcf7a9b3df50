// pithy's checking decoder on arbitrary streams. Input: the output capacity
// (4 bytes, little-endian, at most 1 MiB), then the stream. Both buffers are
// exact heap blocks, as the benchmark gives the capacity.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "pithy.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (int level : {0, 9}) {
    fuzz::bytes s(4 + piece.size() + piece.size() / 6 + 32);
    uint32_t n = uint32_t(piece.size());
    std::memcpy(s.data(), &n, 4);
    size_t c = pithy_Compress(reinterpret_cast<const char*>(piece.data()), piece.size(),
                              reinterpret_cast<char*>(s.data() + 4), s.size() - 4, level);
    s.resize(4 + c);
    out.push_back(s);
  }
  return out;
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t cap;
  std::memcpy(&cap, data, 4);
  cap &= (1u << 20) - 1;
  std::unique_ptr<char[]> in(new char[size - 4]);
  std::memcpy(in.get(), data + 4, size - 4);
  std::unique_ptr<char[]> out(new char[cap]);
  pithy_Decompress(in.get(), size - 4, out.get(), cap);
  return 0;
}
