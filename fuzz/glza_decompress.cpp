// Drives GLZAdecode. Input: a 4-byte little-endian output capacity (modulo
// 256 KiB + 1), then a stream. The decoder must fail or produce at most the
// capacity, never write past it, and a success must equal the decode with
// 100 bytes more room.
#include <cstring>
#include <vector>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"
#include "glza.h"
#include "tests/codecs/glza/glza_streams.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  // The written streams once: a list emptied while its bins stay, ended
  // well and damaged.
  static bool written = false;
  if (!written) {
    written = true;
    for (bool damaged : {false, true}) {
      const fuzz::bytes s = glza_streams::emptied_list_stream(damaged);
      out.push_back(fuzz::framed(64, s.data(), s.size()));
    }
  }
  fuzz::bytes in(piece.begin(), piece.begin() + long(std::min<size_t>(piece.size(), 4096)));
  std::vector<uint8_t> stream(in.size() + in.size() / 6 + 16384);
  const int64_t n = quindle_glza_compress(in.data(), in.size(), stream.data(), stream.size(), 0, 0, nullptr);
  if (n > 0) out.push_back(fuzz::framed(in.size(), stream.data(), size_t(n)));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  std::vector<uint8_t> stream(in.stream, in.stream + in.stream_size);
  fuzz::guarded_buffer out(in.capacity);
  uint64_t n = in.capacity;
  const uint8_t* r = glza::GLZAdecode(stream.size(), stream.data(), &n, out.data(), nullptr);
  out.check_canary();
  if (r == nullptr) return 0;
  if (r != out.data() || n > in.capacity) __builtin_trap();
  std::vector<uint8_t> wide(in.capacity + 100);
  uint64_t m = wide.size();
  if (glza::GLZAdecode(stream.size(), stream.data(), &m, wide.data(), nullptr) == nullptr) __builtin_trap();
  if (m != n || std::memcmp(wide.data(), out.data(), n) != 0) __builtin_trap();
  return 0;
}
