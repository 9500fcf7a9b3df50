// The zstd rows: the window cap of zstd22/zstd24 and the parameters that
// reach the frame, long-distance matching in the LDM rows only, negative
// levels, and the entry points without work memory.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <map>
#include <memory>

#include "adapter_support.h"
#include "core/adapters/zstd_workmem.h"

namespace {

using namespace adapter_test;

// The window size the produced frame declares. A frame whose window covers
// its whole content declares no window; its content size stands for it.
uint64_t frame_window(const bytes& frame) {
  ZSTD_frameHeader h;
  EXPECT_EQ(0u, ZSTD_getFrameHeader(&h, frame.data(), frame.size()));
  return h.windowSize;
}

// Text that is not one short period: the samples joined, cut to n bytes.
bytes long_input(size_t n) {
  bytes b;
  for (const char* s : {"lcet10.txt", "plrabn12.txt", "kppkn.gtb", "html_x_4", "urls.10K", "alice29.txt"}) {
    const bytes part = fixtures::sample(s);
    b.insert(b.end(), part.begin(), part.end());
  }
  while (b.size() < n) b.insert(b.end(), b.begin(), b.begin() + std::min(b.size(), n - b.size()));
  b.resize(n);
  return b;
}

struct window_case {
  const char* row;
  int level;
  size_t input;
  uint64_t window;  // 0: a single-segment frame (window = content size)
};

class ZstdWindow : public testing::TestWithParam<window_case> {};

// Level 17 chooses a window log of 23 for inputs above 4 MiB and level 1 one
// of 19; zstd22 lowers 23 to 22 and keeps 19, zstd24 keeps both. The LDM rows
// get the same window, not the larger one long-distance matching would
// otherwise pick.
TEST_P(ZstdWindow, FrameCarriesTheCappedWindow) {
  const window_case& c = GetParam();
  const compressor_desc_t& r = row(c.row);
  static const bytes big = long_input((4 << 20) + 65536);
  const bytes in(big.begin(), big.begin() + c.input);
  const bytes frame = compress(r, in, c.level);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(c.window ? c.window : c.input, frame_window(frame));

  bytes out;
  ASSERT_EQ(int64_t(in.size()), decompress(r, frame, out, in.size(), c.level));
  EXPECT_TRUE(out == in);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ZstdWindow,
    testing::Values(window_case{"zstd22", 17, (4 << 20) + 65536, 1 << 22},
                    window_case{"zstd22LDM", 17, (4 << 20) + 65536, 1 << 22},
                    window_case{"zstd", 17, (4 << 20) + 65536, 0}, window_case{"zstd24", 17, (4 << 20) + 65536, 0},
                    window_case{"zstd22", 1, 1 << 20, 1 << 19}, window_case{"zstd24", 1, 1 << 20, 1 << 19},
                    window_case{"zstdLDM", 1, 1 << 20, 1 << 19}, window_case{"zstd24LDM", 1, 1 << 20, 1 << 19}),
    [](const auto& info) { return std::string(info.param.row) + "_level" + std::to_string(info.param.level); });

// The work memory keeps the parameters of the last call, with the cap applied.
TEST(ZstdParameters, WorkMemoryRecordsTheAppliedParameters) {
  const compressor_desc_t& r = row("zstd22");
  const bytes in = long_input((4 << 20) + 65536);
  workmem w(r, in.size(), 19);
  bytes out(in.size() + in.size() / 6 + 16384);
  ASSERT_GT(r.compress(in.data(), in.size(), out.data(), out.size(), 19, r.extra_param, w.wm), 0);
  const ZSTD_parameters& p = static_cast<zstd_workmem*>(w.wm)->params;
  const ZSTD_parameters lib = ZSTD_getParams(19, in.size(), 0);
  ASSERT_GT(lib.cParams.windowLog, 22u);
  EXPECT_EQ(22u, p.cParams.windowLog);
  EXPECT_EQ(lib.cParams.strategy, p.cParams.strategy);
  EXPECT_EQ(lib.cParams.strategy >= ZSTD_btlazy2 && lib.cParams.strategy <= ZSTD_btultra ? 23u : 22u,
            p.cParams.chainLog);
  EXPECT_EQ(1, p.fParams.contentSizeFlag);
}

// One work memory through changing levels and chunk lengths gives each call
// the output of a fresh one: no parameter of an earlier call stays behind.
TEST(ZstdParameters, ReusedWorkMemoryMatchesFreshOne) {
  const bytes big = long_input(300000), small = long_input(3000);
  const struct {
    const char* row;
    const bytes* in;
    int level;
  } calls[] = {{"zstd22", &big, 19}, {"zstd22", &small, 19}, {"zstd22", &big, 1},  {"zstd22", &big, 19},
               {"zstd_fast", &big, -5}, {"zstd_fast", &big, -1}, {"zstd22LDM", &big, 3}, {"zstd22LDM", &small, 12}};
  std::map<std::string, std::unique_ptr<workmem>> shared;
  for (const auto& c : calls) {
    const compressor_desc_t& r = row(c.row);
    auto& w = shared[c.row];
    if (!w) w = std::make_unique<workmem>(r, c.in->size(), c.level);
    bytes out(c.in->size() + c.in->size() / 6 + 16384);
    const int64_t n = r.compress(c.in->data(), c.in->size(), out.data(), out.size(), c.level, r.extra_param, w->wm);
    ASSERT_GT(n, 0);
    out.resize(size_t(n));
    EXPECT_TRUE(out == compress(r, *c.in, c.level)) << c.row << " level " << c.level << " on " << c.in->size();
  }
}

// Two copies of a random block 1.25 MiB apart, inside the 2 MiB window that
// levels 5 and 12 choose for this input but beyond what level 5's hash table
// still remembers: long-distance matching finds the copy, the regular match
// finder does not (level 5), or finds it with other sequences (level 12).
bytes long_repeats() {
  const bytes block = fixtures::random_bytes(256 << 10, 21);
  const bytes gap = fixtures::random_bytes(1 << 20, 22);
  bytes in = block;
  in.insert(in.end(), gap.begin(), gap.end());
  in.insert(in.end(), block.begin(), block.end());
  return in;
}

class ZstdLdm : public testing::TestWithParam<const char*> {};

TEST_P(ZstdLdm, LdmRowDiffersFromPlainRow) {
  const std::string plain = GetParam();
  const bytes in = long_repeats();
  for (int level : {5, 12}) {
    SCOPED_TRACE(level);
    const bytes a = compress(row(plain), in, level);
    const bytes b = compress(row(plain + "LDM"), in, level);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_FALSE(a == b) << "long-distance matching made no difference";
    if (level == 5) {
      EXPECT_LT(b.size() + (200 << 10), a.size()) << "the distant copy was not found";
    }
    bytes out;
    ASSERT_EQ(int64_t(in.size()), decompress(row(plain + "LDM"), b, out, in.size(), level));
    EXPECT_TRUE(out == in);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ZstdLdm, testing::Values("zstd", "zstd22", "zstd24"),
                         [](const auto& info) { return std::string(info.param); });

// The negative levels reach the library as such: each faster level gives a
// larger output than the one before it on text, and all of them more than level 1.
TEST(ZstdFast, NegativeLevelsAreFasterLevels) {
  const bytes in = long_input(1 << 20);
  size_t previous = compress(row("zstd"), in, 1).size();
  for (int level = -1; level >= -5; --level) {
    const size_t size = compress(row("zstd_fast"), in, level).size();
    EXPECT_GT(size, previous) << "level " << level;
    previous = size;
  }
}

TEST(ZstdWorkMemory, WithoutWorkMemoryNothingIsDone) {
  const bytes in = fixtures::text(1000);
  bytes out(20000);
  EXPECT_EQ(0, quindle_zstd_compress(in.data(), in.size(), out.data(), out.size(), 1, 0, nullptr));
  EXPECT_EQ(0, quindle_zstd_LDM_compress(in.data(), in.size(), out.data(), out.size(), 1, 0, nullptr));
  EXPECT_EQ(0, quindle_zstd_decompress(in.data(), in.size(), out.data(), out.size(), 1, 0, nullptr));
  quindle_zstd_deinit(nullptr);
}

// A library error is a very large unsigned value: negative for the benchmark.
TEST(ZstdErrors, ErrorsAreNegative) {
  const compressor_desc_t& r = row("zstd");
  const bytes in = fixtures::text(5000);
  bytes frame = compress(r, in, 3);
  ASSERT_FALSE(frame.empty());
  bytes out;
  EXPECT_LT(decompress(r, frame, out, in.size() - 1, 3), 0) << "capacity one byte short";
  frame[frame.size() / 2] ^= 0x55;
  frame.resize(frame.size() - 3);
  EXPECT_LT(decompress(r, frame, out, in.size(), 3), 0) << "damaged and truncated";
  workmem w(r, in.size(), 3);
  bytes tiny(10);
  EXPECT_LT(r.compress(in.data(), in.size(), tiny.data(), tiny.size(), 3, 0, w.wm), 0) << "output too small";
}

}  // namespace
