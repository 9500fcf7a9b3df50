// zling row: libzling through memory streams over the caller's buffers.
// A failure of any kind (a stream that does not fit, a corrupt stream, an
// allocation failure) gives 0, so a chunk is stored or a decompression is
// counted as failed instead of a cut result passing as a size.
#include <algorithm>
#include <cstring>
#include <exception>

#include "core/compressors.h"
#include "zling.h"

namespace zling {

// Reads a memory buffer.
class MemInputter : public Inputter {
 public:
  MemInputter(const uint8_t* buf, uint64_t size) : buf_(buf), size_(size) {}
  size_t GetData(unsigned char* dst, size_t len) override {
    const size_t n = size_t(std::min<uint64_t>(len, size_ - pos_));
    if (n) std::memcpy(dst, buf_ + pos_, n);
    pos_ += n;
    return n;
  }
  bool IsEnd() override { return pos_ >= size_; }
  bool IsErr() override { return false; }

 private:
  const uint8_t* buf_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// Writes into a memory buffer; bytes beyond the capacity are dropped and
// reported through IsErr from then on.
class MemOutputter : public Outputter {
 public:
  MemOutputter(uint8_t* buf, uint64_t capacity) : buf_(buf), capacity_(capacity) {}
  size_t PutData(const unsigned char* src, size_t len) override {
    const size_t n = size_t(std::min<uint64_t>(len, capacity_ - pos_));
    if (n) std::memcpy(buf_ + pos_, src, n);
    pos_ += n;
    if (n < len) overflow_ = true;
    return n;
  }
  bool IsErr() override { return overflow_; }
  uint64_t GetOutputSize() const { return pos_; }

 private:
  uint8_t* buf_;
  uint64_t capacity_;
  uint64_t pos_ = 0;
  bool overflow_ = false;
};

}  // namespace zling

int64_t quindle_zling_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t, void*) {
  try {
    zling::MemInputter input(in, insize);
    zling::MemOutputter output(out, outsize);
    if (zling::Encode(&input, &output, nullptr, int(level)) != 0) return 0;
    return int64_t(output.GetOutputSize());
  } catch (const std::exception&) {
    return 0;  // allocation failure: the chunk is stored
  }
}

int64_t quindle_zling_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t, void*) {
  try {
    zling::MemInputter input(in, insize);
    zling::MemOutputter output(out, outsize);
    if (zling::Decode(&input, &output, nullptr) != 0) return 0;
    return int64_t(output.GetOutputSize());
  } catch (const std::exception&) {
    return 0;  // a corrupt stream or an allocation failure is a failed decompression
  }
}
