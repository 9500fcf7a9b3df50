// Drives csc's reading side: the block reader, the range decoder and raw-bit
// reader, every symbol decoder and the three inverse filters. Input: a byte
// choosing the block size (65,536, 1, 5 or 64) and the delta width, a count
// c, c bytes naming what to read next (symbol, integer, literal, stored or
// delta payload, segment restart), then the block stream. Afterwards the
// inverse filters run over the decoded payloads and over the stream bytes.
// Nothing may be read or written out of bounds.
#include <cstring>
#include <vector>

#include "csc_filters.h"
#include "fuzz/fuzz_support.h"
#include "tests/codecs/lzma_family/csc/csc_script.h"

namespace {

using namespace csc_script;

constexpr uint32_t kBlockSizes[4] = {65536, 1, 5, 64};
constexpr uint32_t kMaxPayload = 1u << 16;

// A seed: a random script with the piece as literal, stored and delta
// payloads, framed with the read list that decodes it.
std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t selector : {0, 1, 6, 11}) {
    auto script = random_script(piece.size() * 4 + selector, 180);
    const size_t cut = std::min<size_t>(piece.size(), 3000);
    Step lits, stored, rle;
    lits.op = Op::kLiterals;
    stored.op = Op::kStored;
    rle.op = Op::kRle;
    lits.payload.assign(piece.begin(), piece.begin() + long(cut));
    stored.payload.assign(piece.begin(), piece.begin() + long(std::min<size_t>(cut, 300)));
    rle.payload = lits.payload;
    script.insert(script.begin() + 20, lits);
    script.insert(script.begin() + 60, stored);
    script.insert(script.begin() + 100, rle);
    fuzz::bytes in = {selector, uint8_t(script.size())};
    for (const Step& st : script) in.push_back(uint8_t(read_of(st.op)));
    const fuzz::bytes s = encode(script, kBlockSizes[selector & 3]);
    in.insert(in.end(), s.begin(), s.end());
    out.push_back(std::move(in));
  }
  return out;
}

void run_filters(const uint8_t* data, size_t size, uint32_t width) {
  if (size == 0) return;
  csc::Filters f;
  f.Init(heap());
  std::vector<uint8_t> b(data, data + size);
  const uint32_t n = uint32_t(b.size());
  try {
    f.Inverse_Dict(b.data(), n);
    f.Inverse_E89(b.data(), n);
    f.Inverse_Delta(b.data(), n, width);
  } catch (const csc::Error&) {
  }
  f.Destroy();
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const uint32_t block_size = kBlockSizes[selector & 3];
  const uint32_t width = csc::DltIndex[(selector >> 2) % 5];
  const size_t count = std::min<size_t>(data[1], size - 2);
  const uint8_t* reads = data + 2;
  const uint8_t* stream = reads + count;
  const size_t stream_size = size - 2 - count;

  SpanReader r(stream, stream_size);
  csc::MemIO io;
  io.Init(&r.base, block_size, heap());
  csc::SymbolDecoder d;
  if (d.Init(&io, heap()) != 0) __builtin_trap();
  std::vector<uint8_t> payloads;
  try {
    if (d.StartSegment() == 0) {
      for (size_t i = 0; i < count; ++i) {
        Step st;
        if (!decode_step(d, Read(reads[i] % kReadKinds), st, kMaxPayload)) break;
        payloads.insert(payloads.end(), st.payload.begin(), st.payload.end());
      }
    }
  } catch (const csc::Error& e) {
    if (e.code != csc::CSC_E_READ) __builtin_trap();
  }
  d.Destroy();
  io.Destroy();
  run_filters(payloads.data(), payloads.size(), width);
  run_filters(stream, stream_size, width);
  return 0;
}
