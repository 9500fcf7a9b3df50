// The quindle program run end to end on small temporary inputs. Only
// deterministic columns are compared (names, sizes, ratios), never timings.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The regex library's inlined code trips this warning of GCC in optimized builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "program_run.h"
#include "support/fixtures.h"
#include "temp_files.h"

namespace {

using bytes = std::vector<uint8_t>;
using testfs::program_output;

// Quick settings: one run per group, one group per phase (the reference row
// still runs one 100 ms group in each direction).
const std::vector<std::string> kQuick = {"-t0,0", "-i1,1"};

// Puts the quick settings in front of the test's own arguments, since the program treats
// everything after the first input as an input name. Tests that look at defaults or at the
// settings line pass `quick` as false, because -t0,0 would change what is printed there.
program_output quindle(std::vector<std::string> args, bool quick = true) {
  if (quick) args.insert(args.begin(), kQuick.begin(), kQuick.end());
  return testfs::run_program(QUINDLE_BIN, args);
}

// Splits at newlines. A final newline adds no empty line, so back() is the last line printed,
// while empty lines in the middle are kept. Empty text gives an empty vector, so callers check the
// size before using front() or back().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Plain substring search, not a pattern. An empty `piece` is found in any text, which is how table
// cases with "" as their expected message leave stderr unchecked.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++n;
  return n;
}

// The phrase is 20 characters long including its final space, and the index wraps at 20. The
// content depends on `n` alone, so sizes and ratios repeat from run to run.
bytes text_bytes(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t("the quick brown fox "[i % 20]);
  return b;
}

// Searches from index 1 because row 0 is the reference row. The comparison is case-sensitive, and
// the result points into the shared table, so nobody frees it. An unknown name gives nullptr,
// which the caller has to test for.
const compressor_desc_t* named_row(const char* name) {
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (std::strcmp(comp_desc[i].name, name) == 0) return &comp_desc[i];
  return nullptr;
}

// `text` as a regular expression that matches exactly it.
std::string literal(const std::string& text) {
  // Example: "1.0" becomes "1\.0". Without the backslash the dot in a version would match any
  // character. A '-' stays as it is, because it is special only inside brackets.
  std::string out;
  for (char c : text) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) out += '\\';
    out += c;
  }
  return out;
}

// A codec row that runs, for the checks that need one besides the
// reference row; none until the codecs land.
const compressor_desc_t* runnable_row() {
  // Takes the first row in table order that can both compress and decompress and has no block
  // limit, so it can be given the inputs of these tests whatever their size.
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (comp_desc[i].compress && comp_desc[i].decompress && comp_desc[i].block_limit == 0) return &comp_desc[i];
  // Callers turn this into GTEST_SKIP, so the checks they made before asking for a row still
  // count.
  return nullptr;
}

// Builds the value for -e with the lowest level spelled out: a row "rle" with levels 1 to 3 gives
// "rle,1". Naming one level keeps the run to a single result row for the codec, which the tests
// that count rows need.
std::string row_list(const compressor_desc_t& row) { return std::string(row.name) + "," + std::to_string(row.level_min); }

// Compared as a prefix at position 0; the rest of the banner line is left unchecked.
const char* const kBannerStart = "quindle 1.8 (64-bit Linux)   Assembled by ";

// Compared with stderr as a whole, so a change to the help text or to a default has to be made
// here too. The 1747626 KB is the default chunk size of 1789569707 bytes divided by 1024 and
// rounded down.
const std::string kUsage =
    "usage: quindle [options] input [input2] [input3]\n"
    "\n"
    "where [input] is a file or a directory and [options] are:\n"
    " -b#   set block/chunk size to # KB (default = MIN(filesize,1747626 KB))\n"
    " -c#   sort results by column # (1=algname, 2=ctime, 3=dtime, 4=comprsize)\n"
    " -e#   #=compressors separated by '/' with parameters specified after ',' (deflt=fast)\n"
    " -iX,Y set min. number of compression and decompression iterations (default = 1, 1)\n"
    " -j    join files in memory but compress them independently (for many small files)\n"
    " -l    list of available compressors and aliases\n"
    " -R    read block/chunk size from random blocks (to estimate for large files)\n"
    " -m#   set memory limit to # MB (default = no limit)\n"
    " -o#   output text format 1=Markdown, 2=text, 3=text+origSize, 4=CSV (default = 2)\n"
    " -p#   print time for all iterations: 1=fastest 2=average 3=median (default = 1)\n"
    " -r    operate recursively on directories\n"
    " -s#   use only compressors with compression speed over # MB (default = 0 MB)\n"
    " -tX,Y set min. time in seconds for compression and decompression (default = 1, 2)\n"
    " -v    disable progress information\n"
    " -x    disable real-time process priority\n"
    " -z    show (de)compression times instead of speed\n"
    "\n"
    "Example usage:\n"
    "  quindle -ezstd filename = selects all levels of zstd\n"
    "  quindle -ebrotli,2,5/zstd filename = selects levels 2 & 5 of brotli and zstd\n"
    "  quindle -t3 -u5 fname = 3 sec compression and 5 sec decompression loops\n";

