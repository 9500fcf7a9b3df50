// Drives the lzg row's decompress entry. Input: a 4-byte little-endian word
// whose low 31 bits give the output capacity (modulo 1 MiB + 1), then the
// block. The output buffer is exactly that capacity, as the benchmark gives
// it. A block that decodes must decode alike into a larger buffer. With the
// word's top bit set, the block's checksum field is rewritten to
// match its data first, so that mutations reach the stream parser.
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "core/compressors.h"
#include "fuzz/fuzz_support.h"
#include "lzg.h"

namespace {

constexpr uint32_t kMaxOutput = 1 << 20;

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (int level : {1, 9}) {
    fuzz::bytes frame(4 + piece.size() + piece.size() / 6 + 16384);
    const int64_t n = quindle_lzg_compress(piece.data(), piece.size(), frame.data() + 4, frame.size() - 4, level, 0, nullptr);
    if (n <= 0) continue;
    frame.resize(4 + size_t(n));
    for (uint32_t reseal : {0u, 0x80000000u}) {
      mem::store_le32(frame.data(), uint32_t(piece.size()) | reseal);
      out.push_back(frame);
    }
  }
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t word = mem::load_le32(data);
  const uint32_t cap = (word & 0x7FFFFFFF) % (kMaxOutput + 1);
  const size_t insize = size - 4;
  std::unique_ptr<uint8_t[]> in(new uint8_t[insize]);
  std::memcpy(in.get(), data + 4, insize);
  if ((word & 0x80000000u) && insize >= kLzgHeaderSize)
    mem::store_be32(in.get() + 11, _LZG_CalcChecksum(in.get() + kLzgHeaderSize, uint32_t(insize - kLzgHeaderSize)));
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
  const int64_t n = quindle_lzg_decompress(in.get(), insize, out.get(), cap, 0, 0, nullptr);
  if (n < 0 || uint64_t(n) > cap) __builtin_trap();
  // A block that decodes gives the same bytes whatever room follows it.
  if (n > 0) {
    std::unique_ptr<uint8_t[]> wide(new uint8_t[cap + 100]);
    if (quindle_lzg_decompress(in.get(), insize, wide.get(), cap + 100, 0, 0, nullptr) != n) __builtin_trap();
    if (std::memcmp(out.get(), wide.get(), size_t(n)) != 0) __builtin_trap();
  }
  return 0;
}
