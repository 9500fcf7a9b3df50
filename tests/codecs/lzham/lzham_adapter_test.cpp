// The lzham rows' adapters: the exact stream of a short chunk at every
// level and dictionary, the failure line of the compressor, and the
// decompressor's result on streams the decoder refuses.
#include <gtest/gtest.h>

#include <string>

#include "core/compressors.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

TEST(LzhamAdapter, ShortChunkAtEveryLevelAndDictionary) {
  const bytes abc = {'a', 'b', 'c'};
  for (int64_t extra : {0, 22, 24})
    for (int64_t level = 0; level <= 4; ++level) {
      bytes out(64);
      const int64_t n = quindle_lzham_compress(abc.data(), abc.size(), out.data(), out.size(), level, extra, nullptr);
      ASSERT_EQ(13, n) << extra << " " << level;
      out.resize(size_t(n));
      EXPECT_EQ(fixtures::hex("80 00 00 80 80 61 62 63 C0 02 4D 01 27"), out);
      bytes back(3);
      EXPECT_EQ(3, quindle_lzham_decompress(out.data(), out.size(), back.data(), back.size(), level, extra, nullptr));
      EXPECT_EQ(abc, back);
    }
}

TEST(LzhamAdapter, FailingStatusPrintsItsLine) {
  // A capacity too small for the stream: status 7.
  const bytes in = fixtures::text(1000);
  bytes out(10);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, quindle_lzham_compress(in.data(), in.size(), out.data(), out.size(), 2, 22, nullptr));
  EXPECT_EQ("Compression test failed with status 7!\n", testing::internal::GetCapturedStdout());
}

TEST(LzhamAdapter, RefusedStreamsDecompressToNothing) {
  const bytes in = fixtures::text(500);
  bytes c(1024);
  const int64_t n = quindle_lzham_compress(in.data(), in.size(), c.data(), c.size(), 1, 22, nullptr);
  ASSERT_GT(n, 0);
  c.resize(size_t(n));
  bytes back(in.size());
  // Stored text is a raw block: a wrong check byte (status 9) gives nothing.
  const bytes raw = fixtures::random_bytes(300, 1);
  bytes r(1024);
  const int64_t rn = quindle_lzham_compress(raw.data(), raw.size(), r.data(), r.size(), 1, 22, nullptr);
  ASSERT_EQ(int64_t(raw.size() + 10), rn);
  r[3] ^= 1;
  bytes raw_back(raw.size());
  EXPECT_EQ(0, quindle_lzham_decompress(r.data(), size_t(rn), raw_back.data(), raw_back.size(), 1, 22, nullptr));
  // An empty chunk (status 4) gives nothing.
  EXPECT_EQ(0, quindle_lzham_decompress(c.data(), 0, back.data(), back.size(), 1, 22, nullptr));
  EXPECT_EQ(int64_t(in.size()), quindle_lzham_decompress(c.data(), c.size(), back.data(), back.size(), 1, 22, nullptr));
  EXPECT_EQ(in, back);
}

}  // namespace