// Headers of layouts 2 and 3; the latter adds the original size. Both end in a newline, so they
// can be joined to other expected output, and a line taken from lines() needs "\n" added before it
// is compared.
const std::string kHeader2 = "Compressor name         Compress. Decompress. Compr. size  Ratio Filename\n";
const std::string kHeader3 = "Compressor name         Compress. Decompress.  Orig. size  Compr. size  Ratio Filename\n";
// Holds for runs with the quick settings, the default chunk size and no -s: 1789569707 bytes are
// 1706 whole MB. There is no newline at the end, so it can equal the last element of lines().
const std::string kSummary = "done... (cIters=1 dIters=1 cTime=0.0 dTime=0.0 chunkSize=1706MB cSpeed=0MB)";

// The banner goes to stdout and the usage text to stderr, so each stream is checked by itself.
// Running without arguments counts as success.
TEST(EndToEndUsage, NoArgumentPrintsBannerAndUsage) {
  const program_output r = quindle({}, false);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(0u, r.out.find(kBannerStart)) << r.out;
  EXPECT_EQ(1u, lines(r.out).size());
  EXPECT_EQ(kUsage, r.err);
}

// With -v the banner disappears from stdout, but the usage text still reaches stderr because no
// input was named.
TEST(EndToEndUsage, BareVerbosityPrintsOnlyUsage) {
  const program_output r = quindle({"-v"}, false);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kUsage, r.err);
}

TEST(EndToEndUsage, HelpBeforeInputsRunsNothing) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  // An empty stdout shows two things: the input after the help option was not benchmarked, and
  // even the banner is held back, unlike in the run without arguments.
  for (const char* help : {"-h", "--"}) {
    const program_output r = quindle({help, f}, false);
    EXPECT_EQ(0, r.exit_code) << help;
    EXPECT_EQ("", r.out) << help;
    EXPECT_EQ(kUsage, r.err) << help;
  }
  // Options before -h change the defaults shown.
  const program_output r = quindle({"-i3,5", "-h"}, false);
  EXPECT_TRUE(has(r.err, "iterations (default = 3, 5)\n")) << r.err;
}

// The expected list is built from the same table the program uses, so adding a codec needs no
// change here. The fixed alias lines, the row order and the spacing do have to match exactly.
TEST(EndToEndListing, RowsWithEntryPoints) {
  const program_output r = quindle({"-l"}, false);
  EXPECT_EQ(0, r.exit_code);
  std::string expected =
      "\nAvailable compressors for -e option:\n"
      "all - alias for all available compressors\n"
      "fast - alias for compressors with compression speed over 100 MB/s (default)\n"
      "opt - compressors with optimal parsing (slow compression, fast decompression)\n"
      "lzo / ucl - aliases for all levels of given compressors\n";
  for (size_t i = 1; i < comp_desc_count; ++i) {
    const compressor_desc_t& row = comp_desc[i];
    // Rows without a compress function are not listed.
    if (!row.compress) continue;
    expected += std::string(row.name) + " " + codec_version(row);
    // The range is printed for rows with more than one level: levels 1 to 3 give " [1-3]", while
    // equal bounds give nothing after the version.
    if (row.level_min < row.level_max)
      expected += " [" + std::to_string(row.level_min) + "-" + std::to_string(row.level_max) + "]";
    expected += "\n";
  }
  EXPECT_EQ(expected, r.out);
  EXPECT_FALSE(has(r.out, "memcpy"));
  // The program accepts this name in -e, as the other tests show, yet the listing must leave it
  // out.
  EXPECT_FALSE(has(r.out, "varnholde"));
}

TEST(EndToEndExitCodes, ByOutcome) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  const std::string dir = tmp.dir("d");
  // The -b cases cover zero, a missing number and a number that is too large: 4194304 KB is
  // 4294967296 bytes, one more than 32 bits can hold. An empty `err_piece` checks the exit code
  // alone.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* err_piece;
  } cases[] = {
      {{"-evarnholde", f}, 0, ""},
      {{"-q", f}, 1, "unknown option: -q\n"},
      {{"-t1q5", f}, 1, "unknown option: -t1q5\n"},
      {{"-b0", f}, 1, "chunk size"},
      {{"-b", f}, 1, "chunk size"},
      {{"-b4194304", f}, 1, "chunk size"},
      {{"-j", "-evarnholde", dir}, 1, ""},
  };
  for (const auto& c : cases) {
    const program_output r = quindle(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.args[0] << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.err_piece)) << c.args[0] << "\n" << r.err;
  }
  // This message appears on stdout, not stderr, so the table above cannot check it and the command
  // is run once more.
  EXPECT_TRUE(has(quindle({"-j", "-evarnholde", dir}).out, "Could not find input files\n"));
}

