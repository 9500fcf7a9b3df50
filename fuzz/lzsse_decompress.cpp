// The LZSSE vector decoders against their step-wise reference on arbitrary
// streams: both must give the same result and write the same bytes before it,
// and neither may touch anything outside the buffers. Input: a variant byte
// (LZSSE2, 4, 8 by value mod 3), the output length (4 bytes, little-endian,
// at most 1 MiB), then the stream. The output buffers have exactly that length,
// as the benchmark gives it.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "lzsse.h"

namespace {

using decoder = size_t (*)(const void*, size_t, void*, size_t);
struct variant {
  decoder vector, reference;
};
const variant kVariants[3] = {{LZSSE2_Decompress, LZSSE2_DecompressReference},
                              {LZSSE4_Decompress, LZSSE4_DecompressReference},
                              {LZSSE8_Decompress, LZSSE8_DecompressReference}};

fuzz::bytes frame(uint8_t which, const fuzz::bytes& piece, const fuzz::bytes& stream) {
  fuzz::bytes s(5);
  s[0] = which;
  uint32_t n = uint32_t(piece.size());
  std::memcpy(s.data() + 1, &n, 4);
  s.insert(s.end(), stream.begin(), stream.end());
  return s;
}

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  fuzz::bytes packed(piece.size() + 16);
  for (unsigned level : {0u, 16u}) {
    auto* s2 = LZSSE2_MakeOptimalParseState(piece.size());
    auto* s4 = LZSSE4_MakeOptimalParseState(piece.size());
    auto* s8 = LZSSE8_MakeOptimalParseState(piece.size());
    size_t n2 = LZSSE2_CompressOptimalParse(s2, piece.data(), piece.size(), packed.data(), packed.size(), level);
    out.push_back(frame(0, piece, fuzz::bytes(packed.begin(), packed.begin() + n2)));
    size_t n4 = LZSSE4_CompressOptimalParse(s4, piece.data(), piece.size(), packed.data(), packed.size(), level);
    out.push_back(frame(1, piece, fuzz::bytes(packed.begin(), packed.begin() + n4)));
    size_t n8 = LZSSE8_CompressOptimalParse(s8, piece.data(), piece.size(), packed.data(), packed.size(), level);
    out.push_back(frame(2, piece, fuzz::bytes(packed.begin(), packed.begin() + n8)));
    LZSSE2_FreeOptimalParseState(s2);
    LZSSE4_FreeOptimalParseState(s4);
    LZSSE8_FreeOptimalParseState(s8);
  }
  auto* f4 = LZSSE4_MakeFastParseState();
  auto* f8 = LZSSE8_MakeFastParseState();
  size_t n4 = LZSSE4_CompressFast(f4, piece.data(), piece.size(), packed.data(), packed.size());
  out.push_back(frame(1, piece, fuzz::bytes(packed.begin(), packed.begin() + n4)));
  size_t n8 = LZSSE8_CompressFast(f8, piece.data(), piece.size(), packed.data(), packed.size());
  out.push_back(frame(2, piece, fuzz::bytes(packed.begin(), packed.begin() + n8)));
  LZSSE4_FreeFastParseState(f4);
  LZSSE8_FreeFastParseState(f8);
  return out;
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const variant& v = kVariants[data[0] % 3];
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  n &= (1u << 20) - 1;
  const size_t in_len = size - 5;
  std::unique_ptr<uint8_t[]> in(new uint8_t[in_len]);
  if (in_len) std::memcpy(in.get(), data + 5, in_len);
  std::unique_ptr<uint8_t[]> a(new uint8_t[n]), b(new uint8_t[n]);
  std::memset(a.get(), 0, n);
  std::memset(b.get(), 0, n);
  const size_t ra = v.vector(in.get(), in_len, a.get(), n);
  const size_t rb = v.reference(in.get(), in_len, b.get(), n);
  if (ra != rb || ra > n || std::memcmp(a.get(), b.get(), ra) != 0) __builtin_trap();
  return 0;
}
