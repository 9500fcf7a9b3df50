// Drives LZHAM's one-call decoder. Input: a 4-byte little-endian output
// capacity (modulo 256 KiB + 1), a settings byte (dictionary size log2 15 +
// (low 4 bits mod 15); bit 4: compute the Adler-32; bit 5: read the zlib
// header), then the stream. The output buffer is exactly the capacity,
// followed by canaries; the reported length must not exceed it.
#include <vector>

#include "fuzz/lzham_seeds.h"
#include "lzham.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (const auto& s : lzham_fuzz::vector_streams())
    out.push_back(fuzz::prefixed({uint8_t(s.size), uint8_t(s.size >> 8), 0, 0, 0x10}, s.stream));
  for (uint32_t log2 : {15u, 26u})
    for (const auto& c : lzham_fuzz::compressor_streams(piece, log2))
      out.push_back(fuzz::prefixed({uint8_t(c.size), uint8_t(c.size >> 8), uint8_t(c.size >> 16), 0,
                                    uint8_t(0x10 | (log2 - 15))},
                                   c.stream));
  for (uint32_t log2 : {15u, 22u}) {
    const lzham_fuzz::seed_stream s = lzham_fuzz::greedy_stream(piece, log2);
    out.push_back(fuzz::prefixed({uint8_t(s.size), uint8_t(s.size >> 8), uint8_t(s.size >> 16), 0,
                                  uint8_t(0x10 | (log2 - 15))},
                                 s.stream));
  }
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in) || in.stream_size < 1) return 0;
  const uint8_t settings = in.stream[0];
  const std::vector<uint8_t> stream(in.stream + 1, in.stream + in.stream_size);

  lzham_decompress_params p = {};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = 15 + (settings & 15) % 15;
  p.decompress_flags = ((settings & 0x10) ? lzham_decomp_flag_compute_adler32 : 0) |
                       ((settings & 0x20) ? lzham_decomp_flag_read_zlib_header : 0);
  fuzz::guarded_buffer out(in.capacity);
  size_t len = in.capacity;
  uint32_t adler = 0;
  const lzham_decompress_status_t status =
      lzham::lzham_lib_decompress_memory(&p, out.data(), &len, stream.data(), stream.size(), &adler);
  out.check_canary();
  if (len > in.capacity) __builtin_trap();
  // A failure produces nothing (an Adler-32 mismatch is a finished stream).
  if (status >= lzham_decomp_status_first_failure_code && status != lzham_decomp_status_adler32_mismatch && len)
    __builtin_trap();
  return 0;
}