// A name that is skipped (missing, a directory without -r, a directory in
// which -r finds nothing, not a regular file) leaves the exit code at 0 while
// another input is benchmarked; when no input at all is, nothing was
// measured: exit code 1, with or without -j.
TEST(EndToEndExitCodes, NothingBenchmarkedFails) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  const std::string dir = tmp.dir("d");
  const std::string empty = tmp.dir("empty");
  const std::string missing = (tmp.path / "missing").string();
  const std::string fifo = (tmp.path / "fifo").string();
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  // The time limit set in the loop turns such a hang into a test failure.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string no_file = missing + ": No such file or directory\n";
  const std::string use_r = "warning: use -r to process directories (" + dir + ")\n";
  // Where several names are skipped, the case checks the message of one of them; the exit code
  // covers the combination.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_piece;
  } cases[] = {
      {{missing}, 1, no_file},
      {{dir}, 1, use_r},
      // A FIFO without a writer is refused at once instead of blocking the run.
      {{fifo}, 1, fifo + ": Illegal seek\n"},
      {{"/dev/null"}, 1, "/dev/null: Illegal seek\n"},
      {{"-r", empty}, 1, "warning: no readable files in directory (" + empty + ")\n"},
      {{missing, dir, fifo}, 1, use_r},
      {{"-j", missing, dir, fifo}, 1, ""},
      {{missing, f}, 0, no_file},
      {{dir, f}, 0, use_r},
      {{fifo, f, missing}, 0, fifo + ": Illegal seek\n"},
      {{"-j", missing, f}, 0, no_file},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    // The arguments are put together here instead of by quindle(), which has no way to pass a time
    // limit. The -e option must come before the case's arguments, because those may begin with an
    // input name.
    std::vector<std::string> args = kQuick;
    args.push_back("-evarnholde");
    args.insert(args.end(), c.args.begin(), c.args.end());
    testfs::run_setup setup;
    setup.timeout_seconds = 60;
    const program_output r = testfs::run_program(QUINDLE_BIN, args, setup);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.exit_code, r.exit_code) << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.err_piece)) << r.err;
    // The reference row comes with the first input benchmarked, so it shows
    // whether any was.
    EXPECT_EQ(c.exit_code == 0, has(r.out, "\nmemcpy ")) << r.out;
    // The two checks together tie the outcome to the output: exit code 1 goes with the message and
    // no reference row, exit code 0 with the reference row and no message.
    EXPECT_EQ(c.exit_code == 1, has(r.out, "Could not find input files\n")) << r.out;
  }
}

// Runs that fail are reported as failures: a value its setting cannot hold
// (and the largest that still fits) and results that cannot be written. A
// FIFO among the inputs is refused without blocking the run.
TEST(EndToEndExitCodes, FailuresAreNotReportedAsSuccess) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  const std::string fifo = (tmp.path / "fifo").string();
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Where /dev/full is missing or not writable, its cases are passed over in the loop instead of
  // failing.
  const bool have_full = access("/dev/full", W_OK) == 0;
  // Where the program's stdout goes: captured as usual, to a device that fails writes with "No
  // space left on device", or into a pipe that has no reader.
  enum class sink { file, full_device, closed_pipe };
  // The limits come in pairs, the largest accepted value and the next one. 4194303 KB are
  // 4294966272 bytes, which fit in 32 bits, and one KB more does not. Likewise 4294967 seconds are
  // 4294967000 milliseconds, below 4294967295, while 4294968 seconds would be above it.
  const struct {
    std::vector<std::string> args;
    sink out;
    int exit_code;
    std::string err_piece;
  } cases[] = {
      {{"-b4194305", f}, sink::file, 1, "error: the chunk size in KB (-b) is at most 4194303, so -b4194305 does not fit\n"},
      {{"-b99999999999", f}, sink::file, 1, "the chunk size in KB (-b) is at most 4194303"},
      {{"-b4194303", "-evarnholde", f}, sink::file, 0, ""},
      {{"-m4294967296", f}, sink::file, 1, "the memory limit in MB (-m) is at most 4294967295"},
      {{"-m4294967295", "-evarnholde", f}, sink::file, 0, ""},
      {{"-t4294968", f}, sink::file, 1, "the compression time in seconds (-t) is at most 4294967"},
      {{"-t0,4294968", f}, sink::file, 1, "the decompression time in seconds (-t) is at most 4294967"},
      {{"-u4294968", f}, sink::file, 1, "the decompression time in seconds (-u) is at most 4294967"},
      {{"-t4294967,4294967", "-evarnholde", f}, sink::file, 0, ""},
      {{"-i1,4294967296", f}, sink::file, 1, "the number of decompression runs (-i) is at most 4294967295"},
      {{"-v4294967297", f}, sink::file, 1, "the message level (-v) is at most 4294967295"},
      {{"-evarnholde", f}, sink::full_device, 1, "error: cannot write to standard output: No space left on device\n"},
      {{"-l"}, sink::full_device, 1, "error: cannot write to standard output"},
      {{"-evarnholde", f}, sink::closed_pipe, 1, "error: cannot write to standard output: Broken pipe\n"},
      // A FIFO without a writer is refused at once instead of blocking the run.
      {{"-j", "-evarnholde", f, fifo}, sink::file, 0, fifo + ": Illegal seek\n"},
  };
  // A closed pipe fails the write with EPIPE only where SIGPIPE is ignored,
  // which the program inherits.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  // Has to happen before the program is started, because an ignored signal stays ignored across
  // exec. With the default action the program would be killed by the signal and could not report
  // the broken pipe. The old action is kept for restoring after the loop.
  sigaction(SIGPIPE, &ignore, &previous);
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    if (c.out == sink::full_device && !have_full) continue;
    testfs::run_setup setup;
    setup.timeout_seconds = 60;
    // -1 marks a descriptor that was not opened, which the close after the run relies on. Both
    // special sinks leave their write end in fds[1], so one close serves them both.
    int fds[2] = {-1, -1};
    if (c.out == sink::full_device) {
      setup.stdout_fd = fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (c.out == sink::closed_pipe) {
      ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
      // Closing the read end before the program starts means there is no reader from the outset,
      // so the failure does not depend on timing.
      close(fds[0]);
      setup.stdout_fd = fds[1];
    }
    std::vector<std::string> args = kQuick;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const program_output r = testfs::run_program(QUINDLE_BIN, args, setup);
    // The descriptor stays open until the program has finished, then is closed here so that the
    // cases do not pile up open descriptors.
    if (fds[1] >= 0) close(fds[1]);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.exit_code, r.exit_code) << r.err;
    EXPECT_TRUE(has(r.err, c.err_piece)) << r.err;
    // No case here names a directory, so this hint would mean that the FIFO had been mistaken for
    // one.
    EXPECT_FALSE(has(r.err, "use -r")) << r.err;
    // Refused values run nothing.
    if (c.exit_code == 1 && c.out == sink::file) {
      // Not even the banner is expected, so the values must be refused before anything is printed.
      // The other sinks are left out because their output does not go to the usual capture.
      EXPECT_EQ("", r.out);
    }
  }
  // Gives the tests that run later in this process the signal action they had before.
  sigaction(SIGPIPE, &previous, nullptr);
}

