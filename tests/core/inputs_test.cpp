// The input drivers and the directory walk, driven in-process with the fake
// codec rows.
#include "core/inputs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_codecs.h"
#include "temp_files.h"

namespace {

using bytes = std::vector<uint8_t>;
using names = std::vector<std::string>;

// What a driver call printed, kept apart by stream because the tests expect different things
// there: warnings and open errors in err, result rows and "Could not find input files" in out.
struct output {
  std::string out, err;
};

// Redirects both streams around f and hands back what was written. Results other than text leave
// through the lambda's captures, so callers declare their result variable outside. Calls cannot be
// nested, since GoogleTest allows one capture per stream at a time.
output captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::fflush(stdout);
  std::fflush(stderr);
  output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character past the start of the last match, so overlapping matches
  // count too: "aa" occurs twice in "aaa".
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++n;
  return n;
}

std::vector<std::string> row_files(const quindle_params_t& p) {
  std::vector<std::string> files;
  for (const string_table& r : p.result_rows) files.push_back(r.filename);
  return files;
}

TEST(JoinedInput, ChunksNeverSpanTwoFiles) {
  testfs::temp_dir tmp;
  const bytes data = fake::runs_of_ten(150);
  const std::string a = tmp.write("a.bin", bytes(data.begin(), data.begin() + 100));
  const std::string b = tmp.write("b.bin", bytes(data.begin() + 100, data.end()));
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  driver_result result{};
  captured([&] { result = quindle_join(p, {a, b}, "rle,1"); });
  EXPECT_EQ(driver_result::done, result);
  // The first file of 100 bytes gives 64 and 36, and the second starts a new chunk of 50. Reading
  // the two as one stream of 150 bytes would give 64, 64 and 22.
  EXPECT_EQ((std::vector<uint64_t>{64, 36, 50}), fake::calls.compress_lengths);
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ("2 files", p.result_rows[0].filename);
  EXPECT_EQ(150u, p.result_rows[0].origsize);
  // 32 agrees with two bytes per run, counted chunk by chunk: the cut at 64 splits a run, so the
  // chunks hold 7, 4 and 5 runs, 16 in all.
  EXPECT_EQ(32u, p.result_rows[0].comprsize);
}

TEST(JoinedInput, SkipsDirectoriesAndMissingNamesAndCountsEmptyFiles) {
  testfs::temp_dir tmp;
  const std::string dir = tmp.dir("sub");
  const std::string empty = tmp.write("empty", {});
  const std::string a = tmp.write("a.bin", fake::runs_of_ten(100));
  const std::string missing = (tmp.path / "missing").string();
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  p.verbosity = 5;
  const output o = captured([&] { quindle_join(p, {dir, missing, empty, a}, "rle,1"); });
  // The empty file adds no chunk; both lengths belong to a.bin. It still counts in the "2 files"
  // of the row name, whereas the directory and the missing name do not.
  EXPECT_EQ((std::vector<uint64_t>{64, 36}), fake::calls.compress_lengths);
  EXPECT_EQ(names{"2 files"}, row_files(p));
  EXPECT_NE(std::string::npos, o.err.find("warning: use -r to process directories (" + dir + ")\n")) << o.err;
  EXPECT_NE(std::string::npos, o.err.find(missing + ": No such file or directory\n")) << o.err;
  EXPECT_NE(std::string::npos, o.out.find("totalsize=100 inpos=100\n")) << o.out;
}

TEST(JoinedInput, WithoutRegularFilesFails) {
  testfs::temp_dir tmp;
  quindle_params_t p = fake::quick_params();
  driver_result result{};
  // An empty file beside a directory is not enough for joined input. In per-file mode, by
  // contrast, an empty file gets a row of its own.
  const output o = captured([&] { result = quindle_join(p, {tmp.dir("d"), tmp.write("empty", {})}, "rle,1"); });
  EXPECT_EQ(driver_result::failed, result);
  EXPECT_EQ("Could not find input files\n", o.out);
}

