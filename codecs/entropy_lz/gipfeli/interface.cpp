// The object interface: sources, sinks, memory blocks, the Compressor's
// string calls and the states a Gipfeli object keeps between calls.
#include <cstring>
#include <new>

#include "gipfeli_internal.h"

namespace util {
namespace compression {

// Backs the object interface with pointer-advancing memory sources and sinks, and gives the codec
// its whole-string calls. Compress grows the output to a worst-case bound, lets RawCompress fill
// it and trims it, while both decoding calls step over the length header and pass the blocks to
// InternalRawUncompress. A Gipfeli object creates its working states on first use and keeps them,
// so later calls reuse the tables and buffers.
Source::~Source() = default;

ByteArraySource::~ByteArraySource() = default;
size_t ByteArraySource::Available() const { return left_; }
const char* ByteArraySource::Peek(size_t* len) {
  *len = left_;
  return ptr_;
}
// No bounds check: a larger n than remains would wrap the unsigned left_.
void ByteArraySource::Skip(size_t n) {
  ptr_ += n;
  left_ -= n;
}

MemBlock::~MemBlock() = default;
NewedMemBlock::~NewedMemBlock() { delete[] array_; }

Sink::~Sink() = default;
void Sink::AppendMemBlock(MemBlock* block) {
  Append(block->data(), block->size());
  delete block;
}
// The requested sizes are ignored here, so the caller's scratch must already hold min_size bytes.
char* Sink::GetAppendBuffer(size_t, size_t, char* scratch, size_t scratch_size, size_t* allocated_size) {
  *allocated_size = scratch_size;
  return scratch;
}

UncheckedByteArraySink::~UncheckedByteArraySink() = default;
void UncheckedByteArraySink::Append(const char* data, size_t n) {
  // Equal pointers mean the caller filled the destination in place, so only the position moves.
  if (data != dest_ && n) std::memcpy(dest_, data, n);
  dest_ += n;
}

Compressor::~Compressor() = default;

Compressor* NewGipfeliCompressor() { return new gipfeli::Gipfeli(); }

namespace gipfeli {

Gipfeli::~Gipfeli() {
  delete compressor_state_;
  delete decompressor_state_;
}

Gipfeli::CompressorState::~CompressorState() { delete lz77; }

LZ77* Gipfeli::CompressorState::ReallocateLZ77(int32_t n) {
  // The double cast turns a negative n into a huge value, which fails this test and reaches the
  // throw below.
  if (lz77 && size >= uint64_t(int64_t(n))) {
    lz77->ResetHashTable(n);
    return lz77;
  }
  if (n < 0) throw std::bad_array_new_length();
  size = uint64_t(n);
  delete lz77;
  // Cleared before the allocation, so if that throws, the destructor won't delete the old matcher
  // again.
  lz77 = nullptr;
  lz77 = new LZ77(n);
  return lz77;
}

Gipfeli::DecompressorState::~DecompressorState() { delete[] commands; }

// Growing discards the old contents.
uint32_t* Gipfeli::DecompressorState::ReallocateCommands(int32_t count) {
  if (commands && capacity >= count) return commands;
  if (count < 0) throw std::bad_array_new_length();
  delete[] commands;
  commands = nullptr;
  capacity = 0;
  commands = new uint32_t[size_t(count)];
  capacity = count;
  return commands;
}

Gipfeli::CompressorState* Gipfeli::CompressorStateOrNew() {
  if (!compressor_state_) compressor_state_ = new CompressorState();
  return compressor_state_;
}

Gipfeli::DecompressorState* Gipfeli::DecompressorStateOrNew() {
  if (!decompressor_state_) decompressor_state_ = new DecompressorState();
  return decompressor_state_;
}

// A whole block can grow to 81,978 bytes (every literal as a 10-bit code);
// the rest grows by at most 10/8 per byte; 75 covers the header and one
// block's fixed parts.
size_t Gipfeli::MaxCompressedLength(size_t n) {
  // For 100 bytes: (1000 + 63) >> 6 is 16 words, so 128 + 0 + 75 = 203.
  return ((((n % kBlockSize) * 10 + 63) >> 6) * 8) + 81978 * (n >> 16) + 75;
}

size_t Gipfeli::Compress(const std::string& input, std::string* output) {
  output->resize(MaxCompressedLength(input.size()));
  const size_t n = RawCompress(input, &(*output)[0]);
  output->resize(n);
  return n;
}

bool Gipfeli::Uncompress(const std::string& input, std::string* output) {
  size_t length;
  if (!GetUncompressedLength(input, &length)) return false;
  // The cast keeps a count byte above 127 from turning negative where char is signed.
  const size_t header = 1 + uint8_t(input[0]);
  output->resize(length);
  return InternalRawUncompress(input.data() + header, input.size() - header, &(*output)[0], length);
}

bool Gipfeli::RawUncompress(const char* data, size_t size, char* output, size_t length) {
  // The size test comes first so data[0] is never read from empty input; a count byte of 2 needs
  // at least 3 bytes.
  if (size == 0 || size < 1 + size_t(uint8_t(data[0]))) return false;
  const size_t header = 1 + uint8_t(data[0]);
  return InternalRawUncompress(data + header, size - header, output, length);
}

}  // namespace gipfeli
}  // namespace compression
}  // namespace util