// Layout, time flag, header, reference row pattern.
struct layout_case {
  // `header` is literal text of one or two lines, while `row` is a regular expression that has to
  // match the complete reference line.
  int layout;
  bool times;
  std::string header;
  const char* row;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe the
// parameter in its messages, for example "-o3 -z", instead of dumping raw bytes.
void PrintTo(const layout_case& c, std::ostream* os) { *os << "-o" << c.layout << (c.times ? " -z" : ""); }

class EndToEndLayouts : public testing::TestWithParam<layout_case> {};

// String literals as macros, so that they join with the neighbouring literals of a pattern at
// compile time. They accept any number, since timings differ between runs, but insist on a minimum
// width and the unit. Six characters such as " 12345" fit the speed pattern.
#define SPEED "[ 0-9.]{6,} MB/s"
#define TIME "[ 0-9]{8,} us"

// Strips the lines around the table, then expects the header followed by exactly one row. The -e
// choice adds no row of its own, so what remains is the reference row.
TEST_P(EndToEndLayouts, HeaderAndReferenceRow) {
  const layout_case& c = GetParam();
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(1000));
  std::vector<std::string> args = {"-o" + std::to_string(c.layout), "-evarnholde", f};
  if (c.times) args.insert(args.begin(), "-z");
  const program_output r = quindle(args);
  EXPECT_EQ(0, r.exit_code);
  std::vector<std::string> got = lines(r.out);
  // CSV turns the banner, progress and summary off.
  if (c.layout != 4) {
    // Must stop the test on failure: with fewer than two lines, the range from begin() + 1 to
    // end() - 1 below would be invalid.
    ASSERT_GE(got.size(), 2u) << r.out;
    EXPECT_EQ(0u, got.front().find(kBannerStart));
    EXPECT_EQ(kSummary, got.back());
    got = std::vector<std::string>(got.begin() + 1, got.end() - 1);
  }
  const std::vector<std::string> header = lines(c.header);
  // Also guards the next check, where std::equal reads as many elements from `got` as the header
  // has, without looking at the size of `got`.
  ASSERT_EQ(header.size() + 1, got.size()) << r.out;
  EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin())) << r.out;
  EXPECT_TRUE(std::regex_match(got.back(), std::regex(c.row))) << got.back();
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, EndToEndLayouts,
    testing::Values(
        layout_case{1, false,
                    "| Compressor name         | Compression| Decompress.| Compr. size | Ratio | Filename |\n"
                    "| ---------------         | -----------| -----------| ----------- | ----- | -------- |\n",
                    "\\| memcpy {18}\\|" SPEED " \\|" SPEED " \\| {8}1000 \\|100\\.00 \\| in\\.txt\\|"},
        layout_case{1, true,
                    "| Compressor name         | Compression| Decompress.| Compr. size | Ratio | Filename |\n"
                    "| ---------------         | -----------| -----------| ----------- | ----- | -------- |\n",
                    "\\| memcpy {18}\\|" TIME " \\|" TIME " \\| {8}1000 \\|100\\.00 \\| in\\.txt\\|"},
        layout_case{2, false, kHeader2, "memcpy {17}" SPEED SPEED " {8}1000 100\\.00 in\\.txt"},
        layout_case{2, true, kHeader2, "memcpy {17}" TIME TIME " {8}1000 100\\.00 in\\.txt"},
        layout_case{3, false, kHeader3, "memcpy {17}" SPEED SPEED " {8}1000 {9}1000 100\\.00 in\\.txt"},
        layout_case{3, true, kHeader3, "memcpy {17}" TIME TIME " {8}1000 {9}1000 100\\.00 in\\.txt"},
        layout_case{4, false,
                    "Compressor name,Compression speed,Decompression speed,Original size,Compressed size,Ratio,"
                    "Filename\n",
                    "memcpy ,[0-9]+\\.[0-9]{2},[0-9]+\\.[0-9]{2},1000,1000,100\\.00,in\\.txt"},
        layout_case{4, true,
                    "Compressor name,Compression time in us,Decompression time in us,Original size,Compressed "
                    "size,Ratio,Filename\n",
                    "memcpy ,[0-9]+,[0-9]+,1000,1000,100\\.00,in\\.txt"},
        layout_case{5, false, "  Compressed  Ratio   Cspeed   Dspeed         Compressor name Filename\n",
                    " {8}1000  100\\.0[ 0-9.]{9,}[ 0-9.]{9,} {17}memcpy  in\\.txt"},
        layout_case{5, true, "  Compressed  Ratio   Cspeed   Dspeed         Compressor name Filename\n",
                    " {8}1000  100\\.0[ 0-9]{9,}[ 0-9]{9,} {17}memcpy  in\\.txt"},
        layout_case{6, false,
                    "| Compressor name         | Ratio | Compression| Decompress.|\n"
                    "| ---------------         | ------| -----------| ---------- |\n",
                    "\\| memcpy {18}\\| 1\\.000 \\|" SPEED " \\|" SPEED " \\|"},
        // In time mode layout 6 shows the rows of layout 1.
        layout_case{6, true,
                    "| Compressor name         | Ratio | Compression| Decompress.|\n"
                    "| ---------------         | ------| -----------| ---------- |\n",
                    "\\| memcpy {18}\\|" TIME " \\|" TIME " \\| {8}1000 \\|100\\.00 \\| in\\.txt\\|"}),
    [](const testing::TestParamInfo<layout_case>& info) {
      // Test names may contain only letters, digits and underscores and must be unique. Layout and
      // time flag together are unique here: layout 6 with -z becomes "o6_times".
      std::string name = "o";
      name += std::to_string(info.param.layout);
      name += info.param.times ? "_times" : "_speeds";
      return name;
    });

