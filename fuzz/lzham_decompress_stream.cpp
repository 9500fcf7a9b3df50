// Drives LZHAM's buffered streaming decoder against the one-call decoder.
// Input: a 4-byte little-endian output capacity (modulo 256 KiB + 1), a
// settings byte (dictionary size log2 15 + (low 3 bits mod 6), so windows
// stay small; bit 4: compute the Adler-32), a byte seeding the piece sizes,
// then the stream. The stream is fed in random input and output pieces; when
// both decoders succeed their outputs must be equal, and so must the bytes
// they consumed when the stream ends before its input.
#include <vector>

#include "fuzz/lzham_seeds.h"
#include "lzham.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (const auto& s : lzham_fuzz::vector_streams())
    out.push_back(fuzz::prefixed({uint8_t(s.size), uint8_t(s.size >> 8), 0, 0, 0x10, 7}, s.stream));
  for (uint32_t log2 : {15u, 20u})
    for (const auto& c : lzham_fuzz::compressor_streams(piece, log2))
      out.push_back(fuzz::prefixed({uint8_t(c.size), uint8_t(c.size >> 8), uint8_t(c.size >> 16), 0,
                                    uint8_t(0x10 | (log2 - 15)), 5},
                                   c.stream));
  const lzham_fuzz::seed_stream s = lzham_fuzz::greedy_stream(piece, 15);
  out.push_back(fuzz::prefixed({uint8_t(s.size), uint8_t(s.size >> 8), uint8_t(s.size >> 16), 0, 0x10, 3}, s.stream));
  // A stream followed by other bytes.
  fuzz::bytes followed = out.back();
  followed.insert(followed.end(), piece.begin(), piece.begin() + long(std::min<size_t>(piece.size(), 300)));
  out.push_back(followed);
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in) || in.stream_size < 2) return 0;
  const uint8_t settings = in.stream[0];
  uint32_t rng = 0x9E3779B9u * (in.stream[1] + 1u);
  const std::vector<uint8_t> stream(in.stream + 2, in.stream + in.stream_size);

  lzham_decompress_params p = {};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = 15 + (settings & 7) % 6;
  p.decompress_flags = (settings & 0x10) ? lzham_decomp_flag_compute_adler32 : 0;

  // The one call, through an unbuffered object to learn what it consumed.
  fuzz::guarded_buffer one(in.capacity);
  size_t one_len = in.capacity;
  size_t one_in = stream.size();
  lzham_decompress_params up = p;
  up.decompress_flags |= lzham_decomp_flag_unbuffered;
  lzham_decompress_state_ptr u = lzham::lzham_lib_decompress_init(&up);
  if (!u) __builtin_trap();
  const lzham_decompress_status_t one_status =
      lzham::lzham_lib_decompress(u, stream.data(), &one_in, one.data(), &one_len, true);
  lzham::lzham_lib_decompress_deinit(u);
  one.check_canary();

  lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
  if (!s) __builtin_trap();
  std::vector<uint8_t> got;
  std::vector<uint8_t> piece(4096);
  size_t pos = 0;
  lzham_decompress_status_t status = lzham_decomp_status_not_finished;
  // A cut stream is read with zeros and may never end: stop past the capacity.
  for (int calls = 0; calls < 1000000 && got.size() <= in.capacity; ++calls) {
    rng = rng * 1103515245u + 12345u;
    size_t in_size = std::min<size_t>(stream.size() - pos, 1 + (rng >> 16) % 64);
    size_t out_size = 1 + (rng >> 8) % piece.size();
    const bool last = pos + in_size == stream.size();
    status = lzham::lzham_lib_decompress(s, stream.data() + pos, &in_size, piece.data(), &out_size, last);
    if (pos + in_size > stream.size() || out_size > piece.size()) __builtin_trap();
    if (status >= lzham_decomp_status_first_failure_code && status != lzham_decomp_status_adler32_mismatch && out_size)
      __builtin_trap();
    pos += in_size;
    got.insert(got.end(), piece.begin(), piece.begin() + long(out_size));
    if (status >= lzham_decomp_status_success) break;
  }
  lzham::lzham_lib_decompress_deinit(s);
  if (status == lzham_decomp_status_success && one_status == lzham_decomp_status_success) {
    if (got.size() != one_len || !std::equal(got.begin(), got.end(), one.data())) __builtin_trap();
    // A stream that ends before its input does has one length: bytes after
    // it are never consumed, however the input is cut.
    if (one_in < stream.size() && pos != one_in) __builtin_trap();
  }
  return 0;
}
