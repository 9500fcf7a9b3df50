// fastlzma2's decompression stream on arbitrary frames fed in pieces: the
// first four bytes choose the largest input and output piece (and cap the
// output). A frame the stream finishes must decode to the same bytes in one
// call, and every piece must stay inside its span.
#include <cstring>
#include <memory>
#include <vector>

#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  // With the first piece only: a frame fed a byte at a time whose chunk
  // announces 4,097 packed bytes but uses a few before the end byte.
  static bool found_written = false;
  if (!found_written) {
    found_written = true;
    fuzz::bytes found = {0x00, 0x00, 0xff, 0xfc, 0x09, 0xe0, 0x00, 0x00, 0x10};
    found.insert(found.end(), 74, 0x00);
    found.insert(found.end(), {0x80, 0x5d, 0xfc, 0x00, 0x72});
    out.push_back(found);
  }
  fuzz::bytes frame(size_t(FL2_compressBound(piece.size())));
  for (int level : {1, 6}) {
    const uint64_t n = FL2_compress(frame.data(), frame.size(), piece.data(), piece.size(), level);
    if (FL2_isError(n)) continue;
    for (uint32_t pieces : {0x00010101u, 0x00200007u, 0x0003FFFFu})
      out.push_back(fuzz::framed(pieces, frame.data(), size_t(n)));
  }
  return out;
}

struct DStreamDeleter {
  void operator()(FL2_DStream* d) const { FL2_freeDStream(d); }
};

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t maxIn = 1 + data[0] % 64 * (1 + data[1]);
  const size_t maxOut = 1 + (size_t(data[2]) << 8 | data[3]);
  const uint8_t* src = data + 4;
  const size_t srcSize = size - 4;
  // Windows above 64 MiB are allowed by the format but too large to fuzz with.
  if (FL2_getDictSizeFromProp(src[0] & 0x3F) > (uint64_t(1) << 26) && (src[0] & 0x3F) <= 40) return 0;
  constexpr size_t kOutCap = size_t(1) << 20;

  std::unique_ptr<FL2_DStream, DStreamDeleter> ds(FL2_createDStream());
  if (!ds) return 0;
  FL2_initDStream(ds.get());
  std::vector<uint8_t> decoded;
  size_t pos = 0;
  uint64_t r = 1;
  unsigned seq = 0;
  while (r == 1 && decoded.size() < kOutCap) {
    // Each piece in an exact-size allocation: a read or write past it is caught.
    const size_t inN = std::min(srcSize - pos, 1 + (seq * 7919u + data[1]) % maxIn);
    const size_t outN = 1 + (seq * 104729u + data[3]) % maxOut;
    ++seq;
    std::unique_ptr<uint8_t[]> in(new uint8_t[inN ? inN : 1]);
    if (inN) std::memcpy(in.get(), src + pos, inN);
    std::unique_ptr<uint8_t[]> out(new uint8_t[outN]);
    FL2_InSpan is = {in.get(), inN, 0};
    FL2_OutSpan os = {out.get(), outN, 0};
    r = FL2_decompressStream(ds.get(), &os, &is);
    if (is.pos > inN || os.pos > outN) __builtin_trap();
    pos += is.pos;
    decoded.insert(decoded.end(), out.get(), out.get() + os.pos);
  }
  if (FL2_getDStreamProgress(ds.get()) != decoded.size()) __builtin_trap();
  if (r != 0) return 0;
  // The one call gets the whole input, as bytes after a frame are not looked
  // at: the stream may have taken some of them into its carry, and a chunk
  // that announces more packed bytes than its data use is read with 20 bytes
  // of look-ahead, so the bytes the stream took may be too few for it.
  std::vector<uint8_t> again(decoded.size() + 1);
  const uint64_t n = FL2_decompress(again.data(), again.size(), src, srcSize);
  if (n != decoded.size()) __builtin_trap();
  if (n && std::memcmp(again.data(), decoded.data(), decoded.size()) != 0) __builtin_trap();
  return 0;
}