// A plain TEST may share the suite name with the parameterized tests, since those are registered
// under "AllLayouts/EndToEndLayouts". An explicit -v2 after -o4 brings back the lines that CSV
// turns off.
TEST(EndToEndLayouts, CsvWithVerbosityKeepsBannerAndSummary) {
  testfs::temp_dir tmp;
  const program_output r = quindle({"-o4", "-v2", "-evarnholde", tmp.write("in.txt", text_bytes(100))});
  EXPECT_EQ(0u, r.out.find(kBannerStart)) << r.out;
  EXPECT_TRUE(has(r.out, kSummary)) << r.out;
}

// The word ERROR fills the decompression column when that phase was not run, while size and ratio
// are still those of the full 1000 bytes. The newlines in the pattern tie it to one whole line,
// because the search runs over the complete output.
TEST(EndToEndLayouts, CompressOnlyReferenceRowShowsNoDecompression) {
  testfs::temp_dir tmp;
  const program_output r = quindle({"--compress-only", "-evarnholde", tmp.write("in.txt", text_bytes(1000))});
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nmemcpy {17}" SPEED "      ERROR {8}1000 100\\.00 in\\.txt\n")))
      << r.out;
}

// Tornado level 1 grows every 1 KB chunk of random bytes by about a quarter,
// so 256 KiB of them fill the compressed buffer (input + input/6 + 16 KiB =
// 322,218 bytes) before the input ends. Nothing is wrong with any byte: the
// row says that the output did not fit, in its own words in the text layout
// (also in the sorted table) and in its own value in the CSV field, and
// nothing says ERROR.
TEST(EndToEndBufferFull, OutputThatDoesNotFitIsNotAnError) {
  // The row is needed for its version, which is part of the printed name. The ASSERT stops the
  // test before the pointer is used if the table has no such codec.
  const compressor_desc_t* row = named_row("tornado");
  ASSERT_NE(nullptr, row);
  testfs::temp_dir tmp;
  const std::string f = tmp.write("rand.bin", fixtures::random_bytes(262144));
  const std::string name = std::string("tornado ") + codec_version(*row) + " -1";
  const std::string row_name = literal(name);
  // -c4 prints the row twice, once as it is measured and once in the sorted table, hence two
  // matches; the CSV runs are not sorted and give one. Size and ratio are 0 in each case, as no
  // complete compressed result exists.
  const struct {
    std::vector<std::string> args;
    std::string row;  // the row's line
    size_t rows;      // lines that match it
    std::string note;
  } cases[] = {
      {{"-c4"}, row_name + " +" SPEED "   BUF FULL {11}0   0\\.00 rand\\.bin", 2,
       "BUF FULL: " + name + " output does not fit in the compressed buffer (322218 bytes), not decompressed\n"},
      {{"-o4"}, row_name + ",[0-9]+\\.[0-9]{2},BUF FULL,262144,0,0\\.00,rand\\.bin", 1, ""},
      {{"-o4", "-z"}, row_name + ",[0-9]+,BUF FULL,262144,0,0\\.00,rand\\.bin", 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // -b1 cuts the input into 256 chunks of 1 KB. At about 1,280 bytes for each, they would need
    // about 327,680 bytes, more than the 322,218 available. Larger chunks might not fill the
    // buffer.
    args.insert(args.end(), {"-x", "-etornado,1", "-b1", f});
    const program_output r = quindle(args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(0, r.exit_code);
    size_t matched = 0;
    // regex_match gives 0 or 1 and must cover the whole line, so the sum is the number of matching
    // lines.
    for (const std::string& line : lines(r.out)) matched += std::regex_match(line, std::regex(c.row));
    EXPECT_EQ(c.rows, matched) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR")) << r.out;
    if (!c.note.empty()) {
      EXPECT_TRUE(has(r.out, c.note)) << r.out;
    }
  }
}

// Two names that are skipped come before two readable files. The reference row must wait for the
// first readable one and must not be repeated for the second.
TEST(EndToEndReferenceRow, BeforeFirstBenchmarkedInputOnly) {
  testfs::temp_dir tmp;
  const std::string dir = tmp.dir("d");
  const std::string missing = (tmp.path / "missing").string();
  const std::string a = tmp.write("a.txt", text_bytes(300));
  const std::string b = tmp.write("b.txt", text_bytes(200));
  const program_output r = quindle({"-evarnholde", dir, missing, a, b});
  EXPECT_EQ(0, r.exit_code);
  const std::vector<std::string> got = lines(r.out);
  // Banner, header, the reference row for a.txt and the summary. The messages about skipped names
  // go to stderr and so do not add to the count, and b.txt contributes no line.
  ASSERT_EQ(4u, got.size()) << r.out;
  EXPECT_EQ(kHeader2, got[1] + "\n");
  EXPECT_TRUE(std::regex_match(got[2], std::regex("memcpy {17}" SPEED SPEED " {9}300 100\\.00 a\\.txt"))) << got[2];
  EXPECT_EQ(kSummary, got[3]);
  EXPECT_TRUE(has(r.err, "warning: use -r to process directories (" + dir + ")\n")) << r.err;
  EXPECT_TRUE(has(r.err, missing + ": No such file or directory\n")) << r.err;
}

// The list splits at '/', then at ','. "nosuch,1,2" gives one line per level, "NoSuch" has no
// level and shows (null), and the final '/' leaves an empty name, hence the two spaces. The known
// name in between gives no line.
TEST(EndToEndNotFound, OneLinePerLevel) {
  testfs::temp_dir tmp;
  const program_output r = quindle({"-enosuch,1,2/NoSuch/varnholde/", tmp.write("in.txt", text_bytes(100))});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(has(r.out, "in.txt\nNOT FOUND: nosuch 1\nNOT FOUND: nosuch 2\nNOT FOUND: NoSuch (null)\nNOT FOUND:  (null)\n" +
                             kSummary + "\n"))
      << r.out;
}

TEST(EndToEndSortedTable, HeadingHeaderAndKeptRowsOnly) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(1000));
  // Column 0 means no sorted table at all. The next run sorts by column 1 but has no row to show,
  // so the heading and the header appear with nothing below them.
  const program_output none = quindle({"-c0", "-evarnholde", f});
  EXPECT_FALSE(has(none.out, "sorted")) << none.out;
  const program_output empty = quindle({"-c1", "-evarnholde", f});
  EXPECT_TRUE(has(empty.out, kSummary + "\n\nThe results sorted by column number 1:\n" + kHeader2)) << empty.out;
  EXPECT_EQ(1u, count(empty.out, "memcpy"));  // the reference row is not in the table

  const compressor_desc_t* row = runnable_row();
  if (!row) GTEST_SKIP() << "no codec row has entry points yet";
  const program_output sorted = quindle({"-c4", "-e" + row_list(*row), f});
  const std::string heading = "\nThe results sorted by column number 4:\n" + kHeader2;
  const size_t table = sorted.out.find(heading);
  ASSERT_NE(std::string::npos, table) << sorted.out;
  // Compares the text directly behind the header, so the codec's row must be the first in the
  // table; a reference row there would fail this check.
  EXPECT_EQ(0u, sorted.out.compare(table + heading.size(), strlen(row->name), row->name)) << sorted.out;
  EXPECT_EQ(2u, count(sorted.out, std::string("\n") + row->name + " "));  // its row, then the table's copy
}

