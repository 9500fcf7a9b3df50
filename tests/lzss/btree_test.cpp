// The B-tree index: which keys it keeps, the histogram, passes that double
// when the temporary area overflows, the swap file and its safety checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/fixtures.h"
#include "lzss_test_support.h"

namespace {

using namespace lzss_test;
using fixtures::bytes;

class BTreeIndex : public InTempDir {};

std::string Key(const bytes& data, size_t at, uint32_t len) {
  return std::string(reinterpret_cast<const char*>(data.data()) + at, len);
}

// Every key length's repeated keys are found in its trees, with no value
// before compression; keys seen once are not in the trees.
void ExpectIndexHoldsExactlyTheRepeatedKeys(const bytes& data) {
  for (int k = 0; k < kKeyLengthCount; ++k) {
    const uint32_t len = MatchLens[k];
    std::map<std::string, int> count;
    for (size_t o = 0; o + len <= data.size(); ++o) ++count[Key(data, o, len)];
    int64_t repeated = 0;
    for (const auto& [key, n] : count) {
      StoredKey stored;
      MakeStoredKey(reinterpret_cast<const uint8_t*>(key.data()), len, stored);
      const TreeHit hit = FindKey(k, stored);
      EXPECT_EQ(hit.where != 0, n >= 2) << "length " << len;
      if (hit.where) {
        EXPECT_EQ(hit.value, 0u);
      }
      repeated += n >= 2;
    }
    EXPECT_EQ(NonUniqueKeyCount(len), repeated) << "length " << len;
  }
}

TEST_F(BTreeIndex, KeepsExactlyTheKeysSeenTwiceInMemoryAndInTheSwapFile) {
  const bytes data = fixtures::text(6000);
  for (int32_t trees : {kInternalTrees, kExternalTrees}) {
    for (int32_t bits : {0, 3, 12}) {
      bytes in = Padded(data), out;
      ::testing::internal::CaptureStdout();
      Build(in, data.size(), out, {bits, 4, trees});
      ::testing::internal::GetCapturedStdout();
      ExpectIndexHoldsExactlyTheRepeatedKeys(data);
      B_tree_Release();
    }
  }
}

TEST_F(BTreeIndex, AlfalfaHistogramCountsOneKeyOfLengthFour) {
  std::string log;
  const std::string text = "alfalfa-alfa";
  CompressInProcess(bytes(text.begin(), text.end()), {}, 0, &log);
  EXPECT_EQ(NonUniqueKeyCount(4), 1);
  EXPECT_NE(log.find("\n0{256]\n0{128]\n0{064]\n0{056]\n0{048]\n0{036]\n0{028]\n0{024]\n0{018]\n0{016]\n0{014]\n0{012]\n"
                     "0{010]\n0{008]\n0{006]\n1{004]\n\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("            1 TotalNonUnique (of length 004) keys have been inserted into DEFRAGMENTED B-trees.\n"),
            std::string::npos);
}

TEST_F(BTreeIndex, HistogramRightAlignsEveryCountToTheWidest) {
  std::string log;
  CompressInProcess(fixtures::text(20000), {}, 0, &log);
  const size_t histogram = log.find("Histogram");
  ASSERT_NE(histogram, std::string::npos);
  std::istringstream lines(log.substr(log.find('\n', histogram) + 1));
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line) && !line.empty()) rows.push_back(line);
  ASSERT_EQ(rows.size(), 16u);
  const size_t brace = rows[0].find('{');
  for (const std::string& row : rows) EXPECT_EQ(row.find('{'), brace) << row;
  EXPECT_EQ(rows[15].substr(brace), "{004]");
  EXPECT_NE(rows[15][0], ' ');  // the count of 4-byte keys is the widest
  EXPECT_EQ(rows[0].substr(0, brace), std::string(brace - 1, ' ') + "0");
}

TEST_F(BTreeIndex, InputWithoutRepeatsKeepsNoKey) {
  bytes data(256);
  for (int i = 0; i < 256; ++i) data[size_t(i)] = uint8_t(i * 7 + 3);
  bytes in = Padded(data), out;
  ::testing::internal::CaptureStdout();
  Build(in, data.size(), out, {});
  ::testing::internal::GetCapturedStdout();
  for (uint32_t len : MatchLens) EXPECT_EQ(NonUniqueKeyCount(len), 0);
  for (int k = 0; k < 16; ++k)
    for (uint64_t s = 0; s < (1u << 10); ++s) EXPECT_EQ(GLOBAL_HASHPOT[(uint64_t(k) << 10) + s], 0u);
}

TEST_F(BTreeIndex, ShortInputAddsNoKeysOfLongerLengths) {
  const bytes data = fixtures::periodic(45, 5);
  bytes in = Padded(data), out;
  ::testing::internal::CaptureStdout();
  Build(in, data.size(), out, {});
  ::testing::internal::GetCapturedStdout();
  for (uint32_t len : {48u, 56u, 64u, 128u, 256u}) EXPECT_EQ(NonUniqueKeyCount(len), 0);
  EXPECT_GT(NonUniqueKeyCount(36), 0);
  EXPECT_EQ(NonUniqueKeyCount(5), -1);  // not a key length
}

// A temporary area too small for one pass makes the builder halve the slots
// per pass until the trees fit; the index and the stream stay the same.
TEST_F(BTreeIndex, OverflowingTemporaryAreaDoublesThePassesWithTheSameResult) {
  const bytes data = fixtures::text(30000);
  const bytes reference = CompressInProcess(data, {8, 16, kInternalTrees});
  std::string log;
  const bytes small = CompressInProcess(data, {8, 16, kInternalTrees}, 200000, &log);
  EXPECT_EQ(small, reference);
  EXPECT_LT(HashChunkSizeInBITS_GLOBAL, 8);
  EXPECT_NE(log.find("\nGlimmerock: Failure! Increment 'Memory for B-trees'!\nAutomatically increasing number of "
                     "passes in order to fit B-trees into Target Buffer.\n"),
            std::string::npos);
  EXPECT_NE(log.find("Pass #000,002 of 000,002"), std::string::npos);
}

