// Compression: the greedy LZ77 matcher over 65,536-byte blocks (matches may
// reach into the previous block) and the two drivers that write the length
// header and the entropy-coded blocks.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "gipfeli_internal.h"

namespace util {
namespace compression {
namespace gipfeli {

namespace {

// The last bytes of a block that never start a match, so that every probe
// and 8-byte load near the matching position stays inside the block.
constexpr size_t kInputMargin = 15;

inline uint32_t HashBytes(uint32_t bytes, int shift) { return (bytes * 0x1E35A7BDu) >> shift; }
inline uint32_t Hash(const uint8_t* p, int shift) { return HashBytes(mem::load_le32(p), shift); }

inline int HashBits(int32_t size) {
  const uint32_t n = uint32_t(size) | 256;
  return std::min(15, int(mem::bsr32(n)));
}

// A match longer than 67 goes out as pieces of 64 until 4 to 67 remain.
inline uint32_t* EmitCopy(uint32_t* cmd, uint32_t distance, uint32_t length) {
  while (length >= 68) {
    *cmd++ = CopyCommand(distance, 64);
    length -= 64;
  }
  *cmd++ = CopyCommand(distance, length);
  return cmd;
}

// Match length past the first 4 bytes when the candidate lies in a previous
// block that does not sit just before this one in memory: the candidate
// side runs to the previous block's end and continues at `in` only where
// an 8-byte step ends exactly there.
size_t ExtendAcrossBlocks(const uint8_t* cand, const uint8_t* ip, const uint8_t* prev, const uint8_t* in, size_t n) {
  const uint8_t* s = cand + 4;
  const uint8_t* d = ip + 4;
  const uint8_t* s_end = prev + kBlockSize;
  const uint8_t* const d_end = in + n;
  bool crossed = false;
  while (s_end - s >= 8 && d_end - d >= 8) {
    const uint64_t diff = mem::load64(s) ^ mem::load64(d);
    if (diff) return size_t(d - ip) - 4 + (mem::ctz64(diff) >> 3);
    s += 8;
    d += 8;
    if (!crossed && s == s_end) {
      crossed = true;
      s = in;
      s_end = in + n;
    }
  }
  while (s < s_end && d < d_end && *s == *d) {
    ++s;
    ++d;
  }
  return size_t(d - ip) - 4;
}

}  // namespace

LZ77::LZ77(int32_t size) : content_(nullptr), commands_(nullptr), table_(nullptr), bits_(HashBits(size)) {
  const size_t n = size_t(size);
  std::unique_ptr<uint8_t[]> content(new uint8_t[MaxCompressedContentSize(n)]);
  std::unique_ptr<uint32_t[]> commands(new uint32_t[MaxCompressedCommandsSize(n)]);
  table_ = new uint16_t[size_t(1) << bits_]();
  content_ = content.release();
  commands_ = commands.release();
}

LZ77::~LZ77() {
  delete[] content_;
  delete[] commands_;
  delete[] table_;
}

void LZ77::ResetHashTable(int32_t size) {
  bits_ = HashBits(size);
  std::memset(table_, 0, sizeof(uint16_t) << bits_);
}

void LZ77::CompressFragment(const uint8_t* in, size_t n, const uint8_t* prev, const uint8_t** content,
                            uint32_t* content_size, const uint32_t** commands, uint32_t* command_count) {
  uint8_t* lit = content_;
  uint32_t* cmd = commands_;
  const uint8_t* next_emit = in;
  const uint8_t* const in_end = in + n;
  // The previous block sits just before this one (then the match extension
  // may run across the boundary as through one buffer).
  const bool adjacent = prev && prev + kBlockSize == in;

  if (n >= kInputMargin) {
    const uint8_t* const limit = in_end - kInputMargin;
    const int shift = 32 - bits_;
    uint16_t* const table = table_;
    const uint8_t* ip = in + 1;
    uint32_t h = Hash(ip, shift);
    for (;;) {
      // Probe one position after another, the step growing by one every
      // 32 misses. A table entry below ip's offset points into this block,
      // any other into the previous one.
      uint32_t skip = 32;
      const uint8_t* next = ip;
      const uint8_t* cand;
      bool in_prev;
      do {
        ip = next;
        const uint32_t cur = h;
        next = ip + (skip++ >> 5);
        if (next > limit) goto remainder;
        const uint32_t o = table[cur];
        h = Hash(next, shift);
        table[cur] = uint16_t(ip - in);
        in_prev = in + o >= ip;
        cand = in_prev ? prev + o : in + o;
      } while (mem::load32(cand) != mem::load32(ip));

      // The literals before the match; short runs move as 16 bytes (at
      // least 15 input bytes follow ip, and the content has as much room).
      {
        const size_t run = size_t(ip - next_emit);
        *cmd++ = uint32_t(run);
        if (run <= 16)
          mem::copy16(lit, next_emit);
        else
          std::memcpy(lit, next_emit, run);
        lit += run;
      }

      // Matches, as long as the position right after one starts another.
      for (;;) {
        size_t len;
        uint32_t distance;
        if (in_prev) {
          len = 4 + (adjacent ? mem::common_prefix(ip + 4, cand + 4, in_end)
                              : ExtendAcrossBlocks(cand, ip, prev, in, n));
          distance = uint32_t((prev + kBlockSize - cand) + (ip - in));
        } else {
          len = 4 + mem::common_prefix(ip + 4, cand + 4, in_end);
          distance = uint32_t(ip - cand);
        }
        cmd = EmitCopy(cmd, distance, uint32_t(len));
        ip += len;
        next_emit = ip;
        if (ip >= limit) goto remainder;
        // Enter the three positions before ip and look ip itself up, all
        // from one 8-byte load.
        const uint64_t x = mem::load_le64(ip - 3);
        table[HashBytes(uint32_t(x), shift)] = uint16_t(ip - in - 3);
        table[HashBytes(uint32_t(x >> 8), shift)] = uint16_t(ip - in - 2);
        table[HashBytes(uint32_t(x >> 16), shift)] = uint16_t(ip - in - 1);
        const uint32_t cur = HashBytes(uint32_t(x >> 24), shift);
        const uint32_t o = table[cur];
        table[cur] = uint16_t(ip - in);
        in_prev = in + o >= ip;
        cand = in_prev ? prev + o : in + o;
        if (mem::load32(cand) != uint32_t(x >> 24)) break;
      }
      ++ip;
      h = Hash(ip, shift);
    }
  }

remainder:
  if (next_emit < in_end) {
    const size_t run = size_t(in_end - next_emit);
    *cmd++ = uint32_t(run);
    std::memcpy(lit, next_emit, run);
    lit += run;
  }
  *content = content_;
  *content_size = uint32_t(lit - content_);
  *commands = commands_;
  *command_count = uint32_t(cmd - commands_);
}

uint32_t EmitCopyForTesting(uint32_t distance, uint32_t length, uint32_t* commands, uint32_t* count) {
  *count = uint32_t(EmitCopy(commands + *count, distance, length) - commands);
  return *count;
}

namespace {

// The length header: the number of significant bytes of n, then n in that
// many little-endian bytes. Returns its size.
size_t WriteLength(uint64_t n, char* out) {
  size_t k = 0;
  while (k < 8 && (n >> (8 * k)) != 0) ++k;
  out[0] = char(k);
  for (size_t i = 0; i < k; ++i) out[1 + i] = char(n >> (8 * i));
  return 1 + k;
}

}  // namespace

size_t EncodeLength(Source* source, Sink* sink) {
  char header[9];
  const size_t n = WriteLength(source->Available(), header);
  sink->Append(header, n);
  return n;
}

size_t Gipfeli::RawCompress(const std::string& input, char* output) {
  const size_t total = input.size();
  char* out = output + WriteLength(total, output);
  LZ77* lz77 = CompressorStateOrNew()->ReallocateLZ77(int32_t(std::min(total, kBlockSize)));
  const uint8_t* const base = reinterpret_cast<const uint8_t*>(input.data());
  Entropy entropy;
  for (size_t s = 0; s < total; s += kBlockSize) {
    const uint8_t* content;
    const uint32_t* commands;
    uint32_t content_size, command_count;
    lz77->CompressFragment(base + s, std::min(kBlockSize, total - s), s ? base + s - kBlockSize : nullptr, &content,
                           &content_size, &commands, &command_count);
    out = entropy.Compress(content, content_size, commands, command_count, out);
  }
  return size_t(out - output);
}

BlockReader::BlockReader(Source* source)
    : source_(source), block_size_(kBlockSize), buffers_{nullptr, nullptr}, direct_length_(0),
      remaining_(source->Available()), direct_(nullptr) {
  size_t len = 0;
  const char* p = source_->Peek(&len);
  if (len >= remaining_) {
    direct_ = reinterpret_cast<const uint8_t*>(p);
    direct_length_ = remaining_;
  }
}

BlockReader::~BlockReader() {
  if (direct_length_) source_->Skip(direct_length_);
  delete[] buffers_[0];
  delete[] buffers_[1];
}

BlockReader::Block BlockReader::GetNextBlock() {
  const size_t n = std::min(remaining_, block_size_);
  if (n == 0) return {nullptr, 0};
  if (direct_) {
    // Blocks are views of the source's memory, one after another.
    const uint8_t* p = direct_;
    direct_ += n;
    remaining_ -= n;
    return {p, n};
  }
  // Two buffers in turn; each has 8 bytes beyond a block, where the next
  // block's first bytes are copied, so a 4-byte probe at the previous
  // block's end reads the bytes that follow it in the input.
  std::swap(buffers_[0], buffers_[1]);
  if (!buffers_[0]) buffers_[0] = new uint8_t[block_size_ + 8]();
  uint8_t* const buf = buffers_[0];
  size_t got = 0;
  while (got < n) {
    size_t len = 0;
    const char* p = source_->Peek(&len);
    if (len == 0) break;
    const size_t take = std::min(len, n - got);
    std::memcpy(buf + got, p, take);
    source_->Skip(take);
    got += take;
  }
  remaining_ = got < n ? 0 : remaining_ - n;
  if (buffers_[1]) std::memcpy(buffers_[1] + block_size_, buf, 8);
  return {buf, got};
}

size_t Gipfeli::CompressStream(Source* source, Sink* sink) {
  const size_t total = source->Available();
  char header[9];
  const size_t header_size = WriteLength(total, header);
  sink->Append(header, header_size);

  CompressorState* state = CompressorStateOrNew();
  BlockReader reader(source);
  BlockReader::Block block = reader.GetNextBlock();
  LZ77* lz77 = state->ReallocateLZ77(int32_t(block.size));

  // A scratch of a multiple of 4,096 bytes; when the sink takes it over as a
  // block of its own, the next block gets a new one.
  std::unique_ptr<char[]> scratch;
  size_t scratch_size = 0;
  size_t written = header_size;
  Entropy entropy;
  const uint8_t* prev = nullptr;
  while (block.size) {
    const uint8_t* content;
    const uint32_t* commands;
    uint32_t content_size, command_count;
    lz77->CompressFragment(block.data, block.size, prev, &content, &content_size, &commands, &command_count);
    // Bound: 25 bits per command, 10 per literal, 50 bytes of count and tables.
    const size_t bound = (((size_t(command_count) * 25 + 63) >> 6) + ((size_t(content_size) * 10 + 63) >> 6)) * 8 + 50;
    if (scratch_size < bound) {
      scratch.reset();
      scratch_size = 0;
      const size_t size = (bound & ~size_t(4095)) + 4096;
      scratch.reset(new char[size]);
      scratch_size = size;
    }
    size_t offered = 0;
    char* buf = sink->GetAppendBuffer(bound, bound, scratch.get(), bound, &offered);
    const size_t len = size_t(entropy.Compress(content, content_size, commands, command_count, buf) - buf);
    if (buf == scratch.get()) {
      MemBlock* taken = new NewedMemBlock(scratch.get(), len, len);
      scratch.release();
      scratch_size = 0;
      sink->AppendMemBlock(taken);
    } else {
      sink->Append(buf, len);
    }
    prev = block.data;
    written += len;
    block = reader.GetNextBlock();
  }
  return written;
}

}  // namespace gipfeli
}  // namespace compression
}  // namespace util
