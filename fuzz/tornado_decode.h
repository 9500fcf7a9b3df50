// Shared by the Tornado decoder targets. Input: a 4-byte little-endian output
// capacity (modulo 256 KiB + 1), then a Tornado stream whose encoding byte is
// forced to the target's and whose window field is capped at 1 MiB. The
// one-shot decoder must write no more than the capacity and never hang; a
// second decode with more room must agree on the bytes both wrote. Seeds:
// sample pieces compressed with the presets of the target's encoding, and
// coded by the target's coder over a plain match search.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/codecs/tornado/tor_streams.h"
#include "tornado.h"

namespace tornado_fuzz {

inline std::vector<fuzz::bytes> seeds(int encoding, const fuzz::bytes& piece) {
  static const std::vector<int> presets[5] = {{}, {1, 21, 22, 23, 24}, {2, 25, 26, 27}, {3, 4}, {5, 6, 7, 8, 9, 10}};
  std::vector<fuzz::bytes> out;
  fuzz::bytes packed(piece.size() + piece.size() / 6 + 16384);
  std::vector<int> methods = presets[encoding];
  // The optimal parser's presets are slow under the sanitizers: small pieces only.
  if (encoding == 4 && piece.size() <= 4000) methods.insert(methods.end(), {11, 14, 16});
  for (int method : methods) {
    const uint32_t n = tor_compress(uint8_t(method), piece.data(), uint32_t(piece.size()), packed.data(),
                                    uint32_t(packed.size()));
    if (n) out.push_back(fuzz::framed(piece.size(), packed.data(), n));
  }
  for (uint32_t window : {1u << 16, 1u << 20}) {
    const fuzz::bytes s = tor_test::naive_encode(encoding, piece, window);
    out.push_back(fuzz::framed(piece.size(), s.data(), s.size()));
  }
  return out;
}

inline int decode(int encoding, const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  std::vector<uint8_t> stream(in.stream, in.stream + in.stream_size);
  if (!stream.empty()) stream[0] = uint8_t(encoding);
  if (stream.size() >= 6) {
    uint32_t window;
    std::memcpy(&window, stream.data() + 2, 4);
    window %= (1u << 20) + 1;
    std::memcpy(stream.data() + 2, &window, 4);
  }
  const size_t cap = in.capacity;
  fuzz::guarded_buffer a(cap);
  const uint32_t n = tor_decompress(stream.data(), uint32_t(stream.size()), a.data(), uint32_t(cap));
  a.check_canary();
  if (n > cap) __builtin_trap();
  fuzz::guarded_buffer b(cap + 5000);
  const uint32_t m = tor_decompress(stream.data(), uint32_t(stream.size()), b.data(), uint32_t(cap + 5000));
  b.check_canary();
  if (m > cap + 5000) __builtin_trap();
  if (std::memcmp(a.data(), b.data(), std::min(n, m)) != 0) __builtin_trap();
  return 0;
}

}  // namespace tornado_fuzz