// Regular files that the survey counted but that cannot be opened when they
// are read (here: no descriptor is left) leave nothing benchmarked.
TEST(JoinedInput, NoFileReadFails) {
  testfs::temp_dir tmp;
  const std::string a = tmp.write("a.bin", fake::runs_of_ten(100));
  fake::reset();
  quindle_params_t p = fake::quick_params();
  driver_result result{};
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  // The limit is lowered and restored inside the lambda because the capture needs files itself:
  // its temporary files are opened before f runs, and reading them back afterwards opens files
  // again.
  const output o = captured([&] {
    // dup returns the lowest free descriptor number, and closing it frees that number again. With
    // 0 to 5 in use it yields 6, and a soft limit of 6 then lets no new descriptor be opened,
    // while those already open go on working.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
    result = quindle_join(p, {a}, "rle,1");
    setrlimit(RLIMIT_NOFILE, &saved);
  });
  EXPECT_EQ(driver_result::failed, result);
  EXPECT_EQ("Could not find input files\n", o.out);
  EXPECT_NE(std::string::npos, o.err.find(a + ": Too many open files\n")) << o.err;
  EXPECT_TRUE(p.result_rows.empty());
}

// Every file is closed after it is read, so more files than the process may
// hold open at once are joined.
TEST(JoinedInput, ManyFilesWithFewDescriptors) {
  testfs::temp_dir tmp;
  names files;
  for (int i = 0; i < 200; ++i) files.push_back(tmp.write(std::to_string(i) + ".in", fake::runs_of_ten(10)));
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  // Just the soft limit changes. The hard limit keeps its saved value, so the process may raise
  // the soft one back afterwards.
  low.rlim_cur = 40;
  setrlimit(RLIMIT_NOFILE, &low);
  fake::reset();
  quindle_params_t p = fake::quick_params();
  const output o = captured([&] { quindle_join(p, files, "rle,1"); });
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ("", o.err);
  EXPECT_EQ(names{"200 files"}, row_files(p));
  // Parentheses make 200 elements of value 10; braces would make a list of the two numbers 200 and
  // 10.
  EXPECT_EQ(std::vector<uint64_t>(200, 10), fake::calls.compress_lengths);
}

TEST(PerFileInput, MemoryLimitMakesPieces) {
  testfs::temp_dir tmp;
  const bytes data = fake::runs_of_ten(250);
  const std::string f = tmp.write("f.bin", data);
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.output_format = 2;
  // The limit of 100 bytes cuts the 250-byte file into pieces of 100, 100 and 50, and each becomes
  // an input with its own row, numbered from 1.
  p.memory_limit = 100;
  const output o = captured([&] { quindle_main(p, {f}, "rle,1"); });
  EXPECT_EQ((names{"f.bin part 1", "f.bin part 2", "f.bin part 3"}), row_files(p));
  EXPECT_EQ((std::vector<uint64_t>{100, 100, 50}), fake::calls.compress_lengths);
  ASSERT_EQ(3u, fake::calls.compress_inputs.size());
  EXPECT_EQ(bytes(data.begin() + 200, data.end()), fake::calls.compress_inputs[2]);
  // The reference row shows the plain name and is not kept.
  EXPECT_NE(std::string::npos, o.out.find("100.00 f.bin\n")) << o.out;
  for (const string_table& r : p.result_rows) EXPECT_NE("memcpy ", r.algname);
}

TEST(PerFileInput, ReferenceRowOnceBeforeFirstBenchmarkedInput) {
  testfs::temp_dir tmp;
  const std::string dir = tmp.dir("d");
  const std::string missing = (tmp.path / "missing").string();
  const std::string a = tmp.write("a.bin", fake::runs_of_ten(100));
  const std::string b = tmp.write("b.bin", fake::runs_of_ten(200));
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.output_format = 2;
  // Two names that get skipped come first, so the header and the reference row have to wait for
  // a.bin. With b.bin following, a reference row printed per file would be counted twice.
  const output o = captured([&] { quindle_main(p, {dir, missing, a, b}, "rle,1"); });
  const std::string header = "Compressor name         Compress. Decompress. Compr. size  Ratio Filename\n";
  EXPECT_EQ(0u, o.out.find(header)) << o.out;
  EXPECT_EQ(1u, count(o.out, header));
  EXPECT_EQ(1u, count(o.out, "memcpy "));
  EXPECT_LT(o.out.find("memcpy "), o.out.find("rle 1.0 -1"));
  EXPECT_NE(std::string::npos, o.out.find("      100 100.00 a.bin\n")) << o.out;
  EXPECT_EQ((names{"a.bin", "b.bin"}), row_files(p));
}

