// Shared by the fuzz targets of the benchmark rows' decoders: seeds made by
// the row's own compressor, and one decode through the row's entry point with
// an output buffer of exactly the requested capacity.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// The piece compressed through the row at each level, framed with its length.
// A row with work memory gets it from `init` for each level.
inline std::vector<bytes> row_seeds(const bytes& piece, compressor_fn_t compress, std::initializer_list<int64_t> levels,
                                    compressor_init_fn_t init = nullptr, compressor_deinit_fn_t deinit = nullptr) {
  std::vector<bytes> seeds;
  bytes out(piece.size() + piece.size() / 6 + 16384);
  for (int64_t level : levels) {
    void* wm = init ? init(piece.size(), level, 0) : nullptr;
    const int64_t n = compress(piece.data(), piece.size(), out.data(), out.size(), level, 0, wm);
    if (deinit) deinit(wm);
    if (n > 0 && uint64_t(n) != piece.size()) seeds.push_back(framed(piece.size(), out.data(), size_t(n)));
  }
  return seeds;
}

inline int run_row_decoder(const uint8_t* data, size_t size, compressor_fn_t decompress, int64_t level) {
  capacity_input in;
  if (!split_capacity(data, size, in)) return 0;
  // Left uninitialized: decoders only read output bytes they wrote.
  std::unique_ptr<uint8_t[]> out(new uint8_t[in.capacity]);
  // No row may report more bytes than it was given room for.
  const int64_t n = decompress(in.stream, in.stream_size, out.get(), in.capacity, level, 0, nullptr);
  if (n > 0 && uint64_t(n) > in.capacity) __builtin_trap();
  return 0;
}

// The row's decode of the input's stream, kept in an allocation of its own
// (a read past it is caught), into exactly the requested capacity.
struct row_decode {
  capacity_input in;
  std::unique_ptr<uint8_t[]> stream;
  std::unique_ptr<uint8_t[]> out;
  int64_t n = 0;
};

// False when the input is too short to hold the capacity. Traps on a
// negative result or one above the capacity.
inline bool decode_through_row(const uint8_t* data, size_t size, compressor_fn_t decompress, row_decode& r) {
  if (!split_capacity(data, size, r.in)) return false;
  r.stream.reset(new uint8_t[r.in.stream_size]);
  if (r.in.stream_size) std::memcpy(r.stream.get(), r.in.stream, r.in.stream_size);
  r.out.reset(new uint8_t[r.in.capacity]);
  r.n = decompress(r.stream.get(), r.in.stream_size, r.out.get(), r.in.capacity, 0, 0, nullptr);
  if (r.n < 0 || uint64_t(r.n) > r.in.capacity) __builtin_trap();
  return true;
}

// The row's compress of n bytes into `out`: traps on a negative result, one
// above the capacity, or a byte written past it.
inline int64_t compress_guarded(compressor_fn_t compress, const uint8_t* in, size_t n, guarded_buffer& out,
                                int64_t level, int64_t extra, void* wm) {
  const int64_t c = compress(in, n, out.data(), out.capacity(), level, extra, wm);
  if (c < 0 || uint64_t(c) > out.capacity()) __builtin_trap();
  out.check_canary();
  return c;
}

// The row's decompress of a stream into exactly n bytes must give `in` back.
inline void expect_decodes_to(compressor_fn_t decompress, const uint8_t* stream, size_t stream_size, const uint8_t* in,
                              size_t n, int64_t level, int64_t extra, void* wm) {
  std::unique_ptr<uint8_t[]> back(new uint8_t[n]);
  if (decompress(stream, stream_size, back.get(), n, level, extra, wm) != int64_t(n)) __builtin_trap();
  if (n && std::memcmp(back.get(), in, n) != 0) __builtin_trap();
}

}  // namespace fuzz
