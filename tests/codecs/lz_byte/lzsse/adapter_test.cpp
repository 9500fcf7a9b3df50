// The benchmark rows of LZSSE: work memory, chunks the codec cannot take, and
// failures reported as failures.
#include <gtest/gtest.h>

#include <cstring>

#include "core/compressors.h"
#include "support/fixtures.h"

namespace {

const compressor_desc_t& row(const char* name) {
  for (size_t i = 0; i < comp_desc_count; ++i)
    if (!std::strcmp(comp_desc[i].name, name)) return comp_desc[i];
  ADD_FAILURE() << name;
  return comp_desc[0];
}

const char* const kRows[] = {"lzsse2", "lzsse4", "lzsse4fast", "lzsse8", "lzsse8fast"};

TEST(LzsseRows, WithoutWorkMemoryEveryChunkIsStored) {
  const fixtures::bytes in = fixtures::text(5000);
  fixtures::bytes out(in.size() * 2);
  for (const char* name : kRows) {
    const compressor_desc_t& r = row(name);
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), out.size(), r.level_max, 0, nullptr)) << name;
    r.deinit(nullptr);
  }
}

// Positions inside the codec are signed 32-bit: a chunk of 2 GiB or more is
// stored (the adapter returns before touching the buffers).
TEST(LzsseRows, ChunksOf2GiBOrMoreAreStored) {
  const fixtures::bytes in = fixtures::periodic(1000, 20);
  fixtures::bytes out(in.size());
  for (const char* name : kRows) {
    const compressor_desc_t& r = row(name);
    void* wm = r.init(in.size(), 0, 0);
    ASSERT_NE(nullptr, wm) << name;
    EXPECT_EQ(0, r.compress(in.data(), uint64_t(1) << 31, out.data(), uint64_t(1) << 32, 0, 0, wm)) << name;
    EXPECT_GT(int64_t(in.size()), r.compress(in.data(), in.size(), out.data(), out.size(), 0, 0, wm)) << name;
    r.deinit(wm);
  }
}

// The optimal rows' state accepts chunks up to its size; a longer one is stored.
TEST(LzsseRows, OptimalRowsStoreChunksLongerThanTheirState) {
  const fixtures::bytes in = fixtures::text(5000);
  fixtures::bytes out(in.size() * 2);
  for (const char* name : {"lzsse2", "lzsse4", "lzsse8"}) {
    const compressor_desc_t& r = row(name);
    void* wm = r.init(4999, 3, 0);
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), out.size(), 3, 0, wm)) << name;
    EXPECT_GT(int64_t(in.size()), r.compress(in.data(), in.size() - 1, out.data(), out.size(), 3, 0, wm)) << name;
    r.deinit(wm);
  }
}

// A decoder stops with the bytes written so far; the row reports 0.
TEST(LzsseRows, FailedDecodingReturnsZero) {
  const fixtures::bytes in = fixtures::text(5000);
  for (const char* name : kRows) {
    const compressor_desc_t& r = row(name);
    void* wm = r.init(in.size(), 2, 0);
    fixtures::bytes packed(in.size() * 2), out(in.size());
    const int64_t n = r.compress(in.data(), in.size(), packed.data(), packed.size(), 2, 0, wm);
    ASSERT_GT(n, 0) << name;
    ASSERT_LT(n, int64_t(in.size())) << name;
    EXPECT_EQ(int64_t(in.size()), r.decompress(packed.data(), uint64_t(n), out.data(), out.size(), 2, 0, wm));
    EXPECT_EQ(in, out);
    EXPECT_EQ(0, r.decompress(packed.data(), uint64_t(n) - 1, out.data(), out.size(), 2, 0, wm)) << name;
    r.deinit(wm);
  }
}

}  // namespace