// Names that are skipped leave the result alone while another input is
// benchmarked; with none benchmarked, the driver fails.
TEST(PerFileInput, NothingBenchmarkedFails) {
  testfs::temp_dir tmp;
  const std::string dir = tmp.dir("d");
  const std::string missing = (tmp.path / "missing").string();
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.output_format = 2;
  driver_result result{};
  const output o = captured([&] { result = quindle_main(p, {dir, missing}, "rle,1"); });
  EXPECT_EQ(driver_result::failed, result);
  EXPECT_EQ("Could not find input files\n", o.out);  // no header, no reference row
  EXPECT_TRUE(p.result_rows.empty());

  const std::string a = tmp.write("a.bin", fake::runs_of_ten(100));
  // The same p is used again. Its row list was just found empty, so the one row afterwards belongs
  // to this call.
  const output with_file = captured([&] { result = quindle_main(p, {dir, missing, a}, "rle,1"); });
  EXPECT_EQ(driver_result::done, result);
  EXPECT_EQ(std::string::npos, with_file.out.find("Could not find")) << with_file.out;
  EXPECT_EQ(names{"a.bin"}, row_files(p));
}

TEST(PerFileInput, WithoutListRunsFastAlias) {
  testfs::temp_dir tmp;
  fake::reset();
  quindle_params_t p = fake::quick_params();
  // A null list selects the fast alias, which with the fake rows comes down to rle at level 1.
  captured([&] { quindle_main(p, {tmp.write("a", fake::runs_of_ten(100))}, nullptr); });
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ("rle 1.0 -1", p.result_rows[0].algname);
}

TEST(PerFileInput, EmptyFileIsBenchmarkedWithoutChunks) {
  testfs::temp_dir tmp;
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.output_format = 2;
  const output o = captured([&] { quindle_main(p, {tmp.write("empty", {})}, "rle,1"); });
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ(0u, p.result_rows[0].origsize);
  EXPECT_GT(p.result_rows[0].dtime, 0u);
  EXPECT_EQ(0, fake::calls.compress);
  EXPECT_NE(std::string::npos, o.out.find("           0   0.00 empty\n")) << o.out;
}

// With -R, the block is read at a multiple of the chunk size; a memory limit
// smaller than the block bounds the read to the buffer.
TEST(PerFileInput, RandomBlockBoundedByMemoryLimit) {
  testfs::temp_dir tmp;
  bytes data(5000);
  // The possible block starts hold different bytes: at 0, 1000, 2000, 3000 and 4000 the formula
  // gives 0, 91, 183, 19 and 111. For 1000 that is 7000 + 3 = 7003, or 91 modulo 256. A read from
  // the wrong block therefore cannot match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  const std::string f = tmp.write("r.bin", data);
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.random_blocks = 1;
  p.chunk_size = 1000;
  p.memory_limit = 100;
  const output o = captured([&] { quindle_main(p, {f}, "rle,1"); });
  unsigned long long position = 99, chunk = 0, length = 0;
  // The position is random, so the test takes it from the printed line and later compares the
  // bytes there with what the codec received.
  ASSERT_EQ(3, std::sscanf(o.out.c_str(), "Seeking to: %llu %llu %llu\n", &position, &chunk, &length)) << o.out;
  EXPECT_EQ(0u, position % 1000);
  EXPECT_LT(position, 5000u);
  EXPECT_EQ(1000u, chunk);
  EXPECT_EQ(100u, length);
  ASSERT_FALSE(fake::calls.compress_inputs.empty());
  EXPECT_EQ(bytes(data.begin() + long(position), data.begin() + long(position) + 100), fake::calls.compress_inputs[0]);
}

