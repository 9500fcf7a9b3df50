// The lzma row's decompress adapter and the core's allocator record.
#include <gtest/gtest.h>

#include "core/compressors.h"
#include "lzma_codec.h"
#include "support/fixtures.h"
#include "support/lzma_oracle.h"

namespace {

using fixtures::bytes;

int64_t decompress(const bytes& chunk, size_t cap) {
  // The chunk sits at the end of its allocation so that any read past it is caught.
  std::unique_ptr<uint8_t[]> in(new uint8_t[chunk.size() + 1]);
  uint8_t* at = in.get() + 1;
  std::copy(chunk.begin(), chunk.end(), at);
  bytes out(cap + 1, 0xEE);
  const int64_t n = quindle_lzma_decompress(at, chunk.size(), out.data(), cap, 0, 0, nullptr);
  EXPECT_EQ(0xEE, out[cap]);
  return n;
}

TEST(LzmaAdapter, DecodesWithTheExactCapacity) {
  for (uint32_t preset : {0u, 6u}) {
    const bytes input = fixtures::sample_prefix("html", 30000);
    lzma_oracle::lzma1_options o;
    o.preset = preset;
    const bytes chunk = lzma_oracle::encode_with_header(input, o);
    bytes out(input.size());
    EXPECT_EQ(int64_t(input.size()), quindle_lzma_decompress(chunk.data(), chunk.size(), out.data(), out.size(), 0, 0, nullptr));
    EXPECT_TRUE(out == input);
    // One byte less room, or one byte more expected: the stream does not end there.
    EXPECT_EQ(0, decompress(chunk, input.size() - 1));
    EXPECT_EQ(0, decompress(chunk, input.size() + 1));
  }
}

// A chunk shorter than its properties header decodes to nothing; the decoder
// is never handed a wrapped input length.
TEST(LzmaAdapter, ChunksOfFewerThanFiveBytes) {
  const bytes header = {0x5D, 0x00, 0x00, 0x01, 0x00};
  for (size_t n = 0; n <= 4; ++n) EXPECT_EQ(0, decompress(bytes(header.begin(), header.begin() + n), 100)) << n;
  // The header alone: no stream at all.
  EXPECT_EQ(0, decompress(header, 100));
}

TEST(LzmaAdapter, AllocatorRecord) {
  EXPECT_EQ(nullptr, MyAlloc(0));
  EXPECT_EQ(nullptr, g_Alloc.Alloc(&g_Alloc, 0));
  void* b = g_Alloc.Alloc(&g_Alloc, 100);
  ASSERT_NE(nullptr, b);
  g_Alloc.Free(&g_Alloc, b);
  g_Alloc.Free(&g_Alloc, nullptr);
  MyFree(nullptr);
}

}  // namespace
