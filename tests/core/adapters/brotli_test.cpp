// The brotli rows: the window size each row asks for reaches the stream.
#include "adapter_support.h"

namespace {

using namespace adapter_test;

// The window bits a brotli stream declares in its first bits (read from the
// least significant bit up): 0 -> 16; else 3 bits n, n != 0 -> 17 + n; else
// 3 bits m, m != 0 -> 8 + m; else 17.
int window_bits(const bytes& stream) {
  const unsigned v = stream.at(0);
  if (!(v & 1)) return 16;
  const unsigned n = (v >> 1) & 7;
  if (n) return 17 + int(n);
  const unsigned m = (v >> 4) & 7;
  return m ? 8 + int(m) : 17;
}

struct window_case {
  const char* row;
  int bits;
};

class BrotliWindow : public testing::TestWithParam<window_case> {};

TEST_P(BrotliWindow, StreamDeclaresTheRowsWindow) {
  const compressor_desc_t& r = row(GetParam().row);
  const bytes in = fixtures::text(100000);
  for (int level : {0, 1, 5, 9, 10, 11}) {
    const bytes packed = compress(r, in, level);
    ASSERT_FALSE(packed.empty()) << "level " << level;
    EXPECT_EQ(GetParam().bits, window_bits(packed)) << "level " << level;
    bytes out;
    ASSERT_EQ(int64_t(in.size()), decompress(r, packed, out, in.size(), level));
    EXPECT_TRUE(out == in);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BrotliWindow,
                         testing::Values(window_case{"brotli", 22}, window_case{"brotli22", 22},
                                         window_case{"brotli24", 24}),
                         [](const auto& info) { return std::string(info.param.row); });

}  // namespace
