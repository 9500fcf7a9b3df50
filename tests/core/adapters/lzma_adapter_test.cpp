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

// Heap blocks and mapped ones (from 1 MiB up) on either side of the switch:
// each is writable from its first byte to its last, and freed by its kind.
TEST(LzmaAdapter, AllocatorBlocksOfEverySize) {
  constexpr size_t kMiB = size_t(1) << 20;
  for (size_t size : {size_t(1), size_t(4095), kMiB - 1, kMiB, kMiB + 1, 2 * kMiB, 3 * kMiB + 7}) {
    auto* b = static_cast<uint8_t*>(g_Alloc.Alloc(&g_Alloc, size));
    ASSERT_NE(nullptr, b) << size;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 16) << size;
    b[0] = 1;
    b[size - 1] = 2;
    EXPECT_EQ(2, b[size - 1]) << size;
    g_Alloc.Free(&g_Alloc, b);
  }
  // Sizes whose header would wrap the length are refused.
  EXPECT_EQ(nullptr, g_Alloc.Alloc(&g_Alloc, UINT64_MAX));
  EXPECT_EQ(nullptr, MyAlloc(SIZE_MAX - 8));
}

}  // namespace
