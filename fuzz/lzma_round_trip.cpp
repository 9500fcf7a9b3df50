// Drives LzmaEncode, then LzmaDecode. Input: a level byte (taken modulo 10),
// a byte that cuts the output capacity below the stream's size, then the
// data. The properties are the level's, with the data size as the size hint
// (so the dictionary fits small runs). The full stream must decode back to
// the data; a capacity below its size must give SZR_OUTPUT_FULL with the
// capacity filled by the stream's first bytes and nothing written past it.
#include <cstring>
#include <memory>

#include "core/compressors.h"
#include "fuzz/fuzz_support.h"
#include "lzma_codec.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t level : {0, 4, 5, 9}) out.push_back(fuzz::prefixed({level, 0}, piece));
  return out;
}

SzResult encode(const uint8_t* in, size_t n, const LzmaEncProps& props, uint8_t* out, size_t* len, uint8_t* header) {
  size_t header_size = 5;
  return LzmaEncode(out, len, in, n, &props, header, &header_size, 0, nullptr, &g_Alloc, &g_Alloc);
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  LzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.compressionLevel = data[0] % 10;
  const size_t cut = data[1];
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  props.sizeHint = n;
  LzmaEncProps_Normalize(&props);

  const size_t room = n + n / 4 + 64;
  std::unique_ptr<uint8_t[]> full(new uint8_t[room]);
  uint8_t header[5];
  size_t len = room;
  if (encode(in, n, props, full.get(), &len, header) != SZR_OK || len > room) __builtin_trap();

  std::unique_ptr<uint8_t[]> back(new uint8_t[n + 1]);
  size_t out_len = n, in_len = len;
  LzmaStatus status;
  if (LzmaDecode(back.get(), &out_len, full.get(), &in_len, header, 5, LZF_MUST_END, &status, &g_Alloc) != SZR_OK ||
      out_len != n || in_len != len || (n && std::memcmp(back.get(), in, n) != 0))
    __builtin_trap();

  // Too little room: only SZR_OUTPUT_FULL, the capacity holds the stream's start.
  const size_t cap = fuzz::cut_capacity(len, cut);
  fuzz::guarded_buffer part(cap);
  size_t part_len = cap;
  const SzResult res = encode(in, n, props, part.data(), &part_len, header);
  if (cut == 0 ? res != SZR_OK : res != SZR_OUTPUT_FULL) __builtin_trap();
  if (part_len != cap || (cap && std::memcmp(part.data(), full.get(), cap) != 0)) __builtin_trap();
  part.check_canary();
  return 0;
}
