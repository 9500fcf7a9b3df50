// zling::Encode: chunks of up to 16 MiB, each coded as blocks of up to
// 262,144 symbol entries followed by a 0 byte.
//
// Block: flag 1, then big-endian 32-bit end position (within the chunk),
// entry count and coded size, then the coded bytes: 257 + 16 bytes of 4-bit
// code lengths (even symbol in the high nibble) and the bit stream.
#include <algorithm>
#include <memory>
#include <new>

#include "common/mem.h"
#include "platform/memory.h"
#include "zling.h"
#include "zling_huffman.h"
#include "zling_lz.h"
#include "zling_tables.h"

namespace zling {

namespace {

// Coded bytes of one block at the very worst (every entry a 15-bit code, a
// match adding 16 bits of index): far beyond what Huffman codes of a real
// block reach, so the stream limit kMaxCodedSize is checked, not assumed.
constexpr size_t kCodedCapacity = kTableBytes + size_t(kMaxBlockSymbols) * 16 / 8 + 16;

// Codes one block's entries: tables and bit stream into `coded`; returns the
// coded size.
size_t code_block(const uint16_t* symbols, int count, uint8_t* coded) {
  uint32_t freq1[kMainSymbols] = {}, freq2[kIndexSymbols] = {};
  for (int i = 0; i < count; ++i) {
    const uint16_t sym = symbols[i];
    ++freq1[sym];
    if (sym >= kMatchBase) ++freq2[matchidx_code[symbols[++i]]];
  }
  uint32_t len1[kMainSymbols], len2[kIndexSymbols];
  uint16_t code1[kMainSymbols], code2[kIndexSymbols];
  huffman::ZlingMakeLengthTable(freq1, len1, kMainSymbols, kMainMaxLen);
  huffman::ZlingMakeLengthTable(freq2, len2, kIndexSymbols, kIndexMaxLen);
  huffman::ZlingMakeEncodeTable(len1, code1, kMainSymbols, kMainMaxLen);
  huffman::ZlingMakeEncodeTable(len2, code2, kIndexSymbols, kIndexMaxLen);

  for (int i = 0; i < kMainSymbols / 2; ++i) coded[i] = uint8_t(len1[2 * i] << 4 | len1[2 * i + 1]);
  for (int i = 0; i < kIndexSymbols / 2; ++i) coded[kMainTableBytes + i] = uint8_t(len2[2 * i] << 4 | len2[2 * i + 1]);

  // Bits from the least significant end; whole 32-bit groups go out as soon
  // as they are complete (an entry adds at most 31 bits).
  uint8_t* op = coded + kTableBytes;
  uint64_t acc = 0;
  unsigned pending = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t sym = symbols[i];
    acc |= uint64_t(code1[sym]) << pending;
    pending += len1[sym];
    if (sym >= kMatchBase) {
      const uint32_t index = symbols[++i];
      const uint32_t c = matchidx_code[index];
      acc |= uint64_t(code2[c]) << pending;
      pending += len2[c];
      acc |= uint64_t(index - matchidx_base[c]) << pending;
      pending += matchidx_bitlen[c];
    }
    if (pending >= 32) {
      mem::store_le32(op, uint32_t(acc));
      op += 4;
      acc >>= 32;
      pending -= 32;
    }
  }
  for (; pending > 0; pending = pending > 8 ? pending - 8 : 0) {
    *op++ = uint8_t(acc);
    acc >>= 8;
  }
  return size_t(op - coded);
}

// The matcher's tables (10.6 MB), read at random all over. For a chunk of
// 4 MiB or more they are mapped in 2 MiB pages, which spares most TLB misses;
// for a smaller one, faulting them in afresh would cost more than that saves,
// so they come from the heap, whose memory the next call reuses. Made with
// the first chunk, whose length decides.
class rolz_tables {
 public:
  static constexpr int kMappedFrom = 4 << 20;
  rolz_tables() = default;
  rolz_tables(const rolz_tables&) = delete;
  rolz_tables& operator=(const rolz_tables&) = delete;
  ~rolz_tables() {
    if (!mapped_) return;
    mapped_->~ZlingRolzEncoder();
    platform::unmap_zeroed(mapped_, sizeof(lz::ZlingRolzEncoder));
  }
  void make(int chunk_len) {
    if (chunk_len >= kMappedFrom) {
      if (void* m = platform::map_zeroed(sizeof(lz::ZlingRolzEncoder))) {
        mapped_ = new (m) lz::ZlingRolzEncoder;
        return;
      }
    }
    heap_.reset(new lz::ZlingRolzEncoder);
  }
  lz::ZlingRolzEncoder* get() const { return mapped_ ? mapped_ : heap_.get(); }
  lz::ZlingRolzEncoder* operator->() const { return get(); }

 private:
  lz::ZlingRolzEncoder* mapped_ = nullptr;
  std::unique_ptr<lz::ZlingRolzEncoder> heap_;
};

// PutData until everything is taken or the sink reports an error.
bool put_all(Outputter* out, const uint8_t* data, size_t len) {
  while (len > 0 && !out->IsErr()) {
    const size_t n = out->PutData(data, len);
    if (n == 0 && !out->IsErr()) return false;  // a sink that neither takes nor fails
    data += n;
    len -= n;
  }
  return !out->IsErr();
}

}  // namespace

int Encode(Inputter* in, Outputter* out, ActionHandler* handler, int level) {
  if (handler) {
    handler->SetInputterOutputter(in, out, true);
    handler->OnInit();
  }
  if (level < 0 || level > 4) {
    if (handler) handler->OnDone();
    return -1;
  }

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize + kSpare]);
  std::unique_ptr<uint8_t[]> coded(new uint8_t[kCodedCapacity]);
  std::unique_ptr<uint16_t[]> symbols(new uint16_t[kMaxBlockSymbols + kSpare]);
  rolz_tables rolz;

  bool failed = false;
  int block_level = level;
  while (!failed && !in->IsEnd() && !in->IsErr()) {
    int len = 0;
    while (len < kChunkSize && !in->IsEnd()) {
      const size_t n = in->GetData(chunk.get() + len, size_t(kChunkSize - len));
      len += int(n);
      if (in->IsErr()) break;
      if (n == 0) break;
    }
    if (in->IsErr()) break;
    if (!rolz.get()) rolz.make(len);
    rolz->Reset();

    int pos = 0;
    while (pos < len) {
      out->PutChar(1);
      if (out->IsErr()) break;
      const int start = pos;
      const int count = rolz->Encode(block_level, chunk.get(), symbols.get(), len, kMaxBlockSymbols, &pos);
      const size_t coded_size = code_block(symbols.get(), count, coded.get());
      // The stream cannot carry a larger block; no real input comes near it.
      if (coded_size > size_t(kMaxCodedSize)) {
        failed = true;
        break;
      }
      out->PutUInt32(uint32_t(pos));
      if (out->IsErr()) break;
      out->PutUInt32(uint32_t(count));
      if (out->IsErr()) break;
      out->PutUInt32(uint32_t(coded_size));
      if (out->IsErr()) break;
      if (!put_all(out, coded.get(), coded_size)) {
        failed = true;
        break;
      }
      // A block that barely shrinks sends the next one to the fastest level.
      block_level = double(coded_size) / double(pos - start + 1) > 0.95 ? 0 : level;
    }
    if (failed || out->IsErr()) break;
    out->PutChar(0);
    if (out->IsErr()) break;
    if (handler) handler->OnProcess(chunk.get(), size_t(len));
  }

  if (handler) handler->OnDone();
  return failed || in->IsErr() || out->IsErr() ? -1 : 0;
}

}  // namespace zling
