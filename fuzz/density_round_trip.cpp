// density_compress then density_decompress over algorithms 1 to 3. Input: an
// algorithm byte (1 + value mod 3), a 2-byte little-endian number that cuts
// the output capacity below density_compress_safe_size, then the data. Every
// stream the encoder accepts must decode to the data; a capacity too small
// must give "output full" and leave the bytes past it alone.
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "density.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t a : {0, 1, 2}) out.push_back(fuzz::prefixed({a, 0, 0}, piece));
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const density_algorithm a = 1 + data[0] % 3;
  const uint64_t cut = mem::load_le16(data + 1);
  const uint8_t* in = data + 3;
  const uint64_t n = size - 3;
  const uint64_t cap = fuzz::cut_capacity(density_compress_safe_size(n), cut);

  fuzz::guarded_buffer packed(cap);
  const density_result c = density_compress(in, n, packed.data(), cap, a);
  packed.check_canary();
  if (c.bytes_written > cap) __builtin_trap();
  if (c.state == DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL) {
    // chameleon and cheetah always fit their safe size; lion refuses the
    // stream shapes its decoder cannot read.
    if (cut == 0 && a != DENSITY_ALGORITHM_LION) __builtin_trap();
    return 0;
  }
  if (c.state != DENSITY_STATE_OK || c.bytes_read != n) __builtin_trap();

  const uint64_t back_cap = density_decompress_safe_size(n);
  std::unique_ptr<uint8_t[]> back(new uint8_t[back_cap]);
  const density_result d = density_decompress(packed.data(), c.bytes_written, back.get(), back_cap);
  if (d.state != DENSITY_STATE_OK || d.bytes_written != n || d.bytes_read != c.bytes_written - 8) __builtin_trap();
  if (n && std::memcmp(back.get(), in, n) != 0) __builtin_trap();
  return 0;
}
