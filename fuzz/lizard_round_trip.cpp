// Compresses the input through Lizard_compress and decodes it back. Input: a
// level byte (10 + value % 40), a 2-byte little-endian cut, then the data.
// The output capacity is the compress bound minus the cut (modulo bound + 1):
// the result must be 0, or a frame within the capacity (bytes after it
// untouched) that decodes to the data.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lizard.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  // Level bytes (level - 10): the other parsers' levels for every piece,
  // the optimal parsers' levels 18, 19, 29, 39, 46, 49 (slow) for small
  // pieces only.
  std::vector<uint8_t> levels = {0, 1, 2, 7, 10, 11, 13, 15, 20, 25, 31, 35};
  if (piece.size() <= 4000) levels.insert(levels.end(), {8, 9, 19, 29, 36, 39});
  for (uint8_t level : levels) out.push_back(fuzz::prefixed({level, 0, 0}, piece));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int level = 10 + data[0] % 40;
  const size_t cut = size_t(data[1]) | size_t(data[2]) << 8;
  const std::vector<char> in(data + 3, data + size);
  const int n = int(in.size());
  const size_t bound = size_t(Lizard_compressBound(n));
  const size_t cap = bound - cut % (bound + 1);
  fuzz::guarded_buffer frame(cap);
  const int c = Lizard_compress(in.data(), frame.chars(), n, int(cap), level);
  if (c < 0 || size_t(c) > cap) __builtin_trap();
  frame.check_canary();
  if (c == 0) return 0;
  std::vector<char> back(in.size());
  if (Lizard_decompress_safe(frame.chars(), back.data(), c, n) != n) __builtin_trap();
  if (back != in) __builtin_trap();
  return 0;
}
