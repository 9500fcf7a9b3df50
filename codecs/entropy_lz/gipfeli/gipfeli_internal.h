// gipfeli's codec classes: the Compressor implementation, the LZ77 matcher,
// the entropy coder and the decoder's pieces. Callers outside the codec use
// gipfeli.h; the tests reach these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gipfeli.h"

namespace util {
namespace compression {
namespace gipfeli {

// Blocks and decoder windows hold this many decoded bytes.
constexpr size_t kBlockSize = 65536;
// Decoders accept lengths up to this (and length counts up to 4).
constexpr uint64_t kMaxDecodedLength = 0x7FFFFFFF;

// In-memory command words. A literal run is its length (1 to 65,536, bit 23
// clear). A copy has its length (4 to 67) in bits 24-31, bit 23 set and its
// distance (1 to 65,536) in bits 0-16.
constexpr uint32_t kCopyFlag = 1u << 23;
constexpr uint32_t kDistanceMask = 0x1FFFF;
inline uint32_t CopyCommand(uint32_t distance, uint32_t length) { return length << 24 | kCopyFlag | distance; }

class LZ77;

class Gipfeli : public Compressor {
 public:
  Gipfeli() = default;
  ~Gipfeli() override;
  Gipfeli(const Gipfeli&) = delete;
  Gipfeli& operator=(const Gipfeli&) = delete;

  size_t Compress(const std::string& input, std::string* output) override;
  bool Uncompress(const std::string& input, std::string* output) override;
  size_t CompressStream(Source* source, Sink* sink) override;
  bool UncompressStream(Source* source, Sink* sink) override;
  size_t MaxCompressedLength(size_t n) override;
  bool GetUncompressedLength(const std::string& compressed, size_t* length) override;
  bool GetUncompressedLengthStream(Source* compressed, size_t* length) override;

  // Compresses the whole input into `output` (room: MaxCompressedLength);
  // returns the bytes written.
  size_t RawCompress(const std::string& input, char* output);
  // Decodes a header-prefixed stream whose length the caller knows; the
  // header is skipped unchecked.
  bool RawUncompress(const char* data, size_t size, char* output, size_t length);
  // Decodes the blocks in [data, data + size) into exactly `length` bytes.
  bool InternalRawUncompress(const char* data, size_t size, char* output, size_t length);
  // Decodes the blocks left in the source and appends the decoded bytes.
  bool InternalRawUncompressStream(Source* source, Sink* sink, size_t length);

 private:
  struct CompressorState {
    LZ77* lz77 = nullptr;
    uint64_t size = 0;  // block size the LZ77 tables were made for
    ~CompressorState();
    LZ77* ReallocateLZ77(int32_t size);
  };
  struct DecompressorState {
    uint32_t* commands = nullptr;
    int32_t capacity = 0;
    ~DecompressorState();
    uint32_t* ReallocateCommands(int32_t count);
  };
  CompressorState* CompressorStateOrNew();
  DecompressorState* DecompressorStateOrNew();

  CompressorState* compressor_state_ = nullptr;
  DecompressorState* decompressor_state_ = nullptr;
};

// Greedy hash-table matcher over one block, reaching into the previous one.
class LZ77 {
 public:
  explicit LZ77(int32_t size);
  ~LZ77();
  LZ77(const LZ77&) = delete;
  LZ77& operator=(const LZ77&) = delete;

  // Sizes the hash for `size` (at most the size made for) and clears it.
  void ResetHashTable(int32_t size);
  // Matches the n bytes at `in`; `prev` is the 65,536-byte block before it
  // (none for the first). The outputs point into this object.
  void CompressFragment(const uint8_t* in, size_t n, const uint8_t* prev, const uint8_t** content,
                        uint32_t* content_size, const uint32_t** commands, uint32_t* command_count);

  static size_t MaxCompressedContentSize(size_t n) { return n; }
  // A literal run and the copy after it cover at least 5 bytes.
  static size_t MaxCompressedCommandsSize(size_t n) { return n * 2 / 5 + 2; }
  int hash_bits() const { return bits_; }

