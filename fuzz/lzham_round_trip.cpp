// Compresses the input through lzham_lib_compress_memory and decodes it back
// both ways. Input: a level byte (value % 5), a flag byte (bit 0 extreme
// parsing, bit 1 rate resets, bit 2 table update rate 1, bits 3..5 the
// dictionary log2 15 + value % 6, kept small for memory and sanitizer cost),
// a 2-byte little-endian cut, then the data. The output capacity is the
// full room less the cut: the result is a stream within the capacity (bytes
// after it untouched) that decodes to the data, or "too small" with the
// stream's length above the capacity.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lzham_lzcomp.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  // Levels 0 to 3 (dictionaries 2^15 and 2^20) for every piece; level 4
  // and the extreme parser only for small pieces.
  for (uint8_t level : {0, 1, 2, 3})
    for (uint8_t flags : {0x00, 0x2A}) out.push_back(fuzz::prefixed({level, flags, 0, 0}, piece));
  if (piece.size() <= 4000)
    for (uint8_t flags : {0x00, 0x01, 0x03, 0x2D}) out.push_back(fuzz::prefixed({4, flags, 0, 0}, piece));
  return out;
}

// The stream for the input, decoded by the one-call (unbuffered) decoder.
void check_one_call(const lzham_decompress_params& dp, const uint8_t* stream, size_t stream_size,
                    const std::vector<uint8_t>& in) {
  std::vector<uint8_t> back(in.size() + 1);
  size_t back_len = in.size();
  if (lzham::lzham_lib_decompress_memory(&dp, back.data(), &back_len, stream, stream_size, nullptr) !=
      lzham_decomp_status_success)
    __builtin_trap();
  if (back_len != in.size() || std::memcmp(back.data(), in.data(), in.size()) != 0) __builtin_trap();
}

// The same stream through the buffered streaming decoder, in pieces.
void check_buffered(lzham_decompress_params dp, const uint8_t* stream, size_t stream_size,
                    const std::vector<uint8_t>& in) {
  lzham_decompress_state_ptr d = lzham::lzham_lib_decompress_init(&dp);
  if (!d) __builtin_trap();
  std::vector<uint8_t> back;
  uint8_t buf[777];
  size_t at = 0;
  for (int guard = 0;; ++guard) {
    if (guard > 1000000) __builtin_trap();
    size_t in_size = std::min<size_t>(stream_size - at, 1000);
    size_t out_size = sizeof(buf);
    const auto st = lzham::lzham_lib_decompress(d, stream + at, &in_size, buf, &out_size, at + in_size == stream_size);
    at += in_size;
    back.insert(back.end(), buf, buf + out_size);
    if (st == lzham_decomp_status_success) break;
    if (st >= lzham_decomp_status_first_failure_code) __builtin_trap();
  }
  lzham::lzham_lib_decompress_deinit(d);
  if (back != in) __builtin_trap();
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  lzham_compress_params p{};
  p.struct_size = sizeof(p);
  p.level = data[0] % 5;
  const uint8_t flags = data[1];
  p.compress_flags = ((flags & 1) ? lzham_comp_flag_extreme_parsing : 0) |
                     ((flags & 2) ? lzham_comp_flag_reset_update_rates : 0);
  p.table_update_rate = (flags & 4) ? 1 : 0;
  p.dict_size_log2 = 15 + ((flags >> 3) & 7) % 6;
  const size_t cut = size_t(data[2]) | size_t(data[3]) << 8;
  const std::vector<uint8_t> in(data + 4, data + size);

  // Room for raw blocks of dictionary / 8 bytes, 5 bytes each, and the end block.
  const size_t block = std::min<size_t>(size_t(1) << p.dict_size_log2 >> 3, 524288);
  const size_t full = in.size() + (in.size() / block + 1) * 5 + 5;
  fuzz::guarded_buffer out(fuzz::cut_capacity(full, cut));
  size_t out_len = out.capacity();
  uint32_t adler = 0;
  const auto st = lzham::lzham_lib_compress_memory(&p, out.data(), &out_len, in.data(), in.size(), &adler);
  out.check_canary();
  if (st == lzham_comp_status_output_buf_too_small) {
    if (out_len <= out.capacity()) __builtin_trap();
    return 0;
  }
  if (st != lzham_comp_status_success || out_len > out.capacity()) __builtin_trap();

  lzham_decompress_params dp{};
  dp.struct_size = sizeof(dp);
  dp.dict_size_log2 = p.dict_size_log2;
  dp.table_update_rate = p.table_update_rate;
  dp.decompress_flags = lzham_decomp_flag_compute_adler32;
  check_one_call(dp, out.data(), out_len, in);
  check_buffered(dp, out.data(), out_len, in);
  return 0;
}
