// Drives the varnholde token decoder with arbitrary streams. The first two
// bytes give the output capacity in units of 4 bytes, the rest is the
// stream. Both buffers are exact-size heap blocks, so any access outside
// them is caught. A stream that decodes must decode the same into a buffer
// of exactly its output length, and be rejected by one byte less.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "lzss/decompress.h"
#include "tests/lzss/token_stream.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  const size_t units = (piece.size() + 3) / 4;
  fuzz::bytes s = {uint8_t(units), uint8_t(units >> 8)};
  const fuzz::bytes stream = token_stream::greedy_encode(piece, 4);
  s.insert(s.end(), stream.begin(), stream.end());
  return {s};
}

uint64_t run(uint64_t (*decoder)(uint8_t*, const uint8_t*, uint64_t, uint64_t), const uint8_t* in, size_t size,
             size_t capacity, std::unique_ptr<uint8_t[]>* out) {
  out->reset(new uint8_t[capacity]);
  return decoder(out->get(), in, size, capacity);
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = size_t(data[0] | data[1] << 8) * 4;
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
  if (n) std::memcpy(in.get(), data + 2, n);

  for (auto* decoder : {Decompress, Decompress2020Dec18}) {
    std::unique_ptr<uint8_t[]> out, exact, shorter;
    const uint64_t got = run(decoder, in.get(), n, capacity, &out);
    if (got == kDecompressCorrupt) continue;
    if (got > capacity) __builtin_trap();
    if (run(decoder, in.get(), n, got, &exact) != got || std::memcmp(out.get(), exact.get(), got) != 0)
      __builtin_trap();
    if (got && run(decoder, in.get(), n, got - 1, &shorter) != kDecompressCorrupt) __builtin_trap();
  }
  return 0;
}