TEST_F(BTreeIndex, OverflowWithNothingLeftToHalveEndsWithCode7) {
  const bytes data = fixtures::text(30000);
  EXPECT_EXIT(CompressInProcess(data, {0, 16, kInternalTrees}, 200000), ::testing::ExitedWithCode(7), "");
}

TEST_F(BTreeIndex, FullPoolEndsWithCode7) {
  const bytes data = fixtures::text(150000);
  for (int32_t trees : {kInternalTrees, kExternalTrees})
    EXPECT_EXIT(CompressInProcess(data, {10, 1, trees}), ::testing::ExitedWithCode(7), "");
}

TEST_F(BTreeIndex, SwapFileHasHeaderAndPoolSize) {
  const bytes data = fixtures::text(5000);
  CompressInProcess(data, {6, 2, kExternalTrees});
  std::ifstream f("Glimmerock_64bit.swp", std::ios::binary);
  std::string head(14, '\0');
  f.read(head.data(), 14);
  EXPECT_EQ(head, std::string("GLIMMEROCKISH\x1A", 14));
  EXPECT_EQ(std::filesystem::file_size("Glimmerock_64bit.swp"), (2u << 20) + 14);
}

TEST_F(BTreeIndex, SwapFileNeverWritesThroughAPlantedLink) {
  const std::string victim = (dir_ / "victim").string();
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(symlink(victim.c_str(), "Glimmerock_64bit.swp"), 0);
  const bytes data = fixtures::text(5000);
  EXPECT_EQ(CompressInProcess(data, {6, 2, kExternalTrees}), CompressInProcess(data, {6, 2, kInternalTrees}));
  std::ifstream f(victim);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "precious");
  struct stat st;
  ASSERT_EQ(lstat("Glimmerock_64bit.swp", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(BTreeIndex, RatioFileIsNotWrittenThroughAPlantedLink) {
  const std::string victim = (dir_ / "victim").string();
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(symlink(victim.c_str(), "Varnholde.ratio-graph.csv"), 0);
  EXPECT_EXIT(CompressInProcess(fixtures::text(100)), ::testing::ExitedWithCode(13), "");
  std::ifstream f(victim);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "precious");
}

// Positions read back from the swap file are checked before use: values that
// point outside the input or at other bytes never become matches.
TEST_F(BTreeIndex, DamagedSwapFileValuesDoNotChangeTheStream) {
  const bytes data = fixtures::text(20000);
  const bytes reference = CompressInProcess(data, {8, 4, kExternalTrees});
  bytes in = Padded(data), out;
  ::testing::internal::CaptureStdout();
  Build(in, data.size(), out, {8, 4, kExternalTrees});
  // Every key's value now names a wrong place: the input's first byte or a
  // position far outside the input.
  for (int k = 0; k < kKeyLengthCount; ++k)
    for (size_t o = 0; o + MatchLens[k] <= data.size(); ++o) {
      StoredKey key;
      MakeStoredKey(in.data() + o, MatchLens[k], key);
      const TreeHit hit = FindKey(k, key);
      if (hit.where) SetValue(hit, o % 2 ? reinterpret_cast<uint64_t>(in.data()) : 0x7FFFFFFFFFF0ull);
    }
  const uint64_t n = Compress(out.data(), in.data(), data.size());
  ::testing::internal::GetCapturedStdout();
  out.resize(n);
  EXPECT_EQ(out, reference);
}

// Builds external trees of 4-byte keys in one root slot and overwrites the
// three child references of their root node in the swap file; returns the
// root's offset.
uint64_t DamageRootChildren(bytes& in, size_t size, uint64_t child) {
  bytes out;
  ::testing::internal::CaptureStdout();
  Build(in, size, out, {0, 4, kExternalTrees});
  ::testing::internal::GetCapturedStdout();
  const uint64_t root = GLOBAL_HASHPOT[0];  // the one tree of 4-byte keys
  EXPECT_NE(root, 0u);
  const uint64_t children[3] = {child ? child : root, child ? child : root, child ? child : root};
  const int fd = open("Glimmerock_64bit.swp", O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, children, sizeof children, off_t(root)), ssize_t(sizeof children));
  close(fd);
  return root;
}

// A node reference read back from the swap file must name a written node.
TEST_F(BTreeIndex, DamagedSwapFileNodeReferenceEndsWithCode7) {
  bytes in = Padded(fixtures::text(20000));
  DamageRootChildren(in, 20000, uint64_t(1) << 40);
  StoredKey key;
  MakeStoredKey(reinterpret_cast<const uint8_t*>("\x01\x01\x01\x01"), 4, key);
  EXPECT_EXIT(FindKey(0, key), ::testing::ExitedWithCode(7), "");
}

// A cycle of node references read back from the swap file ends in the depth
// limit instead of an endless walk.
TEST_F(BTreeIndex, SwapFileNodeCycleHitsTheDepthLimit) {
  bytes in = Padded(fixtures::text(20000));
  DamageRootChildren(in, 20000, 0);  // the root becomes its own child
  StoredKey key;
  MakeStoredKey(reinterpret_cast<const uint8_t*>("\x01\x01\x01\x01"), 4, key);
  EXPECT_EXIT(FindKey(0, key), ::testing::ExitedWithCode(13), "");
}

}  // namespace
