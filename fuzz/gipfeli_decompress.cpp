// The gipfeli row's decompress entry (stream decoder through 64 KiB windows)
// with an exact-size output, and the memory decoder on the same stream: when
// both succeed they give the same bytes. The stream decoder fed in fragments
// of 1 to 7 bytes must act exactly as when fed the stream whole.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/row_decoder.h"
#include "gipfeli.h"

namespace {

namespace uc = util::compression;

class VectorSink : public uc::Sink {
 public:
  void Append(const char* data, size_t n) override { out.append(data, n); }
  std::string out;
};

// Hands out the stream in fragments of 1 to 7 bytes.
class FragmentSource : public uc::Source {
 public:
  FragmentSource(const uint8_t* p, size_t n) : p_(reinterpret_cast<const char*>(p)), left_(n) {}
  size_t Available() const override { return left_; }
  const char* Peek(size_t* len) override {
    *len = std::min(left_, size_t(1 + turn_ % 7));
    return p_;
  }
  void Skip(size_t n) override {
    if (n > std::min(left_, size_t(1 + turn_ % 7))) __builtin_trap();
    p_ += n;
    left_ -= n;
    ++turn_;
  }

 private:
  const char* p_;
  size_t left_;
  size_t turn_ = 0;
};

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_gipfeli_compress, {0});
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::capacity_input in;
  if (!fuzz::split_capacity(data, size, in)) return 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[in.capacity]);
  const int64_t n = quindle_gipfeli_decompress(in.stream, in.stream_size, out.get(), in.capacity, 0, 0, nullptr);
  if (n != 0 && uint64_t(n) != in.capacity) __builtin_trap();

  // The memory decoder allocates the header's length up front: keep it to
  // the capacities the target uses.
  const std::string stream(reinterpret_cast<const char*>(in.stream), in.stream_size);
  std::unique_ptr<util::compression::Compressor> c(util::compression::NewGipfeliCompressor());
  size_t length = 0;
  if (!c->GetUncompressedLength(stream, &length) || length > fuzz::kMaxCapacity) return 0;
  VectorSink whole, pieces;
  uc::ByteArraySource whole_source(stream.data(), stream.size());
  FragmentSource piece_source(in.stream, in.stream_size);
  const bool whole_ok = c->UncompressStream(&whole_source, &whole);
  if (whole_ok != c->UncompressStream(&piece_source, &pieces) || whole.out != pieces.out) __builtin_trap();
  if (whole_ok && whole.out.size() != length) __builtin_trap();

  std::string decoded;
  const bool ok = c->Uncompress(stream, &decoded);
  if (ok && whole_ok && decoded != whole.out) __builtin_trap();
  if (ok && decoded.size() != length) __builtin_trap();
  if (ok && n > 0 && (length > in.capacity || std::memcmp(decoded.data(), out.get(), length) != 0)) __builtin_trap();
  return 0;
}
