// The gipfeli row: a compressor object per call over the caller's buffers,
// compressing through CompressStream and decoding through UncompressStream.
// Output goes through a sink that knows the capacity: gipfeli's own sink
// trusts its caller for room, while a compressed block may be larger than
// the benchmark's capacity and a stream's length header may claim more than
// the output holds.
#include <cstring>
#include <memory>
#include <new>

#include "core/compressors.h"
#include "gipfeli.h"

namespace {

using util::compression::ByteArraySource;
using util::compression::Compressor;

// Appends into [dest, dest + cap); an append that would pass cap is dropped
// whole and marks the sink as overflowed.
class CappedSink : public util::compression::Sink {
 public:
  CappedSink(uint8_t* dest, uint64_t cap) : dest_(reinterpret_cast<char*>(dest)), cap_(cap) {}
  void Append(const char* data, size_t n) override {
    if (overflowed_ || n > cap_ - pos_) {
      overflowed_ = true;
      return;
    }
    if (n && data != dest_ + pos_) std::memcpy(dest_ + pos_, data, n);
    pos_ += n;
  }
  bool overflowed() const { return overflowed_; }

 private:
  char* dest_;
  uint64_t cap_;
  uint64_t pos_ = 0;
  bool overflowed_ = false;
};

}  // namespace

// A stream that would not fit the capacity stores the chunk (result 0).
int64_t quindle_gipfeli_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  try {
    std::unique_ptr<Compressor> c(util::compression::NewGipfeliCompressor());
    if (!c) return 0;
    ByteArraySource source(reinterpret_cast<const char*>(in), insize);
    CappedSink sink(out, outsize);
    const size_t n = c->CompressStream(&source, &sink);
    return sink.overflowed() ? 0 : int64_t(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Success reports the capacity, unmeasured: the benchmark's length and byte
// checks judge the output.
int64_t quindle_gipfeli_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                   int64_t, void*) {
  try {
    std::unique_ptr<Compressor> c(util::compression::NewGipfeliCompressor());
    if (!c) return 0;
    ByteArraySource source(reinterpret_cast<const char*>(in), insize);
    CappedSink sink(out, outsize);
    const bool ok = c->UncompressStream(&source, &sink);
    return ok && !sink.overflowed() ? int64_t(outsize) : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
