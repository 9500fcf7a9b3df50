// Helpers for the gipfeli tests: a growable sink, a source that hands its
// bytes out in small fragments, both drivers and both decoders on byte
// vectors, and hand-made blocks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gipfeli.h"
#include "gipfeli_internal.h"
#include "support/fixtures.h"

namespace gipfeli_test {

using fixtures::bytes;
namespace gc = util::compression;
namespace gg = util::compression::gipfeli;

// Appends to a byte vector; counts the blocks handed over.
class VectorSink : public gc::Sink {
 public:
  void Append(const char* data, size_t n) override { out.insert(out.end(), data, data + n); }
  void AppendMemBlock(gc::MemBlock* block) override {
    ++blocks;
    gc::Sink::AppendMemBlock(block);
  }
  bytes out;
  int blocks = 0;
};

// Hands out its bytes in fragments whose lengths cycle through `sizes`.
class FragmentSource : public gc::Source {
 public:
  FragmentSource(const bytes& data, std::vector<size_t> sizes) : data_(data), sizes_(std::move(sizes)) {}
  size_t Available() const override { return data_.size() - pos_; }
  const char* Peek(size_t* len) override {
    *len = std::min(sizes_[turn_ % sizes_.size()], Available());
    return reinterpret_cast<const char*>(data_.data()) + pos_;
  }
  void Skip(size_t n) override {
    EXPECT_LE(n, std::min(sizes_[turn_ % sizes_.size()], Available())) << "skipped more than peeked";
    pos_ += n;
    ++turn_;
  }
  size_t position() const { return pos_; }

 private:
  const bytes& data_;
  std::vector<size_t> sizes_;
  size_t pos_ = 0;
  size_t turn_ = 0;
};

inline std::unique_ptr<gg::Gipfeli> make() { return std::make_unique<gg::Gipfeli>(); }

inline std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }
inline bytes vec(const std::string& s) { return bytes(s.begin(), s.end()); }

// CompressStream over a ByteArraySource.
inline bytes compress_stream(gg::Gipfeli& g, const bytes& in, size_t* result = nullptr) {
  gc::ByteArraySource src(reinterpret_cast<const char*>(in.data()), in.size());
  VectorSink sink;
  const size_t n = g.CompressStream(&src, &sink);
  if (result) *result = n;
  EXPECT_EQ(0u, src.Available()) << "the source is consumed";
  return sink.out;
}
inline bytes compress_stream(const bytes& in) { return compress_stream(*make(), in); }

// The string API (RawCompress).
inline bytes compress_string(const bytes& in) {
  std::string out;
  make()->Compress(str(in), &out);
  return vec(out);
}

struct decoded {
  bool ok;
  bytes out;
};

// The memory decoder through the string API.
inline decoded uncompress_memory(const bytes& stream) {
  std::string out;
  const bool ok = make()->Uncompress(str(stream), &out);
  return {ok, vec(out)};
}

// The stream decoder, the stream given out in fragments of the given sizes
// (one fragment when none are given).
inline decoded uncompress_stream(const bytes& stream, std::vector<size_t> sizes = {}) {
  if (sizes.empty()) sizes = {stream.size() + 1};
  FragmentSource src(stream, sizes);
  VectorSink sink;
  const bool ok = make()->UncompressStream(&src, &sink);
  return {ok, sink.out};
}

// A length header for n, as the encoder writes it.
inline bytes header(uint64_t n) {
  bytes h = {0};
  while (n) {
    h.push_back(uint8_t(n));
    n >>= 8;
    ++h[0];
  }
  return h;
}

// One block written by the entropy coder from the given command words and
// literals (at most 200 literals are stored raw).
inline bytes block(const std::vector<uint32_t>& commands, const bytes& literals) {
  std::vector<char> out(2 + commands.size() * 4 + 8 + 64 + literals.size() * 2);
  gg::Entropy e;
  char* end = e.Compress(literals.data(), uint32_t(literals.size()), commands.data(), uint32_t(commands.size()),
                         out.data());
  return bytes(out.begin(), out.begin() + (end - out.data()));
}

inline uint32_t copy(uint32_t distance, uint32_t length) { return gg::CopyCommand(distance, length); }

}  // namespace gipfeli_test
