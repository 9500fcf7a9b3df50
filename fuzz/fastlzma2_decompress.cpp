// The fastlzma2 row's decoder on arbitrary frames, with exactly the capacity
// the input asks for. A frame that decodes must give the same bytes when the
// output has more room.
#include <lzma.h>
#include <xxhash.h>

#include <cstring>
#include <memory>

#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fuzz/row_decoder.h"

namespace {

// liblzma's raw LZMA2 stream of the piece in a frame: property byte with the
// checksum flag, the chunks, XXH32 of the piece.
fuzz::bytes liblzma_frame(const fuzz::bytes& piece, uint32_t preset) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, preset)) return {};
  opt.dict_size = 1u << 16;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  fuzz::bytes out(1 + piece.size() + piece.size() / 8 + 1024);
  out[0] = 0x80 | 8;  // 64 KiB
  size_t pos = 1;
  if (lzma_raw_buffer_encode(filters, nullptr, piece.data(), piece.size(), out.data(), &pos, out.size() - 4) != LZMA_OK)
    return {};
  XXH32_canonical_t sum;
  XXH32_canonicalFromHash(&sum, XXH32(piece.data(), piece.size(), 0));
  std::memcpy(out.data() + pos, sum.digest, 4);
  out.resize(pos + 4);
  return out;
}

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint32_t preset : {0u, 6u}) {
    const fuzz::bytes frame = liblzma_frame(piece, preset);
    if (!frame.empty()) out.push_back(fuzz::framed(piece.size(), frame.data(), frame.size()));
  }
  // Our own compressor's frames at a fast, a hybrid and the strongest level.
  fuzz::bytes frame(size_t(FL2_compressBound(piece.size())));
  for (int level : {1, 6, 10}) {
    const uint64_t n = FL2_compress(frame.data(), frame.size(), piece.data(), piece.size(), level);
    if (!FL2_isError(n)) out.push_back(fuzz::framed(piece.size(), frame.data(), size_t(n)));
  }
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::row_decode d;
  if (!fuzz::decode_through_row(data, size, quindle_fastlzma2_decompress, d) || d.n == 0) return 0;

  const size_t room = d.in.capacity + 1 + d.in.capacity % 4099;
  std::unique_ptr<uint8_t[]> more(new uint8_t[room]);
  const uint64_t r = FL2_decompress(more.get(), room, d.stream.get(), d.in.stream_size);
  if (r != uint64_t(d.n) || std::memcmp(more.get(), d.out.get(), size_t(d.n)) != 0) __builtin_trap();
  return 0;
}
