// gipfeli: a block LZ77 codec with a light entropy stage, behind a small
// object interface. Data enters through a byte Source and leaves through a
// byte Sink; a Compressor made by NewGipfeliCompressor turns one into the
// other.
//
// Stream: a length count byte n (0 to 8 when written, 0 to 4 accepted), the
// decoded length in n little-endian bytes, then one block per 65,536 decoded
// bytes. A block is a 16-bit command count, the commands as a bit stream, a
// 32-bit big-endian literal mask and the literals, raw (mask 0) or coded with
// 6-, 8- and 10-bit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {
namespace compression {

// Bytes to read, offered as contiguous runs.
class Source {
 public:
  virtual ~Source();
  // Bytes still to be read.
  virtual size_t Available() const = 0;
  // The next contiguous run of readable bytes (its length in *len; 0 when the
  // source is exhausted). Consumes nothing.
  virtual const char* Peek(size_t* len) = 0;
  // Consumes n bytes; n never exceeds what the last Peek showed.
  virtual void Skip(size_t n) = 0;
};

// A Source over one memory buffer.
class ByteArraySource : public Source {
 public:
  ByteArraySource(const char* p, size_t n) : ptr_(p), left_(n) {}
  ~ByteArraySource() override;
  size_t Available() const override;
  const char* Peek(size_t* len) override;
  void Skip(size_t n) override;

 private:
  const char* ptr_;
  uint64_t left_;
};

// A block of bytes handed to a sink; the sink deletes it when done.
class MemBlock {
 public:
  virtual ~MemBlock();
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  void set_size(size_t n) { size_ = n; }

 protected:
  MemBlock(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_;
  uint64_t size_;  // valid bytes
};

// A MemBlock owning an array made with new[].
class NewedMemBlock : public MemBlock {
 public:
  // Takes `array` (of `allocated` bytes); the block shows its first `size`.
  NewedMemBlock(char* array, size_t size, size_t allocated) : MemBlock(array, size), array_(array), allocated_(allocated) {}
  // A new array of n bytes, all of them valid.
  explicit NewedMemBlock(size_t n) : NewedMemBlock(new char[n], n, n) {}
  ~NewedMemBlock() override;
  char* array() { return array_; }
  size_t allocated() const { return allocated_; }

 private:
  char* array_;
  uint64_t allocated_;
};

// Where bytes go.
class Sink {
 public:
  virtual ~Sink();
  virtual void Append(const char* data, size_t n) = 0;
  // Takes ownership of the block: appends its bytes, then deletes it.
  virtual void AppendMemBlock(MemBlock* block);
  // A buffer of at least min_size bytes the caller may fill and then Append
  // (*allocated_size gets its size). By default the caller's scratch.
  virtual char* GetAppendBuffer(size_t min_size, size_t desired_size, char* scratch, size_t scratch_size,
                                size_t* allocated_size);
};

// A Sink into one memory buffer that knows no capacity: the caller guarantees
// room for everything appended.
class UncheckedByteArraySink : public Sink {
 public:
  explicit UncheckedByteArraySink(char* dest) : dest_(dest) {}
  ~UncheckedByteArraySink() override;
  // Copies nothing when data is already at the write position.
  void Append(const char* data, size_t n) override;
  char* CurrentDestination() const { return dest_; }

 private:
  char* dest_;
};

class Compressor {
 public:
  virtual ~Compressor();
  // Compresses `input` into `*output`; returns the compressed size.
  virtual size_t Compress(const std::string& input, std::string* output) = 0;
  // Decodes a whole stream into `*output`; false on a malformed stream.
  virtual bool Uncompress(const std::string& input, std::string* output) = 0;
  // Compresses everything the source holds; returns the bytes appended.
  virtual size_t CompressStream(Source* source, Sink* sink) = 0;
  // Decodes one stream from the source; false on a malformed stream (what
  // was decoded before the fault has still been appended).
  virtual bool UncompressStream(Source* source, Sink* sink) = 0;
  // The largest output of Compress for n input bytes.
  virtual size_t MaxCompressedLength(size_t n) = 0;
  virtual bool GetUncompressedLength(const std::string& compressed, size_t* length) = 0;
  virtual bool GetUncompressedLengthStream(Source* compressed, size_t* length) = 0;
};

// A new gipfeli compressor; the caller deletes it. Allocation failures throw.
Compressor* NewGipfeliCompressor();

}  // namespace compression
}  // namespace util