TEST(PerFileInput, RandomBlockOfShortFileIsWholeFile) {
  testfs::temp_dir tmp;
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.random_blocks = 1;
  p.chunk_size = 1000;
  const output o = captured([&] { quindle_main(p, {tmp.write("s", fake::runs_of_ten(500))}, "rle,1"); });
  // A 500-byte file holds no full block of 1000, so the block starts at 0 and its length shrinks
  // to the 500 bytes there are.
  EXPECT_EQ(0u, o.out.find("Seeking to: 0 1000 500\n")) << o.out;
  EXPECT_EQ(std::vector<uint64_t>{500}, fake::calls.compress_lengths);
}

TEST(PerFileInput, FailureDumpEndsTheDriver) {
  testfs::temp_dir tmp;
  const std::string a = tmp.write("a", fake::runs_of_ten(300));
  const std::string saved = std::filesystem::current_path();
  // The dump goes to the working directory, so that is moved into tmp for the call. The old one is
  // restored before the checks and before tmp goes out of scope.
  std::filesystem::current_path(tmp.path);
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  p.verbosity = 10;
  driver_result result{};
  captured([&] { result = quindle_main(p, {a, a}, "corrupt/rle,1"); });
  std::filesystem::current_path(saved);
  EXPECT_EQ(driver_result::aborted, result);
  EXPECT_TRUE(std::filesystem::exists(tmp.path / "corrupt_failed"));
  // 300 bytes in chunks of 64 make four full chunks and one of 44, hence 5. A second pass, rle or
  // the repeated file would raise the number.
  EXPECT_EQ(5u, fake::calls.compress_lengths.size());  // one run of corrupt on the first file, nothing after
}

TEST(DirectoryWalk, RegularFilesBelowWithoutFollowingDirectoryLinks) {
  testfs::temp_dir tmp;
  const std::string d = tmp.dir("d");
  tmp.write("d/a", {1});
  tmp.write("d/sub/b", {2});
  tmp.write("d/sub/deeper/c", {3});
  tmp.dir("d/empty");
  // This link points back at its own parent, so following it would list the same files again below
  // d/loop. link_to_a leads to a regular file and counts, which makes 4.
  std::filesystem::create_directory_symlink(d, d + "/loop");
  std::filesystem::create_symlink(d + "/a", d + "/link_to_a");
  names files;
  EXPECT_EQ(4u, UTIL_prepareFileList(d, files));
  std::sort(files.begin(), files.end());
  EXPECT_EQ((names{d + "/a", d + "/link_to_a", d + "/sub/b", d + "/sub/deeper/c"}), files);
}

TEST(DirectoryWalk, UnopenableDirectory) {
  names files;
  const output o = captured([&] { EXPECT_EQ(0u, UTIL_prepareFileList("/nonexistent/dir", files)); });
  EXPECT_EQ("Cannot open directory '/nonexistent/dir'\n", o.err);
  EXPECT_TRUE(files.empty());
}

TEST(ExpandInputs, DirectoriesReplacedByTheirFiles) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("f", {1});
  const std::string d = tmp.dir("d");
  tmp.write("d/x", {2});
  quindle_params_t p = fake::quick_params();
  p.verbosity = 4;
  names expanded;
  const output o = captured([&] { expanded = expand_inputs(p, {f, d, "missing"}); });
  // The names keep the order of the inputs, with d/x in the place of d. "missing" passes through
  // untouched, although no such file was created.
  EXPECT_EQ((names{f, d + "/x", "missing"}), expanded);
  EXPECT_EQ("0 " + f + "\n1 " + d + "/x\n2 missing\n", o.out);
  // Nothing found: the inputs stay as they were.
  const std::string empty = tmp.dir("empty");
  EXPECT_EQ(names{empty}, expand_inputs(fake::quick_params(), {empty}));
}

TEST(DisplayName, AfterLastSeparator) {
  EXPECT_EQ("c.txt", display_name("a/b/c.txt"));
  EXPECT_EQ("c.txt", display_name("c.txt"));
  EXPECT_EQ("", display_name("dir/"));
}

}  // namespace
