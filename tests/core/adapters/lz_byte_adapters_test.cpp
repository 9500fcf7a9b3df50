// Adapters of the byte-oriented LZ rows: which codec entry each level reaches,
// the result widths, and the guards that store a chunk rather than let a codec
// write past its capacity or take a length its int or 32-bit sizes cannot hold.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "blosclz.h"
#include "core/compressors.h"
#include "fastlz.h"
#include "lzf.h"
#include "shrinker.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

// Lengths the codecs' int or 32-bit parameters cannot take; the adapters
// must refuse them before touching any byte (the pointers are never read).
constexpr uint64_t kHuge = uint64_t(1) << 33;
constexpr uint64_t kJustOverInt = uint64_t(INT_MAX) + 1;

TEST(LzByteAdapters, OversizedChunksAreStored) {
  uint8_t in[1] = {0}, out[1] = {0};
  for (uint64_t n : {kHuge, kJustOverInt}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(0, quindle_fastlz_compress(in, n, out, n * 2, 1, 0, nullptr));
    EXPECT_EQ(0, quindle_fastlz_decompress(in, n, out, 100, 1, 0, nullptr));
    EXPECT_EQ(0, quindle_fastlz_decompress(in, 100, out, n, 1, 0, nullptr));
    EXPECT_EQ(0, quindle_blosclz_compress(in, n, out, n * 2, 9, 0, nullptr));
    EXPECT_EQ(0, quindle_blosclz_decompress(in, 100, out, n, 9, 0, nullptr));
    EXPECT_EQ(0, quindle_shrinker_compress(in, n, out, n * 2, 0, 0, nullptr));
    EXPECT_EQ(0, quindle_shrinker_decompress(in, 100, out, n, 0, 0, nullptr));
  }
  EXPECT_EQ(0, quindle_lzf_compress(in, kHuge, out, kHuge * 2, 0, 0, nullptr));
  EXPECT_EQ(0, quindle_lzf_decompress(in, 100, out, kHuge, 0, 0, nullptr));
  // FastLZ's worst case must fit an int too, not only the input length.
  EXPECT_EQ(0, quindle_fastlz_compress(in, uint64_t(INT_MAX) - 100, out, kHuge, 1, 0, nullptr));
}

// The compressors that take no capacity run only when the capacity covers
// their worst case; below it the chunk is stored and nothing is written.
TEST(LzByteAdapters, CapacityBelowTheWorstCaseStores) {
  const bytes in = fixtures::text(1000);
  struct row_case {
    const char* name;
    compressor_fn_t compress;
    int64_t level;
    size_t worst;
  };
  const row_case rows[] = {
      {"fastlz1", quindle_fastlz_compress, 1, fastlz_compress_bound(in.size())},
      {"fastlz2", quindle_fastlz_compress, 2, fastlz_compress_bound(in.size())},
      {"shrinker", quindle_shrinker_compress, 0, in.size()},
  };
  for (const row_case& r : rows) {
    SCOPED_TRACE(r.name);
    bytes out(r.worst + 16, 0xA5);
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), r.worst - 1, r.level, 0, nullptr));
    for (uint8_t b : out) ASSERT_EQ(0xA5, b);
    EXPECT_GT(r.compress(in.data(), in.size(), out.data(), r.worst, r.level, 0, nullptr), 0);
  }
}

TEST(LzByteAdapters, LzfLevelsPickTheBuild) {
  const bytes in = fixtures::text(5000);
  bytes a(6000), b(6000);
  for (int64_t level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    const int64_t n = quindle_lzf_compress(in.data(), in.size(), a.data(), a.size(), level, 0, nullptr);
    const unsigned expect = level == 0 ? lzf_compress(in.data(), unsigned(in.size()), b.data(), unsigned(b.size()))
                                       : lzf_compress_very(in.data(), unsigned(in.size()), b.data(), unsigned(b.size()));
    ASSERT_EQ(int64_t(expect), n);
    EXPECT_EQ(bytes(b.begin(), b.begin() + n), bytes(a.begin(), a.begin() + n));
  }
}

// "signed" rows pass the codec's -1 on as -1.
TEST(LzByteAdapters, ShrinkerFailureIsNegative) {
  const bytes in = fixtures::text(20);  // below the codec's minimum size
  bytes out(100);
  EXPECT_EQ(-1, quindle_shrinker_compress(in.data(), in.size(), out.data(), out.size(), 0, 0, nullptr));
  const bytes bad = {0x20, 0x05, 'a'};
  EXPECT_EQ(-1, quindle_shrinker_decompress(bad.data(), bad.size(), out.data(), 50, 0, 0, nullptr));
  EXPECT_EQ(-1, quindle_lzjb_decompress(bad.data(), 0, out.data(), 50, 0, 0, nullptr));
}

TEST(LzByteAdapters, LzjbStoresWhenTheOutputDoesNotFit) {
  const bytes in = fixtures::random_bytes(500, 5);
  bytes out(600);
  EXPECT_EQ(int64_t(in.size()), quindle_lzjb_compress(in.data(), in.size(), out.data(), 500, 0, 0, nullptr));
}

}  // namespace
