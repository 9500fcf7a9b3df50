// LZHAM compressor memory: its large areas (window, tree links, match
// records) are reserved per call but only the part the input reaches is
// ever written, seen through a recording allocator and in a real run.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzham_lzcomp.h"
#include "support/child_peak.h"
#include "support/fixtures.h"
#include "support/sanitizer.h"

namespace {

constexpr uint8_t kMark = 0xCD;
constexpr size_t kLarge = size_t(1) << 20;

struct large_block {
  size_t size;
  size_t written;  // bytes no longer holding the mark when freed
};
std::vector<large_block>* g_large = nullptr;

// Marks every large block when it is made and counts, when it is freed,
// how many of its bytes were written meanwhile.
void* recording_realloc(void* block, size_t size, size_t* actual, uint32_t movable, void*) {
  if (!block) {
    void* p = std::malloc(size);
    if (p && size >= kLarge) std::memset(p, kMark, size);
    if (actual) *actual = p ? malloc_usable_size(p) : 0;
    return p;
  }
  if (!size) {
    const size_t n = malloc_usable_size(block);
    if (n >= kLarge) {
      const uint8_t* b = static_cast<const uint8_t*>(block);
      size_t written = 0;
      for (size_t i = 0; i < n; ++i) written += b[i] != kMark;
      g_large->push_back({n, written});
    }
    std::free(block);
    if (actual) *actual = 0;
    return nullptr;
  }
  void* p = movable ? std::realloc(block, size) : nullptr;
  if (actual) *actual = malloc_usable_size(p ? p : block);
  return p;
}

size_t recording_msize(void* block, void*) { return block ? malloc_usable_size(block) : 0; }

TEST(LzhamMemory, LargeAreasWrittenOnlyWhereTheInputReaches) {
  std::vector<large_block> blocks;
  g_large = &blocks;
  lzham::lzham_lib_set_memory_callbacks(recording_realloc, recording_msize, nullptr);
  const fixtures::bytes in = fixtures::sample_prefix("alice29.txt", 20000);
  lzham_compress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = 20;
  p.level = 1;
  // The streaming compressor does not know the input's size, so it reserves
  // the whole dictionary.
  lzham_compress_state_ptr c = lzham::lzham_lib_compress_init(&p);
  std::vector<uint8_t> out(in.size() + 1024);
  size_t in_n = in.size(), n = out.size();
  const auto st = lzham::lzham_lib_compress2(c, in.data(), &in_n, out.data(), &n, lzham_flush_finish);
  lzham::lzham_lib_compress_deinit(c);
  lzham::lzham_lib_set_memory_callbacks(nullptr, nullptr, nullptr);
  g_large = nullptr;
  ASSERT_EQ(lzham_comp_status_success, st);
  // Window and mirror (1 MiB), links (8 MiB) and the records of 12 probes
  // per byte of a 128 KiB block (9 MiB): written for the 20,000 input bytes
  // only (the window and its mirror twice, 8 bytes of links and at most six
  // 6-byte records per byte).
  ASSERT_GE(blocks.size(), 3u);
  for (const large_block& b : blocks) EXPECT_LE(b.written, in.size() * 36) << "block of " << b.size << " bytes";

  // The one-call compressor knows the input's length: a shorter stream than
  // the dictionary gets a window and links of its own length only.
  blocks.clear();
  g_large = &blocks;
  lzham::lzham_lib_set_memory_callbacks(recording_realloc, recording_msize, nullptr);
  n = out.size();
  EXPECT_EQ(lzham_comp_status_success,
            lzham::lzham_lib_compress_memory(&p, out.data(), &n, in.data(), in.size(), nullptr));
  lzham::lzham_lib_set_memory_callbacks(nullptr, nullptr, nullptr);
  g_large = nullptr;
  for (const large_block& b : blocks) EXPECT_LT(b.size, 2u << 20);
}

TEST(EndToEndMemory, LzhamLevel4PeakResidentSize) {
  if (fixtures::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  const fixtures::child_peak p = fixtures::peak_resident(
      {QUINDLE_BIN, "-t0,0", "-i1,1", "-x", "-elzham,4", std::string(QUINDLE_SAMPLES_DIR) + "/paper-100k.pdf"});
  EXPECT_EQ(0, p.exit_code) << p.report;
  if (!p.measured) GTEST_SKIP() << "timer cannot read its child's memory here:\n" << p.report;
  EXPECT_LT(p.mib, 64u) << "peak resident MiB\n" << p.report;
}

}  // namespace