 private:
  uint8_t* content_;
  uint32_t* commands_;
  uint16_t* table_;
  int32_t bits_;
};

// Appends the copy commands for one match (split into pieces of 64 while
// longer than 67) at commands[*count...]; returns the new count.
uint32_t EmitCopyForTesting(uint32_t distance, uint32_t length, uint32_t* commands, uint32_t* count);
// Appends the length header for the source's Available bytes; returns its size.
size_t EncodeLength(Source* source, Sink* sink);

// Chooses the short (6-bit) and long (8-bit) literal codes from the byte
// values' frequency classes (0 to 15).
class EntropyCodeBuilder {
 public:
  void FindLimits(const uint8_t* classes);
  // codes[v] and lengths[v] (6, 8 or 10) for every byte value.
  void ProduceSymbolOrder(const uint8_t* classes, uint16_t* codes, uint8_t* lengths);

 private:
  int32_t short_limit_ = -1;
  int32_t long_limit_ = -1;
  int32_t short_left_ = 0;
  int32_t long_left_ = 0;
};

// Writes one block: command count, command bits, literal section.
class Entropy {
 public:
  // Returns the position after the block.
  char* Compress(const uint8_t* literals, uint32_t literal_count, const uint32_t* commands, uint32_t command_count,
                 char* output);
  // Writes the command bit stream at `output`.
  void CompressCommands(const uint32_t* commands, uint32_t count, char* output);
  // Mask, group maps and flags for the given code lengths; returns their size.
  static int BuildEntropyCodeBitmask(const uint8_t* lengths, char* output);
  char* GetWriteBitsOutput() const { return start_; }
  size_t GetWriteBitsOutputSize() const { return size_t(pos_ - start_) / 8; }

 private:
  char* start_ = nullptr;
  char* pos_ = nullptr;
};

// A cursor over a Source for the stream decoder, completing reads across
// the source's fragments.
class Reader {
 public:
  explicit Reader(Source* source);
  // Leaves the source just after the last byte read.
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next k (<= 8) bytes, in place or gathered; none when the input ends.
  const uint8_t* Read(size_t k) {
    if (size_t(end_ - ptr_) >= k) {
      const uint8_t* p = ptr_;
      ptr_ += k;
      return p;
    }
    return ReadSlow(k);
  }
  // Copies the next n bytes to dest; false when the input ends first.
  bool ReadInto(uint8_t* dest, size_t n);
  // The current fragment is used up and the source holds nothing beyond it.
  bool AtEnd() const { return ptr_ == end_ && source_->Available() == length_; }
  // The unread bytes of the current fragment, for reading in place.
  const uint8_t* Here() const { return ptr_; }
  size_t InPlace() const { return size_t(end_ - ptr_); }
  void Advance(size_t n) { ptr_ += n; }

 private:
  const uint8_t* ReadSlow(size_t k);
  // Skips the current fragment and peeks the next; false when none.
  bool NextFragment();

  Source* source_;
  const uint8_t* ptr_;
  const uint8_t* end_;
  size_t length_;
  uint8_t scratch_[8];
};

// Decodes `count` commands from the bit stream at p (input ends at `end`);
// returns the position after the last word loaded, or none when the bits
// ran past the end.
const uint8_t* DecompressCommands(const uint8_t* p, const uint8_t* end, uint32_t count, uint32_t* out);
bool DecompressCommandsStream(Reader* reader, uint32_t count, uint32_t* out);
// Reads the group maps and flags after a non-zero mask (popcount(mask) + 12
// bytes) into the short (32) and long (64) tables; returns the position after
// them, or none when they do not give exactly 32 short and 64 long values.
const uint8_t* DecompressMask(uint32_t mask, const uint8_t* p, uint8_t* short_table, uint8_t* long_table);

// Reads `count` bytes of blocks from `source` into a buffer and hands them
// out 65,536 at a time, the previous block staying readable.
class BlockReader {
 public:
  explicit BlockReader(Source* source);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  struct Block {
    const uint8_t* data;
    size_t size;
  };
  // The next block; size 0 when nothing remains.
  Block GetNextBlock();

 private:
  Source* source_;
  size_t block_size_;
  uint8_t* buffers_[2];
  size_t direct_length_;
  size_t remaining_;
  const uint8_t* direct_;
};

namespace testing {
int ExposeOrder(int index);
int ExposeKLengthBits(int index);
int ExposeKOffsetBits(int index);
int ExposeKBitsType(int index);
}  // namespace testing

}  // namespace gipfeli
}  // namespace compression
}  // namespace util
