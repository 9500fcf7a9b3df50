// zling::Decode: the stream of zling::Encode back into bytes. Corrupt data
// throws std::runtime_error; nothing of a chunk is written before the chunk
// has decoded whole.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/mem.h"
#include "zling.h"
#include "zling_huffman.h"
#include "zling_lz.h"
#include "zling_tables.h"

namespace zling {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

constexpr char kBadFlag[] = "zling::Decode(): invalid encflag.";
constexpr char kBadSize[] = "zling::Decode(): invalid block size.";
constexpr char kBadCode1[] = "zling::Decode(): invalid huffman stream. (bad code1)";
constexpr char kBadCode2[] = "zling::Decode(): invalid huffman stream. (bad code2)";
constexpr char kBadExtra[] = "zling::Decode(): invalid huffman stream. (bad ex-bits)";
constexpr char kBadLz[] = "zling::Decode(): lzdecode failed.";

constexpr int kFastBits = 10;
// A main symbol fits 10 bits; its code length (at most 10 in the first-level
// table) goes in the bits above.
constexpr int kSymbolBits = 10;
// Zero bytes kept after a block's coded data. The bit reader refills 32 bits
// whenever 31 or fewer remain, so decoding a valid block reads at most 7
// bytes past its data; reading beyond these means the entries overran it.
constexpr int kTailBytes = 8;

// Decodes `count` entries (one more when the last is a match) from a block's
// coded bytes (code lengths, then the bit stream), which kTailBytes zero
// bytes follow. Returns the entries stored.
int decode_entries(const uint8_t* coded, size_t coded_size, int count, uint16_t* symbols) {
  uint32_t len1[kMainSymbols], len2[kIndexSymbols];
  for (int i = 0; i < kMainSymbols / 2; ++i) {
    len1[2 * i] = coded[i] >> 4;
    len1[2 * i + 1] = coded[i] & 15;
  }
  for (int i = 0; i < kIndexSymbols / 2; ++i) {
    len2[2 * i] = coded[kMainTableBytes + i] >> 4;
    len2[2 * i + 1] = coded[kMainTableBytes + i] & 15;
  }
  uint16_t code1[kMainSymbols], code2[kIndexSymbols];
  huffman::ZlingMakeEncodeTable(len1, code1, kMainSymbols, kMainMaxLen);
  huffman::ZlingMakeEncodeTable(len2, code2, kIndexSymbols, kIndexMaxLen);
  uint16_t table15[1 << kMainMaxLen], table10[1 << kFastBits], table8[1 << kIndexMaxLen];
  huffman::ZlingMakeDecodeTable(len1, code1, table15, kMainSymbols, kMainMaxLen);
  huffman::ZlingMakeDecodeTable(len1, code1, table10, kMainSymbols, kFastBits);
  huffman::ZlingMakeDecodeTable(len2, code2, table8, kIndexSymbols, kIndexMaxLen);
  // The first-level table carries each symbol's length beside it, so the
  // common short codes need no second lookup.
  for (uint16_t& e : table10)
    if (e != huffman::kNoCode) e = uint16_t(e | len1[e] << kSymbolBits);

  const uint8_t* p = coded + kTableBytes;
  const uint8_t* const refill_limit = coded + coded_size + kTailBytes - 4;
  uint64_t bits = 0;
  unsigned avail = 0;
  int n = 0;
  while (n < count) {
    // An entry takes at most 15 + 8 + 8 bits: one refill covers it.
    if (avail < 32) {
      if (p > refill_limit) fail(kBadLz);
      bits |= uint64_t(mem::load_le32(p)) << avail;
      p += 4;
      avail += 32;
    }
    const uint32_t fast = table10[bits & ((1u << kFastBits) - 1)];
    uint32_t sym, len;
    if (fast != huffman::kNoCode) {
      sym = fast & ((1u << kSymbolBits) - 1);
      len = fast >> kSymbolBits;
    } else {
      sym = table15[bits & ((1u << kMainMaxLen) - 1)];
      if (sym >= kMainSymbols) fail(kBadCode1);
      len = len1[sym];
    }
    bits >>= len;
    avail -= len;
    symbols[n++] = uint16_t(sym);
    if (sym >= kMatchBase) {
      const uint32_t c = table8[bits & ((1u << kIndexMaxLen) - 1)];
      if (c >= kIndexSymbols) fail(kBadCode2);
      bits >>= len2[c];
      const unsigned extra = matchidx_bitlen[c];
      const uint32_t index = matchidx_base[c] + uint32_t(bits & ((1u << extra) - 1));
      bits >>= extra;
      avail -= len2[c] + extra;
      if (index >= kRingSize) fail(kBadExtra);
      symbols[n++] = uint16_t(index);
    }
  }
  return n;
}

}  // namespace

int Decode(Inputter* in, Outputter* out, ActionHandler* handler) {
  if (handler) {
    handler->SetInputterOutputter(in, out, false);
    handler->OnInit();
  }
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize + kSpare]);
  std::unique_ptr<uint8_t[]> coded(new uint8_t[kMaxCodedSize + kSpare]);
  std::unique_ptr<uint16_t[]> symbols(new uint16_t[kMaxBlockSymbols + kSpare]);
  std::unique_ptr<lz::ZlingRolzDecoder> rolz(new lz::ZlingRolzDecoder);

  bool stopped = false;  // an input or output error, or a sink that takes nothing
  while (!stopped && !in->IsEnd() && !in->IsErr()) {
    rolz->Reset();
    int pos = 0;
    while (!in->IsEnd() && !in->IsErr()) {
      const int flag = in->GetChar();
      if (flag == 0) break;
      if (flag != 1) fail(kBadFlag);
      const uint32_t end = in->GetUInt32();
      if (in->IsErr()) break;
      const uint32_t count = in->GetUInt32();
      if (in->IsErr()) break;
      const uint32_t coded_size = in->GetUInt32();
      if (in->IsErr()) break;
      if (end >= 0x80000000u || count > uint32_t(kMaxBlockSymbols) || coded_size > uint32_t(kMaxCodedSize) ||
          coded_size < uint32_t(kTableBytes))
        fail(kBadSize);

      size_t got = 0;
      while (got < coded_size && !in->IsEnd()) {
        const size_t n = in->GetData(coded.get() + got, coded_size - got);
        got += n;
        if (in->IsErr() || n == 0) break;
      }
      if (in->IsErr()) break;
      if (got < coded_size) fail(kBadSize);  // the stream ends inside the block
      std::memset(coded.get() + coded_size, 0, kTailBytes);

      const int entries = decode_entries(coded.get(), coded_size, int(count), symbols.get());
      if (rolz->Decode(symbols.get(), chunk.get(), entries, int(end), &pos) != 0) fail(kBadLz);
    }
    if (in->IsErr()) break;

    size_t done = 0;
    while (done < size_t(pos) && !out->IsErr()) {
      const size_t n = out->PutData(chunk.get() + done, size_t(pos) - done);
      if (n == 0 && !out->IsErr()) {
        stopped = true;
        break;
      }
      done += n;
    }
    if (out->IsErr()) break;
    if (handler && !stopped) handler->OnProcess(chunk.get(), size_t(pos));
  }

  if (handler) handler->OnDone();
  return stopped || in->IsErr() || out->IsErr() ? -1 : 0;
}

}  // namespace zling