TEST(EndToEndPieces, MemoryLimitInMiB) {
  testfs::temp_dir tmp;
  // With -m1 the file is read in pieces of 1048576, 1048576 and 524288 bytes, which add up to
  // 2621440.
  const std::string f = tmp.write("big.bin", text_bytes(2621440));  // 2.5 MiB
  const program_output r = quindle({"-m1", "-v5", "-evarnholde", f});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(has(r.out, kHeader3)) << r.out;  // -m switches layout 2 to 3
  // -v5 makes these lines visible. The reference row covers just the first piece, with 1048576
  // bytes on both sides.
  EXPECT_TRUE(has(r.out, "*** trying memcpy insize=1048576 comprsize=1048576 chunk_size=1048576\n")) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nmemcpy .* 1048576 +1048576 100\\.00 big\\.bin\n"))) << r.out;
  // The buffer size is piece + piece/6 + 16 KiB: 1048576 + 174762 + 16384 = 1239722. The shorter
  // last piece shows the same `comprsize`, because the buffer keeps the size it got for a full
  // piece.
  EXPECT_EQ(2u, count(r.out, "*** trying varnholde insize=1048576 comprsize=1239722 chunk_size=1048576\n")) << r.out;
  EXPECT_EQ(1u, count(r.out, "*** trying varnholde insize=524288 comprsize=1239722 chunk_size=524288\n")) << r.out;

  const compressor_desc_t* row = runnable_row();
  if (!row) GTEST_SKIP() << "no codec row has entry points yet";
  // A codec that runs shows which piece a row belongs to, by a part number counted from 1 after
  // the file name.
  const program_output named = quindle({"-m1", "-e" + row_list(*row), f});
  for (const char* piece : {" big.bin part 1\n", " big.bin part 2\n", " big.bin part 3\n"})
    EXPECT_TRUE(has(named.out, piece)) << piece << named.out;
}

