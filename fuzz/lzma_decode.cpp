// The lzma row's decoder on arbitrary streams and capacities. Where the row
// decodes a stream, the incremental decoder fed in pieces (sizes and output
// limits drawn from the capacity word's unused high bits) must produce the
// same bytes.
#include <cstring>
#include <memory>

#include "fuzz/row_decoder.h"
#include "lzma_codec.h"

namespace {

// Our own row's chunks (header and stream) at a fast-parser level and two
// optimum-parser levels.
std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  return fuzz::row_seeds(piece, quindle_lzma_compress, {0, 5, 9});
}

void plain_free(const ISzAlloc*, void* p) { MyFree(p); }
void* plain_alloc(const ISzAlloc*, uint64_t n) { return MyAlloc(size_t(n)); }
const ISzAlloc kAlloc = {plain_alloc, plain_free};

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::row_decode d;
  if (!fuzz::decode_through_row(data, size, quindle_lzma_decompress, d) || d.n == 0) return 0;
  const fuzz::capacity_input& in = d.in;
  const uint8_t* chunk = d.stream.get();
  const int64_t n = d.n;
  uint32_t rng = (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) /
                 (fuzz::kMaxCapacity + 1);

  // The same stream through LzmaDec_DecodeToDic in pieces.
  LzmaDec dec{};
  if (LzmaDec_AllocateProbs(&dec, chunk, 5, &kAlloc) != SZR_OK) __builtin_trap();
  std::unique_ptr<uint8_t[]> window(new uint8_t[in.capacity]);
  dec.window = window.get();
  dec.windowSize = in.capacity;
  LzmaDec_Init(&dec);
  const uint8_t* s = chunk + 5;
  size_t left = in.stream_size - 5;
  SzResult res = SZR_OK;
  LzmaStatus status = LZS_NONE;
  for (;;) {
    rng = rng * 1103515245u + 12345u;
    const size_t in_step = std::min<size_t>(left, (rng >> 16) % 41);
    rng = rng * 1103515245u + 12345u;
    const uint64_t limit = std::min<uint64_t>(in.capacity, dec.windowPos + (rng >> 16) % 600);
    size_t used = in_step;
    res = LzmaDec_DecodeToDic(&dec, limit, s, &used, limit == in.capacity ? LZF_MUST_END : LZF_PARTIAL_OK, &status);
    if (used > in_step) __builtin_trap();
    s += used;
    left -= used;
    if (res != SZR_OK || status == LZS_END_MARKER) break;
    if (limit == in.capacity && (status == LZS_END_NO_MARKER || status == LZS_UNFINISHED)) break;
    if (status == LZS_NEED_INPUT && left == 0) break;
  }
  LzmaDec_FreeProbs(&dec, &kAlloc);
  // The row accepted the stream: the pieces must have decoded it alike.
  if (res != SZR_OK || status == LZS_NEED_INPUT || dec.windowPos != uint64_t(n)) __builtin_trap();
  if (n && std::memcmp(window.get(), d.out.get(), size_t(n)) != 0) __builtin_trap();
  return 0;
}
