// Shared by the fuzz targets of the benchmark rows' decoders: seeds made by
// the row's own compressor, and one decode through the row's entry point with
// an output buffer of exactly the requested capacity.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// The piece compressed through the row at each level, framed with its length.
inline std::vector<bytes> row_seeds(const bytes& piece, compressor_fn_t compress, std::initializer_list<int64_t> levels) {
  std::vector<bytes> seeds;
  bytes out(piece.size() + piece.size() / 6 + 16384);
  for (int64_t level : levels) {
    const int64_t n = compress(piece.data(), piece.size(), out.data(), out.size(), level, 0, nullptr);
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

}  // namespace fuzz