// 102400 + 51200 = 153600 bytes end up in one buffer, so the name column shows the number of
// files. The compressed buffer again follows the size rule: 153600 + 25600 + 16384 = 195584. The
// -b64 shows up as 65536 bytes.
TEST(EndToEndJoined, InputNameAndTotal) {
  testfs::temp_dir tmp;
  const std::string a = tmp.write("a.bin", text_bytes(102400));
  const std::string b = tmp.write("b.bin", text_bytes(51200));
  const program_output r = quindle({"-j", "-b64", "-v5", "-evarnholde", a, b});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(has(r.out, "totalsize=153600 inpos=153600\n")) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nmemcpy .* 153600 100\\.00 2 files\n"))) << r.out;
  EXPECT_TRUE(has(r.out, "*** trying varnholde insize=153600 comprsize=195584 chunk_size=65536\n")) << r.out;
  EXPECT_TRUE(has(r.out, "chunkSize=64KB")) << r.out;
}

TEST(EndToEndJoined, ChunksOfEachFile) {
  const compressor_desc_t* row = runnable_row();
  if (!row) GTEST_SKIP() << "no codec row has entry points yet";
  testfs::temp_dir tmp;
  const std::string a = tmp.write("a.bin", text_bytes(102400));
  const std::string b = tmp.write("b.bin", text_bytes(51200));
  const program_output r = quindle({"-j", "-b64", "-v9", "-e" + row_list(*row), a, b});
  // The codec's lines follow the reference row, which cuts the joined input
  // as one piece (65536, 65536, 22528).
  const size_t start = r.out.find(std::string("*** trying ") + row->name);
  // Stops the test before substr(), which would throw if the codec's line was not found.
  ASSERT_NE(std::string::npos, start) << r.out.substr(0, 2000);
  // Dropping everything before the codec's first line keeps the reference row's chunks from
  // satisfying the patterns below. Chunks must not cross a file boundary: the first file gives
  // 65536 + 36864 = 102400 bytes, and the second starts a new chunk at 102400. The compressed
  // length is left open, since it depends on the codec.
  const std::string codec = r.out.substr(start);
  EXPECT_TRUE(std::regex_search(codec, std::regex("\nENC part=65536 clen=-?[0-9]+ in=0\n"))) << codec.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(codec, std::regex("\nENC part=36864 clen=-?[0-9]+ in=65536\n")));
  EXPECT_TRUE(std::regex_search(codec, std::regex("\nENC part=51200 clen=-?[0-9]+ in=102400\n")));
  EXPECT_FALSE(has(codec, "ENC part=22528 "));
  EXPECT_TRUE(has(r.out, "ENC part=22528 clen=0 in=131072\n"));  // the reference row's last chunk
}

