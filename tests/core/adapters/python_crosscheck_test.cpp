// The standard-format rows checked against Python's own modules on the same
// chunks: zlib and bzip2 sizes, the xz row's .lzma bytes and libdeflate's raw
// DEFLATE stream.
#include <memory>

#include "adapter_support.h"

namespace {

using namespace adapter_test;

// Chunks: text that compresses, a sample with a mix, and random bytes that
// every format expands.
std::vector<fixtures::fixture> chunks() {
  return {{"text", fixtures::text(50000)},
          {"geo", fixtures::sample_prefix("geo.protodata", 30000)},
          {"random", fixtures::random_bytes(20000, 5)}};
}

// For each file, one line with the length of Python's compressed form at
// each level from argv[3] to argv[4].
const char* kSizes = R"(
import sys, zlib, bz2
f = {"zlib": zlib.compress, "bzip2": bz2.compress}[sys.argv[1]]
for name in sys.argv[4:]:
    data = open(name, "rb").read()
    print(" ".join(str(len(f(data, l))) for l in range(int(sys.argv[2]), int(sys.argv[3]) + 1)))
)";

struct size_case {
  const char* row;
  int level_min, level_max;
};

class PythonSizes : public testing::TestWithParam<size_case> {};

// The zlib row is given the chunk's length as room, so it reports Python's
// size when that is smaller than the chunk and stores the chunk otherwise.
TEST_P(PythonSizes, EqualPythonModuleAtEveryLevel) {
  const size_case& c = GetParam();
  const compressor_desc_t& r = row(c.row);
  const auto inputs = chunks();
  std::vector<std::unique_ptr<scratch_file>> files;
  std::vector<std::string> args = {c.row, std::to_string(c.level_min), std::to_string(c.level_max)};
  for (const auto& chunk : inputs) {
    files.push_back(std::make_unique<scratch_file>(chunk.data));
    args.push_back(files.back()->path);
  }
  std::istringstream sizes(python(kSizes, args));
  for (const auto& chunk : inputs) {
    SCOPED_TRACE(chunk.name);
    for (int l = c.level_min; l <= c.level_max; ++l) {
      size_t expected = 0;
      ASSERT_TRUE(sizes >> expected);
      const bytes ours = compress(r, chunk.data, l);
      if (std::string(c.row) == "zlib" && expected >= chunk.data.size())
        EXPECT_TRUE(ours.empty()) << "level " << l << ": stored expected";
      else
        EXPECT_EQ(expected, ours.size()) << "level " << l;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PythonSizes, testing::Values(size_case{"zlib", 1, 9}, size_case{"bzip2", 1, 9}),
                         [](const auto& info) { return std::string(info.param.row); });

// Arguments in threes (chunk file, our stream, preset): Python decodes our
// stream in the .lzma format back to the chunk, and its own encoder writes
// the same bytes for the preset.
const char* kAlone = R"(
import sys, lzma
args = sys.argv[1:]
for i in range(0, len(args), 3):
    data = open(args[i], "rb").read()
    ours = open(args[i + 1], "rb").read()
    assert lzma.decompress(ours, format=lzma.FORMAT_ALONE) == data, "decodes to other bytes"
    same = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=int(args[i + 2])) == ours
    print("same" if same else "different")
)";

TEST(PythonLzma, XzRowWritesPythonsAloneStream) {
  const compressor_desc_t& r = row("xz");
  std::vector<std::unique_ptr<scratch_file>> files;
  std::vector<std::string> args, cases;
  for (const auto& chunk : chunks()) {
    files.push_back(std::make_unique<scratch_file>(chunk.data));
    const std::string in = files.back()->path;
    for (int level : {0, 6, 9}) {
      const bytes ours = compress(r, chunk.data, level);
      ASSERT_FALSE(ours.empty()) << chunk.name << " level " << level;
      files.push_back(std::make_unique<scratch_file>(ours));
      args.insert(args.end(), {in, files.back()->path, std::to_string(level)});
      cases.push_back(chunk.name + " level " + std::to_string(level));
    }
  }
  std::istringstream verdicts(python(kAlone, args));
  for (const std::string& c : cases) {
    std::string verdict;
    verdicts >> verdict;
    EXPECT_EQ("same", verdict) << c;
  }
}

// libdeflate's raw DEFLATE streams decode with zlib's raw inflate.
const char* kRawInflate = R"(
import sys, zlib
data = open(sys.argv[1], "rb").read()
for name in sys.argv[2:]:
    print("same" if zlib.decompress(open(name, "rb").read(), -15) == data else "different")
)";

TEST(PythonZlib, LibdeflateRowWritesRawDeflate) {
  const compressor_desc_t& r = row("libdeflate");
  const bytes chunk = fixtures::text(50000);
  std::vector<std::unique_ptr<scratch_file>> files;
  files.push_back(std::make_unique<scratch_file>(chunk));
  std::vector<std::string> args = {files.back()->path};
  for (int level = 1; level <= 12; ++level) {
    const bytes ours = compress(r, chunk, level);
    ASSERT_FALSE(ours.empty());
    files.push_back(std::make_unique<scratch_file>(ours));
    args.push_back(files.back()->path);
  }
  std::istringstream verdicts(python(kRawInflate, args));
  for (int level = 1; level <= 12; ++level) {
    std::string verdict;
    verdicts >> verdict;
    EXPECT_EQ("same", verdict) << "level " << level;
  }
}

}  // namespace
