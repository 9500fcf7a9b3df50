// Shared by the fuzz targets of the dependency rows' decoders. A target names
// the rows whose decoder it drives; its input is a row selector byte (an index
// into that list), the decoded size (3 bytes, little-endian, at most 1 MiB)
// and the stream. The output buffer has exactly the decoded size, as the
// benchmark gives it, followed by canary bytes: a result above the size, or a
// write past it, stops the run. The libraries themselves are not
// instrumented, so the canaries are what sees their writes.
#pragma once

#include <strings.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/compressors.h"
#include "fuzz_support.h"

namespace dependency_fuzz {

struct target_row {
  const char* name;
  int level;  // the level whose streams seed the corpus
  size_t overrun = 0;  // bytes the library's decoder is known to write past a too-small capacity
};

inline const compressor_desc_t& find(const char* name) {
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (strcasecmp(comp_desc[i].name, name) == 0) return comp_desc[i];
  __builtin_trap();
}

// Seeds: each row's own stream of the piece, framed as the target reads it.
inline std::vector<fuzz::bytes> seeds(const std::vector<target_row>& rows, const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  const size_t n = piece.size() & 0xFFFFF;
  uint8_t selector = 0;
  for (const target_row& t : rows) {
    const compressor_desc_t& r = find(t.name);
    void* wm = r.init ? r.init(n, t.level, r.extra_param) : nullptr;
    fuzz::bytes s(4 + n + n / 6 + 16384);
    const int64_t c = r.compress(piece.data(), n, s.data() + 4, s.size() - 4, t.level, r.extra_param, wm);
    if (r.deinit) r.deinit(wm);
    if (c > 0) {
      s[0] = selector;
      s[1] = uint8_t(n);
      s[2] = uint8_t(n >> 8);
      s[3] = uint8_t(n >> 16);
      s.resize(4 + size_t(c));
      out.push_back(s);
    }
    ++selector;
  }
  return out;
}

inline int run(const std::vector<target_row>& rows, const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const target_row& t = rows[data[0] % rows.size()];
  const compressor_desc_t& r = find(t.name);
  const uint64_t n = (uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3]) << 16) & 0xFFFFF;
  constexpr size_t kCanaryBytes = 64;
  constexpr uint8_t kCanary = 0xA5;
  std::unique_ptr<uint8_t[]> stream(new uint8_t[size - 4 + 1]);  // never null, even when empty
  std::memcpy(stream.get(), data + 4, size - 4);
  std::vector<uint8_t> out(n + kCanaryBytes, kCanary);
  void* wm = r.init ? r.init(n, t.level, r.extra_param) : nullptr;
  const int64_t d = r.decompress(stream.get(), size - 4, out.data(), n, t.level, r.extra_param, wm);
  if (r.deinit) r.deinit(wm);
  if (d > int64_t(n)) __builtin_trap();
  for (size_t i = n + t.overrun; i < out.size(); ++i)
    if (out[i] != kCanary) __builtin_trap();
  return 0;
}

}  // namespace dependency_fuzz

// Defines the target's rows (kRows) and its seeds.
#define QUINDLE_DEPENDENCY_ROWS(...)                                                                       \
  static const std::vector<dependency_fuzz::target_row> kRows = {__VA_ARGS__};                             \
  static std::vector<fuzz::bytes> dependency_seeds(const fuzz::bytes& piece) {                             \
    return dependency_fuzz::seeds(kRows, piece);                                                           \
  }                                                                                                        \
  QUINDLE_FUZZ_SEEDS(dependency_seeds)

// Defines the rows, the seeds and the test entry of a target.
#define QUINDLE_DEPENDENCY_FUZZ(...)                                                                       \
  QUINDLE_DEPENDENCY_ROWS(__VA_ARGS__)                                                                     \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                                \
    return dependency_fuzz::run(kRows, data, size);                                                        \
  }
