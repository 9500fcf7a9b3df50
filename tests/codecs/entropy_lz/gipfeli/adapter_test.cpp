// The gipfeli row's adapters: the output capacity holds for compression and
// decompression (a stream that would pass it gives 0 and writes nothing
// beyond it), and success reports the capacity.
#include <gtest/gtest.h>

#include <cstring>

#include "core/compressors.h"
#include "gipfeli_support.h"

namespace gipfeli_test {
namespace {

constexpr uint8_t kCanary = 0xA5;

struct result {
  int64_t n;
  bytes out;         // the first `cap` bytes of the output buffer
  bool canary_kept;  // nothing written past cap
};

result run(compressor_fn_t fn, const bytes& in, size_t cap) {
  bytes buf(cap + 64, kCanary);
  const int64_t n = fn(in.data(), in.size(), buf.data(), cap, 0, 0, nullptr);
  bool kept = true;
  for (size_t i = cap; i < buf.size(); ++i) kept &= buf[i] == kCanary;
  buf.resize(cap);
  return {n, buf, kept};
}

TEST(GipfeliAdapter, CompressStaysWithinTheCapacity) {
  const bytes random = fixtures::random_bytes(10000, 21);
  const result r = run(quindle_gipfeli_compress, random, 5000);
  EXPECT_EQ(0, r.n);
  EXPECT_TRUE(r.canary_kept);

  // With room the adapter writes the driver's stream; one byte less stores.
  const bytes text = fixtures::text(150000);
  const bytes stream = compress_stream(text);
  const result full = run(quindle_gipfeli_compress, text, stream.size());
  EXPECT_EQ(int64_t(stream.size()), full.n);
  EXPECT_EQ(stream, full.out);
  const result short_by_one = run(quindle_gipfeli_compress, text, stream.size() - 1);
  EXPECT_EQ(0, short_by_one.n);
  EXPECT_TRUE(short_by_one.canary_kept);
}

TEST(GipfeliAdapter, DecompressStaysWithinTheCapacity) {
  const bytes stream17 = compress_stream(bytes(17, 'a'));
  const result r = run(quindle_gipfeli_decompress, stream17, 16);
  EXPECT_EQ(0, r.n);
  EXPECT_TRUE(r.canary_kept);

  // Several windows, capacity one short of the header's length.
  const bytes text = fixtures::text(150000);
  const bytes stream = compress_stream(text);
  const result cut = run(quindle_gipfeli_decompress, stream, text.size() - 1);
  EXPECT_EQ(0, cut.n);
  EXPECT_TRUE(cut.canary_kept);

  // Success reports the capacity it was given.
  const result ok = run(quindle_gipfeli_decompress, stream, text.size());
  EXPECT_EQ(int64_t(text.size()), ok.n);
  EXPECT_TRUE(ok.canary_kept);
  EXPECT_TRUE(ok.out == text);

  // A damaged stream fails.
  bytes bad = stream;
  bad.back() ^= 0x40;
  bad.pop_back();
  EXPECT_EQ(0, run(quindle_gipfeli_decompress, bad, text.size()).n);
}

}  // namespace
}  // namespace gipfeli_test
