// The LZO rows: which compressor each level reaches, the shared work memory,
// and the checking decoders.
#include <lzo/lzo1.h>
#include <lzo/lzo1a.h>
#include <lzo/lzo1b.h>
#include <lzo/lzo1c.h>
#include <lzo/lzo1f.h>
#include <lzo/lzo1x.h>
#include <lzo/lzo1y.h>
#include <lzo/lzo1z.h>
#include <lzo/lzo2a.h>

#include <map>

#include "adapter_support.h"

namespace {

using namespace adapter_test;

struct level_case {
  const char* row;
  int level;
  lzo_compress_t expected;
  const char* expected_name;
};

#define CASE(row, level, fn) level_case{row, level, fn, #fn}

// Every level the rows and aliases name, and levels that fall back to the
// row's default compressor.
const level_case kLevelMap[] = {
    CASE("lzo1", 1, lzo1_compress),           CASE("lzo1", 99, lzo1_99_compress),
    CASE("lzo1", 5, lzo1_compress),           CASE("lzo1a", 1, lzo1a_compress),
    CASE("lzo1a", 99, lzo1a_99_compress),     CASE("lzo1b", 1, lzo1b_1_compress),
    CASE("lzo1b", 2, lzo1b_2_compress),       CASE("lzo1b", 3, lzo1b_3_compress),
    CASE("lzo1b", 4, lzo1b_4_compress),       CASE("lzo1b", 5, lzo1b_5_compress),
    CASE("lzo1b", 6, lzo1b_6_compress),       CASE("lzo1b", 7, lzo1b_7_compress),
    CASE("lzo1b", 8, lzo1b_8_compress),       CASE("lzo1b", 9, lzo1b_9_compress),
    CASE("lzo1b", 99, lzo1b_99_compress),     CASE("lzo1b", 999, lzo1b_999_compress),
    CASE("lzo1b", 10, lzo1b_1_compress),      CASE("lzo1b", 0, lzo1b_1_compress),
    CASE("lzo1c", 1, lzo1c_1_compress),       CASE("lzo1c", 2, lzo1c_2_compress),
    CASE("lzo1c", 3, lzo1c_3_compress),       CASE("lzo1c", 4, lzo1c_4_compress),
    CASE("lzo1c", 5, lzo1c_5_compress),       CASE("lzo1c", 6, lzo1c_6_compress),
    CASE("lzo1c", 7, lzo1c_7_compress),       CASE("lzo1c", 8, lzo1c_8_compress),
    CASE("lzo1c", 9, lzo1c_9_compress),       CASE("lzo1c", 99, lzo1c_99_compress),
    CASE("lzo1c", 999, lzo1c_999_compress),   CASE("lzo1c", 100, lzo1c_1_compress),
    CASE("lzo1f", 1, lzo1f_1_compress),       CASE("lzo1f", 999, lzo1f_999_compress),
    CASE("lzo1f", 99, lzo1f_1_compress),      CASE("lzo1x", 1, lzo1x_1_compress),
    CASE("lzo1x", 11, lzo1x_1_11_compress),   CASE("lzo1x", 12, lzo1x_1_12_compress),
    CASE("lzo1x", 15, lzo1x_1_15_compress),   CASE("lzo1x", 999, lzo1x_999_compress),
    CASE("lzo1x", 2, lzo1x_1_compress),       CASE("lzo1y", 1, lzo1y_1_compress),
    CASE("lzo1y", 999, lzo1y_999_compress),   CASE("lzo1y", 99, lzo1y_1_compress),
    CASE("lzo1z", 999, lzo1z_999_compress),   CASE("lzo1z", 1, lzo1z_999_compress),
    CASE("lzo2a", 999, lzo2a_999_compress),   CASE("lzo2a", 1, lzo2a_999_compress),
};

class LzoLevelMap : public testing::TestWithParam<level_case> {};

// The row's output at the level is byte for byte the expected compressor's.
// Some LZO compressors keep positions of earlier calls in their work memory
// and may use them, so both calls start from the same cleared block.
TEST_P(LzoLevelMap, LevelPicksItsCompressor) {
  const level_case& c = GetParam();
  const compressor_desc_t& r = row(c.row);
  const bytes in = fixtures::text(30000);
  workmem w(r, in.size(), c.level);
  ASSERT_NE(nullptr, w.wm);
  constexpr size_t kLargestWorkMemory = LZO1B_999_MEM_COMPRESS;

  bytes ours(in.size() + in.size() / 6 + 16384);
  std::memset(w.wm, 0, kLargestWorkMemory);
  const int64_t n = r.compress(in.data(), in.size(), ours.data(), ours.size(), c.level, 0, w.wm);
  ASSERT_GT(n, 0);
  ours.resize(size_t(n));

  bytes theirs(in.size() + in.size() / 6 + 16384);
  std::memset(w.wm, 0, kLargestWorkMemory);
  lzo_uint m = 0;
  ASSERT_EQ(LZO_E_OK, c.expected(in.data(), in.size(), theirs.data(), &m, w.wm));
  theirs.resize(m);
  EXPECT_TRUE(ours == theirs) << c.expected_name;
}

INSTANTIATE_TEST_SUITE_P(Rows, LzoLevelMap, testing::ValuesIn(kLevelMap), [](const auto& info) {
  return std::string(info.param.row) + "_" + std::to_string(info.param.level);
});

// The table above only tells variants apart if their outputs differ on its
// input: every variant's output on that text is distinct.
TEST(LzoLevelMapInput, VariantsGiveDistinctOutputs) {
  const bytes in = fixtures::text(30000);
  std::vector<uint8_t> wrkmem(LZO1B_999_MEM_COMPRESS);
  std::map<bytes, std::string> seen;
  for (const level_case& c : kLevelMap) {
    bytes out(in.size() + in.size() / 6 + 16384);
    std::memset(wrkmem.data(), 0, wrkmem.size());
    lzo_uint n = 0;
    ASSERT_EQ(LZO_E_OK, c.expected(in.data(), in.size(), out.data(), &n, wrkmem.data()));
    out.resize(n);
    auto [it, inserted] = seen.emplace(out, c.expected_name);
    EXPECT_TRUE(inserted || it->second == c.expected_name) << c.expected_name << " == " << it->second;
  }
}

const char* const kRows[] = {"lzo1", "lzo1a", "lzo1b", "lzo1c", "lzo1f", "lzo1x", "lzo1y", "lzo1z", "lzo2a"};

// The library check passes on this platform, and the rows share one block
// large enough for their largest compressor; without it they store.
TEST(LzoWorkMemory, InitGivesWorkMemoryAndItsAbsenceStores) {
  ASSERT_EQ(LZO_E_OK, lzo_init());
  const bytes in = fixtures::text(5000);
  bytes out(in.size() * 2 + 1024);
  for (const char* name : kRows) {
    const compressor_desc_t& r = row(name);
    EXPECT_EQ(quindle_lzo_init, r.init) << name;
    workmem w(r, in.size(), r.level_min);
    EXPECT_NE(nullptr, w.wm) << name;
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), out.size(), r.level_min, 0, nullptr)) << name;
  }
}

// The compressors take no capacity: a room below their worst case stores
// the chunk rather than letting them write past it.
TEST(LzoRoom, RoomBelowWorstCaseStores) {
  const bytes in = fixtures::random_bytes(10000, 4);
  for (const char* name : kRows) {
    const compressor_desc_t& r = row(name);
    workmem w(r, in.size(), r.level_min);
    bytes out(in.size());
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), out.size(), r.level_min, 0, w.wm)) << name;
  }
}

}  // namespace
