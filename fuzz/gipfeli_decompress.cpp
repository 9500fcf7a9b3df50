// The gipfeli row's decompress entry (stream decoder through 64 KiB windows)
// with an exact-size output, and the memory decoder on the same stream. When
// both succeed they give the same bytes.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/row_decoder.h"
#include "gipfeli.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_gipfeli_compress, {0});
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[in.capacity]);
  const int64_t n = quindle_gipfeli_decompress(in.stream, in.stream_size, out.get(), in.capacity, 0, 0, nullptr);
  if (n != 0 && uint64_t(n) != in.capacity) __builtin_trap();

  // The memory decoder allocates the header's length up front: keep it to
  // the capacities the target uses.
  const std::string stream(reinterpret_cast<const char*>(in.stream), in.stream_size);
  std::unique_ptr<util::compression::Compressor> c(util::compression::NewGipfeliCompressor());
  size_t length = 0;
  if (!c->GetUncompressedLength(stream, &length) || length > fuzz::kMaxCapacity) return 0;
  std::string decoded;
  const bool ok = c->Uncompress(stream, &decoded);
  if (ok && decoded.size() != length) __builtin_trap();
  if (ok && n > 0 && (length > in.capacity || std::memcmp(decoded.data(), out.get(), length) != 0)) __builtin_trap();
  return 0;
}
