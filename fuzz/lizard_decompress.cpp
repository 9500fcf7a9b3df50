// Drives the Lizard decoders. Input: a 4-byte little-endian output capacity
// (modulo 256 KiB + 1), then a frame. Every output buffer is zero-filled and
// of exactly that capacity. Lizard_decompress_safe must report no more than
// the capacity; _usingDict with an empty dictionary and _continue with a new
// state must agree with it in result and bytes; a positive result must be
// matched by _partial with the capacity as target and by a larger buffer.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lizard.h"
#include "tests/codecs/lizard/lizard_frames.h"

namespace {

// Valid frames of both token formats, with and without Huffman-coded
// streams: built from random sequences, and compressed from the piece.
std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  uint32_t h = 2166136261u;
  for (uint8_t c : piece) h = (h ^ c) * 16777619u;
  std::vector<fuzz::bytes> out;
  // With the first piece only: capacity 0 (no output buffer), a stored
  // block of length 0, then a cut block.
  static bool found_written = false;
  if (!found_written) {
    found_written = true;
    out.push_back({0x00, 0x00, 0x00, 0x00, 0x16, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf9, 0x00, 0x00});
  }
  std::vector<char> frame(size_t(Lizard_compressBound(int(piece.size()))) + 16);
  for (int level : {10, 20, 30, 40}) {
    const lizard_frames::frame_builder f = lizard_frames::random_frame(level, h + uint32_t(level));
    out.push_back(fuzz::framed(f.output_size(), f.frame().data(), f.frame().size()));
  }
  // Frames of every parser kind; the optimal parsers' levels (19, 29, 39,
  // 49) are slow: small pieces only.
  for (int level : {10, 11, 12, 17, 20, 21, 25, 30, 35, 40, 45, 19, 29, 39, 49}) {
    if (level % 10 == 9 && piece.size() > 4000) continue;
    const int n = Lizard_compress(reinterpret_cast<const char*>(piece.data()), frame.data(), int(piece.size()),
                                  int(frame.size()), level);
    if (n > 0) out.push_back(fuzz::framed(piece.size(), reinterpret_cast<const uint8_t*>(frame.data()), size_t(n)));
  }
  return out;
}

struct result {
  int n;
  std::vector<char> out;
};

template <class F>
result run(size_t capacity, F decode) {
  result r{0, std::vector<char>(capacity)};
  r.n = decode(r.out.data(), int(capacity));
  return r;
}

bool same(const result& a, const result& b) {
  if (a.n != b.n) return false;
  return a.n <= 0 || std::memcmp(a.out.data(), b.out.data(), size_t(a.n)) == 0;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  // The frame in an allocation of its own, so that reads past it are caught.
  std::vector<char> frame(in.stream, in.stream + in.stream_size);
  const char* src = frame.data();
  const int n = int(frame.size());
  const size_t cap = in.capacity;

  const result safe = run(cap, [&](char* out, int c) { return Lizard_decompress_safe(src, out, n, c); });
  if (safe.n > int(cap)) __builtin_trap();
  const result dict =
      run(cap, [&](char* out, int c) { return Lizard_decompress_safe_usingDict(src, out, n, c, src, 0); });
  if (!same(safe, dict)) __builtin_trap();
  const result cont = run(cap, [&](char* out, int c) {
    Lizard_decodeState state = {};
    return Lizard_decompress_safe_continue(&state, src, out, n, c);
  });
  if (!same(safe, cont)) __builtin_trap();
  if (safe.n > 0) {
    const result partial =
        run(cap, [&](char* out, int c) { return Lizard_decompress_safe_partial(src, out, n, c, c); });
    if (!same(safe, partial)) __builtin_trap();
    const result wide = run(cap + 100, [&](char* out, int c) { return Lizard_decompress_safe(src, out, n, c); });
    if (!same(safe, wide)) __builtin_trap();
  }
  return 0;
}
