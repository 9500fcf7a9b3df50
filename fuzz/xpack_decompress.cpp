// Drives xpack_decompress on arbitrary streams. Input: a 4-byte little-endian
// output capacity (taken modulo 256 KiB + 1), then the stream; the output is
// exactly that capacity, as the benchmark gives it, and the stream is also
// decoded with a size pointer into more room. Where the processor has BMI2,
// both decoder builds must agree on result and bytes. A stream that decodes
// must decode alike with bytes appended: success never rests on bits past the
// input's end.
#include <cstring>
#include <memory>

#include "cpu_features.h"
#include "fuzz/row_decoder.h"
#include "xpack.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_xpack_compress, {1, 6}, quindle_xpack_init, quindle_xpack_deinit);
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  static xpack_decompressor* d = xpack_alloc_decompressor();
  static const bool bmi2 = (xpack::x86_setup_cpu_features(), (xpack::cpu_features() & xpack::kCpuBmi2) != 0);
  std::unique_ptr<uint8_t[]> out(new uint8_t[in.capacity]);
  xpack_decompress(d, in.stream, in.stream_size, out.get(), in.capacity, nullptr);

  const size_t room = in.capacity + 100;
  std::unique_ptr<uint8_t[]> a(new uint8_t[room]());
  size_t na = 0;
  const xpack_result ra = xpack::decompress_with(false, d, in.stream, in.stream_size, a.get(), room, &na);
  if (ra == XPACK_SUCCESS && na > room) __builtin_trap();
  if (ra == XPACK_SUCCESS) {
    std::unique_ptr<uint8_t[]> longer(new uint8_t[in.stream_size + 16]);
    if (in.stream_size) std::memcpy(longer.get(), in.stream, in.stream_size);
    std::memset(longer.get() + in.stream_size, 0xFF, 16);
    std::unique_ptr<uint8_t[]> c(new uint8_t[room]());
    size_t nc = 0;
    const xpack_result rc = xpack::decompress_with(false, d, longer.get(), in.stream_size + 16, c.get(), room, &nc);
    if (rc != ra || nc != na || std::memcmp(a.get(), c.get(), room) != 0) __builtin_trap();
  }
  if (bmi2) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[room]());
    size_t nb = 0;
    const xpack_result rb = xpack::decompress_with(true, d, in.stream, in.stream_size, b.get(), room, &nb);
    if (ra != rb || (ra == XPACK_SUCCESS && na != nb) || std::memcmp(a.get(), b.get(), room) != 0) __builtin_trap();
  }
  return 0;
}
