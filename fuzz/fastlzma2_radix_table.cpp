// Builds fastlzma2's radix match table over the input and checks every entry
// against the data. Input: a settings byte (bits 0-1 the radix depth 6, 12,
// 42 or 254; bit 2 lists split in pieces; bit 3 the structured layout; bits
// 4-6 the buffer resize 0-4), a byte giving the history share of the block
// (start = size x byte / 256), then the block (at most 64 KiB). Every entry
// from start on must be null or link backwards to bytes that agree for its
// length (2 or more, within the block), every position with an earlier twin
// of its first two bytes must have a match, and no read may leave the block.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "tests/codecs/lzma_family/fastlzma2/radix_entries.h"

namespace {

using radix_entries::entry;
using radix_entries::Entry;

std::vector<fuzz::bytes> seeds(const fuzz::bytes& piece) {
  std::vector<fuzz::bytes> out;
  for (uint8_t settings : {0x04, 0x0B, 0x22, 0x03})
    out.push_back(fuzz::prefixed({settings, uint8_t(settings == 0x22 ? 100 : 0)}, piece));
  return out;
}

constexpr size_t kMaxBlock = 65536;

void check(const RMF_MatchTable* t, const uint8_t* d, size_t start, size_t end) {
  std::vector<bool> seen(65536, false);
  for (size_t p = 0; p < end; ++p) {
    const Entry e = entry(t, p);
    if (p >= start && e.link != RMF_NULL_LINK) {
      if (e.link >= p || e.len < 2 || e.len > end - p) __builtin_trap();
      if (std::memcmp(d + e.link, d + p, e.len) != 0) __builtin_trap();
    }
    if (p + 1 < end) {
      const unsigned v = unsigned(d[p]) << 8 | d[p + 1];
      if (p >= start && (e.link == RMF_NULL_LINK) == seen[v]) __builtin_trap();
      seen[v] = true;
    }
  }
}

}  // namespace

QUINDLE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const unsigned kDepths[] = {6, 12, 42, 254};
  const uint8_t settings = data[0];
  const size_t n = std::min(size - 2, kMaxBlock);
  const size_t start = n * data[1] / 256;
  const RMF_Params params{kMaxBlock, unsigned(settings >> 4 & 7) % 5, 2, unsigned(settings >> 2 & 1),
                          kDepths[settings & 3]};
  static radix_entries::TablePtr tables[2][5][2][4];
  auto& slot = tables[settings >> 3 & 1][params.bufferResize][params.splitLargeLists][settings & 3];
  if (!slot) slot.reset(RMF_createMatchTable_internal(&params, 0, 1, settings >> 3 & 1));
  RMF_MatchTable* t = slot.get();
  // The block in a heap block of its exact size.
  std::unique_ptr<uint8_t[]> block(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(block.get(), data + 2, n);
  RMF_initTable(t, block.get(), n);
  if (RMF_buildTable(t, 0, 0, FL2_DataBlock{block.get(), start, n}) != 0) __builtin_trap();
  check(t, block.get(), start, n);
  RMF_limitLengths(t, n);
  check(t, block.get(), start, n);
  return 0;
}
