// density_decompress on arbitrary streams (any algorithm byte), with an
// output buffer of exactly the capacity plus the 256 bytes of room the
// decoders want (density_decompress_safe_size).
#include <memory>

#include "density.h"
#include "fuzz/fuzz_support.h"

static std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  fuzz::bytes stream(density_compress_safe_size(piece.size()));
  for (density_algorithm a : {1u, 2u, 3u}) {
    const density_result r = density_compress(piece.data(), piece.size(), stream.data(), stream.size(), a);
    if (r.state == DENSITY_STATE_OK) out.push_back(fuzz::framed(piece.size(), stream.data(), r.bytes_written));
  }
  return out;
}
QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  const uint64_t cap = density_decompress_safe_size(in.capacity);
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
  const density_result r = density_decompress(in.stream, in.stream_size, out.get(), cap);
  if (r.bytes_written > cap || r.bytes_read > in.stream_size) __builtin_trap();
  if (r.state > DENSITY_STATE_ERROR_DURING_PROCESSING) __builtin_trap();
  return 0;
}
