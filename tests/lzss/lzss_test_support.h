// In-process helpers for the varnholde tests: a private working directory
// for the side files, and build-then-compress with chosen settings.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lzss/btree.h"
#include "lzss/compress.h"
#include "lzss/decompress.h"
#include "lzss/hashes.h"
#include "lzss/search.h"
#include "token_stream.h"

namespace lzss_test {

using bytes = std::vector<uint8_t>;

// Runs the test in a fresh directory of its own: the builder and the
// compressor write "Varnholde.ratio-graph.csv" and the swap file into the
// current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varnholde_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    B_tree_Release();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

struct Settings {
  int32_t bits = 10;
  int32_t pool_mb = 64;
  int32_t trees = kInternalTrees;
};

// The input as the program holds it: 512 spare bytes after the data.
inline bytes Padded(const bytes& data) {
  bytes in(data.size() + 512, 0);
  if (!data.empty()) std::memcpy(in.data(), data.data(), data.size());
  return in;
}

// Sets the globals and builds the trees over `in` (a Padded buffer of
// `size` data bytes), with a temporary area of temp_size bytes (0: ample).
// The builder's messages are swallowed.
inline void Build(bytes& in, uint64_t size, bytes& out, const Settings& s, uint64_t temp_size = 0) {
  HashInBITS_GLOBAL = s.bits;
  HashChunkSizeInBITS_GLOBAL = s.bits;
  RAMpoolInKB_GLOBAL = s.pool_mb;
  BSTorBtree = s.trees;
  if (!temp_size) temp_size = std::max<uint64_t>(CompressBound(size), 200 * size + (1 << 20));
  out.assign(std::max<uint64_t>(temp_size, CompressBound(size)), 0);
  SetSearchInput(in.data(), size);
  char name[] = "input";
  char program[] = "varnholde";
  char* argv[] = {program, name, nullptr};
  B_tree_Non_Unique_Only_DEFRAGMENTED(2, argv, in.data(), size, out.data(), temp_size);
}

// Builds, compresses and returns the stream; stdout is captured and kept in
// *log when asked.
inline bytes CompressInProcess(const bytes& data, const Settings& s = {}, uint64_t temp_size = 0,
                               std::string* log = nullptr) {
  bytes in = Padded(data), out;
  ::testing::internal::CaptureStdout();
  Build(in, data.size(), out, s, temp_size);
  const uint64_t n = Compress(out.data(), in.data(), data.size());
  std::string text = ::testing::internal::GetCapturedStdout();
  if (log) *log = text;
  B_tree_Release();
  out.resize(n);
  return out;
}

// Decodes a whole stream.
inline bytes DecompressAll(const bytes& stream, uint64_t expected_size) {
  bytes in = Padded(stream), out(expected_size + 64);
  const uint64_t n = Decompress(out.data(), in.data(), stream.size(), out.size());
  EXPECT_NE(n, kDecompressCorrupt);
  if (n == kDecompressCorrupt) return {};
  out.resize(n);
  return out;
}

// The data as literal runs only.
inline bytes LiteralRuns(const uint8_t* p, size_t n) {
  bytes s;
  token_stream::put_literals(s, p, n);
  return s;
}

}  // namespace lzss_test