TEST(EndToEndRecursive, ExpandsDirectories) {
  testfs::temp_dir tmp;
  const std::string d = tmp.dir("d");
  const std::string x = tmp.write("d/x.txt", text_bytes(100));
  const std::string y = tmp.write("d/sub/y.txt", text_bytes(200));
  // The link points back to the directory that contains it, so following it would go round in
  // circles. The run must neither list it nor enter it.
  std::filesystem::create_directory_symlink(d, d + "/loop");
  const program_output r = quindle({"-r", "-v4", "-evarnholde", d});
  EXPECT_EQ(0, r.exit_code);
  // The order in which a directory's entries are read is not fixed, so the test finds out which
  // file got number 0 and expects the other as number 1. The reference row must then name the file
  // that came first.
  const bool x_first = has(r.out, "0 " + x + "\n");
  EXPECT_TRUE(has(r.out, x_first ? "1 " + y + "\n" : "0 " + y + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, x_first ? " x.txt\n" : " y.txt\n")) << r.out;  // the reference row's input
  EXPECT_FALSE(has(r.out, "loop")) << r.out;
  EXPECT_EQ("", r.err);
}

// The "Seeking to" line shows the position, the block size and the bytes really read. The exact
// text can be compared because both inputs leave position 0 as the expected choice.
TEST(EndToEndRandomBlock, ReadBoundedByMemoryLimit) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("big.bin", text_bytes(3 << 20));
  // 3 MiB in blocks of 2 MiB: block 0, but only 1 MiB fits the buffer.
  const program_output r = quindle({"-R", "-b2048", "-m1", "-evarnholde", f});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(has(r.out, "Seeking to: 0 2097152 1048576\n")) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nmemcpy .* 1048576 +1048576 100\\.00 big\\.bin\n"))) << r.out;
  // A file no longer than the chunk size is read whole from position 0.
  const program_output whole = quindle({"-R", "-b64", "-evarnholde", tmp.write("s.bin", text_bytes(5000))});
  EXPECT_TRUE(has(whole.out, "Seeking to: 0 65536 5000\n")) << whole.out;
}

TEST(EndToEndOptions, SettingsLine) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  // Options can be run together: "-t0u0i3" sets both times to 0 and the compression runs to 3,
  // leaving the decompression runs at their default of 1. A number ends where the next option
  // letter begins, so "-b64ezstd,5" works. -e takes the rest of its argument, so in "-ezstd,5b64"
  // the text "b64" belongs to the list and the chunk size stays at its default.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"-t0u0i3", "-evarnholde"},
       "params: chunk_size=1789569707 c_iters=3 d_iters=1 cspeed=0 cmintime=0 dmintime=0 encoder_list=varnholde\n"},
      {{"-t0,0", "-i1,1", "-b64ezstd,5"},
       "params: chunk_size=65536 c_iters=1 d_iters=1 cspeed=0 cmintime=0 dmintime=0 encoder_list=zstd,5\n"},
      {{"-t0,0", "-i1,1", "-ezstd,5b64"},
       "params: chunk_size=1789569707 c_iters=1 d_iters=1 cspeed=0 cmintime=0 dmintime=0 encoder_list=zstd,5b64\n"},
      {{"-t0,0", "-i1,1", "-s9", "-evarnholde"},
       "params: chunk_size=1789569707 c_iters=1 d_iters=1 cspeed=9 cmintime=0 dmintime=0 encoder_list=varnholde\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // At this level the settings line is printed. It goes in front so that no -e argument can
    // swallow it and it precedes the input.
    args.insert(args.begin(), "-v5");
    args.push_back(f);
    const program_output r = quindle(args, false);
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
  }
  const program_output no_list = quindle({"-v5", "-h"}, false);
  EXPECT_EQ("", no_list.out);  // the settings line comes after the options, -h before it
}

// "-x" and "-v0" are looked up as files and reported missing, while in.txt keeps the exit code at
// 0. The banner shows that -v0 did not take effect as an option.
TEST(EndToEndOptions, ArgumentsAfterFirstInputAreInputs) {
  testfs::temp_dir tmp;
  const program_output r = quindle({"-evarnholde", tmp.write("in.txt", text_bytes(100)), "-x", "-v0"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(has(r.err, "-x: No such file or directory\n")) << r.err;
  EXPECT_TRUE(has(r.err, "-v0: No such file or directory\n")) << r.err;
  EXPECT_EQ(0u, r.out.find(kBannerStart));
}

// The summary switches units above 10240 KB: -b10240 is still shown in KB, while -b10241 is shown
// in MB, rounded down to 10. The value of -s appears as `cSpeed`.
TEST(EndToEndOptions, PriorityNoticeAndSummaryUnits) {
  testfs::temp_dir tmp;
  const std::string f = tmp.write("in.txt", text_bytes(100));
  EXPECT_TRUE(has(quindle({"-x", "-evarnholde", f}).out, "The real-time process priority disabled \n"));
  EXPECT_TRUE(has(quindle({"-b10240", "-evarnholde", f}).out, "chunkSize=10240KB cSpeed=0MB)\n"));
  EXPECT_TRUE(has(quindle({"-b10241", "-s3", "-evarnholde", f}).out, "chunkSize=10MB cSpeed=3MB)\n"));
}

}  // namespace
