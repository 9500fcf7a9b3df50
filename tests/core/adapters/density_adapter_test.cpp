// The density row's adapters: the compressor is held to the capacity it is
// given, and the decompressor reports a stream's length only when it fits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "adapter_support.h"
#include "density.h"

namespace {

using adapter_test::bytes;

TEST(DensityAdapter, CompressStaysWithinItsCapacity) {
  // Random bytes do not shrink: the stream would pass 10,000 bytes, so the
  // row asks for the chunk to be stored and writes nothing past the capacity.
  const bytes in = fixtures::random_bytes(10000, 77);
  const compressor_desc_t& row = adapter_test::row("density");
  for (int64_t level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    std::unique_ptr<uint8_t[]> out(new uint8_t[10000 + 512]);
    std::memset(out.get() + 10000, 0xA5, 512);
    EXPECT_EQ(0, row.compress(in.data(), in.size(), out.get(), 10000, level, row.extra_param, nullptr));
    for (size_t i = 10000; i < 10000 + 512; ++i) ASSERT_EQ(0xA5, out[i]) << "write past the capacity at " << i;
  }
}

TEST(DensityAdapter, DecompressWantsTheExactLength) {
  const bytes in = fixtures::text(3000);
  const compressor_desc_t& row = adapter_test::row("density");
  for (int64_t level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const bytes packed = adapter_test::compress(row, in, level);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed[3], level);
    // The benchmark's buffers leave slack after every chunk.
    bytes out(in.size() + 256);
    EXPECT_EQ(int64_t(in.size()), row.decompress(packed.data(), packed.size(), out.data(), in.size(), level, 0, nullptr));
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    // Told of a shorter chunk, the decoder runs into the slack: a failure.
    EXPECT_EQ(0, row.decompress(packed.data(), packed.size(), out.data(), in.size() - 100, level, 0, nullptr));
  }
}

}  // namespace
