// fastlzma2's chunk decoder on arbitrary chunk streams: LZMA2_decodeToBuf
// through its own circular window, with input arriving and output taken in
// fuzz-chosen pieces, must agree with one LZMA2_decodeToDic into a flat
// buffer. Input: the capacity word, the dictionary-size property (limited to
// 16 MiB so that no run allocates gigabytes), then the chunks.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint8_t kMaxProp = 24;  // 16 MiB

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint32_t preset : {0u, 6u}) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, preset)) continue;
    opt.dict_size = 1u << 12;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    fuzz::bytes s(1 + piece.size() + piece.size() / 8 + 1024);
    s[0] = 0;  // 4 KiB
    size_t pos = 1;
    if (lzma_raw_buffer_encode(filters, nullptr, piece.data(), piece.size(), s.data(), &pos, s.size()) != LZMA_OK)
      continue;
    out.push_back(fuzz::framed(piece.size(), s.data(), pos));
  }
  // Our own compressor's chunks (its frame less the checksum) at levels 1, 6, 10.
  fuzz::bytes frame(size_t(FL2_compressBound(piece.size())));
  for (int level : {1, 6, 10}) {
    const uint64_t n = FL2_compress(frame.data(), frame.size(), piece.data(), piece.size(), level);
    if (!FL2_isError(n) && n > 4 && (frame[0] & 0x3F) <= kMaxProp)
      out.push_back(fuzz::framed(piece.size(), frame.data(), size_t(n) - 4));
  }
  return out;
}

struct dctx {
  std::unique_ptr<LZMA2_DCtx> p{new LZMA2_DCtx};
  dctx() { LZMA_constructDCtx(p.get()); }
  ~dctx() { LZMA_destructDCtx(p.get()); }
};

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in) || in.stream_size == 0) return 0;
  uint32_t rng = (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) /
                 (fuzz::kMaxCapacity + 1);
  const uint8_t prop = std::min(uint8_t(in.stream[0] & 0x3F), kMaxProp);
  const size_t n = in.stream_size - 1;
  std::unique_ptr<uint8_t[]> src(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(src.get(), in.stream + 1, n);

  // One call into a flat buffer.
  std::unique_ptr<uint8_t[]> flat(new uint8_t[in.capacity ? in.capacity : 1]);
  dctx one;
  if (LZMA2_initDecoder(one.p.get(), prop, flat.get(), in.capacity) != 0) __builtin_trap();
  size_t used_one = n;
  const uint64_t r_one = LZMA2_decodeToDic(one.p.get(), in.capacity, src.get(), &used_one, L2F_PARTIAL_OK);
  if (used_one > n) __builtin_trap();
  const size_t produced_one = size_t(one.p->windowPos);

  // Pieces through the owned window.
  dctx pieces;
  if (LZMA2_initDecoder(pieces.p.get(), prop, nullptr, 0) != 0) return 0;  // out of memory
  std::unique_ptr<uint8_t[]> out(new uint8_t[in.capacity ? in.capacity : 1]);
  size_t at = 0, arrived = 0, produced = 0;
  uint64_t r = 0;
  for (int idle = 0; idle < 3;) {
    rng = rng * 1103515245u + 12345u;
    arrived = std::min(n, arrived + (rng >> 16) % 97);
    rng = rng * 1103515245u + 12345u;
    size_t want = std::min(in.capacity - produced, size_t((rng >> 16) % 5000));
    size_t offered = arrived - at, got = offered;
    const size_t wanted = want;
    r = LZMA2_decodeToBuf(pieces.p.get(), out.get() + produced, &want, src.get() + at, &got, L2F_PARTIAL_OK);
    if (got > offered || want > wanted) __builtin_trap();
    at += got;
    produced += want;
    if (FL2_isError(r) || r == 1) break;
    const bool stuck = got == 0 && want == 0;
    if (stuck && arrived == n && (produced == in.capacity || offered == 0 || wanted != 0)) ++idle;
  }

  // Both saw the same bytes in the same order: the same output, and the
  // same end where either reached the stream's end byte.
  const size_t common = std::min(produced, produced_one);
  if (common && std::memcmp(out.get(), flat.get(), common) != 0) __builtin_trap();
  if (r_one == L2S_FINISHED && (r != 1 || produced != produced_one || at != used_one)) __builtin_trap();
  if (r == 1 && r_one != L2S_FINISHED) __builtin_trap();
  return 0;
}
