// The benchmark loop driven by fake codec rows, chunking and list resolution.
#include "core/bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/results.h"
#include "fake_codecs.h"
#include "platform/clock.h"

namespace {

using bytes = std::vector<uint8_t>;

// One input loaded the way the drivers load it.
struct loaded_input {
  bytes data, comp, decomp;
  std::vector<uint64_t> lengths;

  explicit loaded_input(bytes d, std::vector<uint64_t> file_lengths = {}, uint64_t capacity = 0)
      : data(std::move(d)), lengths(std::move(file_lengths)) {
    const uint64_t n = data.size();
    comp.assign(capacity ? capacity : n + n / 6 + 16384, 0);
    decomp.assign(n + 16384, 0);
    data.reserve(n + 16384);
    if (lengths.empty()) lengths = {n};
  }
  bench_input input() {
    return {lengths, data.data(), data.size(), comp.data(), comp.size(), decomp.data(), platform::counter_frequency()};
  }
};

run_status run_row(quindle_params_t& p, loaded_input& in, const char* name, int32_t level = 0) {
  return quindle_test(p, in.input(), fake::row(name), level, level);
}

std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Split, PiecesBetweenSeparators) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {""}},
      {"zstd", {"zstd"}},
      {"/zstd", {"zstd"}},
      {"//zstd", {"zstd"}},
      {"zstd/", {"zstd", ""}},
      {"a//b", {"a", "", "b"}},
      {"//", {""}},
      {"brotli,2,5/zstd", {"brotli,2,5", "zstd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pieces, split(c.text, '/')) << c.text;
  EXPECT_EQ((std::vector<std::string>{"zstd", "5b64"}), split("zstd,5b64", ','));
}

TEST(Istrcmp, CaseInsensitiveOrder) {
  EXPECT_EQ(0, istrcmp("ZSTD", "zstd"));
  EXPECT_EQ(-1, istrcmp("lz4", "lz4hc"));
  EXPECT_EQ(1, istrcmp("zstd", "Brotli"));
}

TEST(Common, LeadingBytesShared) {
  bytes a(10000, 7), b = a;
  EXPECT_EQ(10000u, common(a.data(), b.data(), a.size()));
  b[9000] = 8;
  EXPECT_EQ(9000u, common(a.data(), b.data(), a.size()));
  b[0] = 8;
  EXPECT_EQ(0u, common(a.data(), b.data(), a.size()));
}

TEST(ChunkList, FilesAreCutSeparately) {
  const struct {
    std::vector<uint64_t> files;
    uint64_t chunk;
    std::vector<uint64_t> chunks;
  } cases[] = {
      {{100, 50}, 64, {64, 36, 50}},
      {{128}, 64, {64, 64}},
      {{0, 10}, 4, {4, 4, 2}},
      {{}, 64, {}},
      {{0}, 0, {}},  // an empty input has no chunk size and no chunks
      {{1048576}, 65536, std::vector<uint64_t>(16, 65536)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.chunks, chunk_list(c.files, c.chunk));
}

// What one run of each fake row leaves behind.
struct run_case {
  const char* row;
  size_t size;
  uint64_t chunk_size;
  uint64_t capacity;  // 0 = the drivers' capacity
  bool row_kept;
  bool failed;
  bool buffer_full;  // the compressed output did not fit the buffer
  uint64_t comprsize;
  int decompress_calls;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.row << " on " << c.size << " bytes"; }

class RunLoop : public testing::TestWithParam<run_case> {};

TEST_P(RunLoop, RowAndCalls) {
  const run_case& c = GetParam();
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = c.chunk_size;
  loaded_input in(fake::runs_of_ten(c.size), {}, c.capacity);
  EXPECT_EQ(run_status::go_on, run_row(p, in, c.row));

  ASSERT_EQ(c.row_kept ? 1u : 0u, p.result_rows.size());
  if (c.row_kept) {
    const string_table& r = p.result_rows[0];
    EXPECT_EQ(c.failed, r.dtime == 0);
    EXPECT_EQ(c.buffer_full, r.buffer_full);
    EXPECT_EQ(c.comprsize, r.comprsize);
    EXPECT_EQ(c.size, r.origsize);
    EXPECT_GT(r.ctime, 0u);
  }
  EXPECT_EQ(c.decompress_calls, fake::calls.decompress);
  for (uint64_t compressed : fake::calls.decompress_inputs) EXPECT_GT(compressed, 0u);
  // init once and deinit once with what init returned, whatever the outcome.
  const bool has_init = fake::row(c.row).init != nullptr;
  EXPECT_EQ(has_init ? 1 : 0, fake::calls.init);
  ASSERT_EQ(1, fake::calls.deinit);
  EXPECT_EQ(has_init ? static_cast<void*>(&fake::workmem_token) : nullptr, fake::calls.deinit_args[0]);
  // Verification leaves the decompressed buffer clear for the next run.
  EXPECT_EQ(bytes(in.decomp.size(), 0), in.decomp);
}

INSTANTIATE_TEST_SUITE_P(
    FakeRows, RunLoop,
    testing::Values(
        // Compresses five-fold; one decompress call per chunk.
        run_case{"rle", 1000, 0x6AAAAAAB, 0, true, false, false, 200, 1},
        run_case{"rle", 1000, 300, 0, true, false, false, 200, 4},
        // Compress result 0: stored, copied back without calling decompress.
        run_case{"store", 1000, 0x6AAAAAAB, 0, true, false, false, 1000, 0},
        // Result equal to the input length: stored the same way.
        run_case{"exact", 1000, 0x6AAAAAAB, 0, true, false, false, 1000, 0},
        // A result above the capacity given is never trusted: stored.
        run_case{"overrun", 1000, 0x6AAAAAAB, 0, true, false, false, 1000, 0},
        // Earlier chunks use up the buffer, the third cannot be stored: the
        // row says so (no size, no decompression), and decompress is never
        // called.
        run_case{"expand", 300, 100, 320, true, true, true, 0, 0},
        run_case{"fail", 1000, 0x6AAAAAAB, 0, true, true, false, 200, 1},
        run_case{"corrupt", 300, 64, 0, true, true, false, 68, 5},
        // A decompress result above the chunk's length fails the row.
        run_case{"too_long", 1000, 0x6AAAAAAB, 0, true, true, false, 200, 1},
        // No entry points: deinit(none) only, no row.
        run_case{"no_entry", 1000, 0x6AAAAAAB, 0, false, false, false, 0, 0}),
    [](const testing::TestParamInfo<run_case>& info) {
      return std::string(info.param.row) + "_" + std::to_string(info.index);
    });

// At the default message level, a run whose output did not fit says so in a
// line of its own and in its row, and nothing calls it an error.
TEST(RunLoop, OutputThatDoesNotFitIsReportedAtDefaultLevel) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 100;
  p.verbosity = 2;
  p.output_format = 2;
  p.input_name = "in.bin";
  loaded_input in(fake::runs_of_ten(300), {}, 320);
  const std::string out = captured([&] { run_row(p, in, "expand"); });
  EXPECT_NE(std::string::npos,
            out.find("BUF FULL: expand 1.0 output does not fit in the compressed buffer (320 bytes), not decompressed\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("   BUF FULL           0   0.00 in.bin\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("ERROR")) << out;
  // Below the default level, only the row tells.
  fake::reset();
  p.verbosity = 1;
  const std::string quiet = captured([&] { run_row(p, in, "expand"); });
  EXPECT_EQ(0u, quiet.find("expand 1.0")) << quiet;
}

// A run that stops at the chunk that does not fit compressed only the chunks
// up to it: its compression speed is over those bytes, not the whole input.
TEST(RunLoop, BufferFullSpeedIsOverTheCompressedInput) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 100;
  p.output_format = 4;
  p.input_name = "in.bin";
  // Two chunks of 150 bytes each fill 300 of 320 bytes; the third is
  // compressed but cannot be stored, and the last three are never reached.
  loaded_input in(fake::runs_of_ten(600), {}, 320);
  const std::string out = captured([&] { run_row(p, in, "expand"); });
  EXPECT_EQ(3, fake::calls.compress);  // one pass, stopped at the third chunk
  ASSERT_EQ(1u, p.result_rows.size());
  const uint64_t ctime = p.result_rows[0].ctime;
  ASSERT_GT(ctime, 0u);
  const std::string speed = format("%.2f", double(float(300.0 * 1000.0 / double(ctime))));
  EXPECT_EQ("expand 1.0," + speed + ",BUF FULL,600,0,0.00,in.bin\n", out);
}

TEST(RunLoop, ZeroGroupLengthMakesExactRunCounts) {
  fake::reset();
  quindle_params_t p = fake::quick_params(3, 5);
  loaded_input in(fake::runs_of_ten(1000));
  run_row(p, in, "rle", 1);
  EXPECT_EQ(3, fake::calls.compress);
  EXPECT_EQ(5, fake::calls.decompress);
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ("rle 1.0 -1", p.result_rows[0].algname);
}

TEST(RunLoop, CompressOnlySkipsDecompression) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.compress_only = 1;
  loaded_input in(fake::runs_of_ten(1000));
  run_row(p, in, "rle", 1);
  EXPECT_EQ(0, fake::calls.decompress);
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ(0u, p.result_rows[0].dtime);
  EXPECT_EQ(200u, p.result_rows[0].comprsize);
}

TEST(RunLoop, BlockLimitCutsChunks) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  loaded_input in(fake::runs_of_ten(1000));
  run_row(p, in, "limited");
  std::vector<uint64_t> expected(15, 64);
  expected.push_back(40);
  EXPECT_EQ(expected, fake::calls.compress_lengths);
}

TEST(RunLoop, EmptyInputHasNoChunks) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  loaded_input in(bytes{});
  run_row(p, in, "rle", 1);
  EXPECT_EQ(0, fake::calls.compress);
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ(0u, p.result_rows[0].comprsize);
  EXPECT_EQ(0u, p.result_rows[0].origsize);
  EXPECT_GT(p.result_rows[0].dtime, 0u);  // nothing to decompress is no failure
}

// The pre-test compresses the first 102,400 bytes; a run-length pass over
// them takes well under the 10 ms that 10 MB/s allows, the slow rows 20 ms.
TEST(RunLoop, SpeedFilterDropsSlowCodecInPretest) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.cspeed = 10;
  p.verbosity = 7;
  loaded_input in(fake::runs_of_ten(200000));
  const std::string out = captured([&] { run_row(p, in, "slow"); });
  EXPECT_TRUE(p.result_rows.empty());
  EXPECT_EQ(std::vector<uint64_t>{102400}, fake::calls.compress_lengths);  // the pre-test only
  EXPECT_EQ(1, fake::calls.deinit);
  EXPECT_NE(std::string::npos, out.find("slow (100K) slower than ")) << out;
}

TEST(RunLoop, SpeedFilterDropsCodecSlowInGroup) {
  fake::reset();
  fake::calls.slow_after = 1;  // a fast pre-test
  quindle_params_t p = fake::quick_params();
  p.cspeed = 10;
  p.verbosity = 7;
  loaded_input in(fake::runs_of_ten(102400));
  const std::string out = captured([&] { run_row(p, in, "slow_later"); });
  EXPECT_TRUE(p.result_rows.empty());
  EXPECT_EQ(2, fake::calls.compress);
  EXPECT_EQ(0, fake::calls.decompress);
  EXPECT_EQ(1, fake::calls.deinit);
  EXPECT_EQ(std::string::npos, out.find("(100K)")) << out;
  EXPECT_NE(std::string::npos, out.find("slow_later slower than ")) << out;
}

// A copy of 4 MiB runs at far more than 1 MB/s on any machine, however loaded.
TEST(RunLoop, SpeedFilterKeepsFastCodec) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.cspeed = 1;
  loaded_input in(fake::runs_of_ten(4 << 20));
  run_row(p, in, "store");
  EXPECT_EQ(1u, p.result_rows.size());
  EXPECT_EQ(2, fake::calls.compress);  // pre-test and one run
}

TEST(RunLoop, ChunkTraceOfJoinedFiles) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  p.verbosity = 9;
  loaded_input in(fake::runs_of_ten(150), {100, 50});
  const std::string out = captured([&] { run_row(p, in, "rle", 1); });
  EXPECT_EQ((std::vector<uint64_t>{64, 36, 50}), fake::calls.compress_lengths);
  for (const char* line : {"ENC part=64 clen=14 in=0\n", "ENC part=36 clen=8 in=64\n", "ENC part=50 clen=10 in=100\n",
                           "DEC part=14 dlen=64 out=0\n", "DEC part=8 dlen=36 out=64\n",
                           "DEC part=10 dlen=50 out=100\n", "rle chunk_sizes=3\n"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}

TEST(RunLoop, DiagnosticsOfFailedDecompression) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  p.verbosity = 5;
  loaded_input in(fake::runs_of_ten(300));
  const std::string out = captured([&] { run_row(p, in, "corrupt"); });
  EXPECT_NE(std::string::npos, out.find("*** trying corrupt insize=300 comprsize=16734 chunk_size=64\n")) << out;
  EXPECT_NE(std::string::npos, out.find("ERROR in corrupt: common=261/300\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("fwrite")) << out;
}

// Runs `f` inside a fresh temporary directory.
struct in_temp_dir {
  std::filesystem::path dir, saved;
  in_temp_dir() : saved(std::filesystem::current_path()) {
    char tmpl[] = "/tmp/quindle_test_XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::current_path(dir);
  }
  ~in_temp_dir() {
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
  }
};

bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(FailureDump, ByteMismatchWritesFailingChunkAndEnds) {
  in_temp_dir tmp;
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.chunk_size = 64;
  p.verbosity = 10;
  loaded_input in(fake::runs_of_ten(300));
  run_status status = run_status::go_on;
  const std::string out = captured([&] { status = run_row(p, in, "corrupt"); });
  EXPECT_EQ(run_status::abort, status);
  EXPECT_NE(std::string::npos, out.find("ERROR: fwrite 256-300 to corrupt_failed\n")) << out;
  EXPECT_EQ(bytes(in.data.begin() + 256, in.data.end()), read_file(tmp.dir / "corrupt_failed"));
  EXPECT_TRUE(p.result_rows.empty());
  EXPECT_EQ(1, fake::calls.deinit);
}

TEST(FailureDump, LengthMismatchWithEqualBytesWritesNothing) {
  in_temp_dir tmp;
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.verbosity = 10;
  loaded_input in(fake::runs_of_ten(1000));
  run_status status = run_status::abort;
  const std::string out = captured([&] { status = run_row(p, in, "too_long"); });
  EXPECT_EQ(run_status::go_on, status);
  EXPECT_NE(std::string::npos, out.find("ERROR: inlen[1000] != outlen[1001]\n")) << out;
  EXPECT_FALSE(std::filesystem::exists(tmp.dir / "too_long_failed"));
  ASSERT_EQ(1u, p.result_rows.size());
  EXPECT_EQ(0u, p.result_rows[0].dtime);
}

// Which rows and levels a list runs, as the names of the rows it produced.
std::vector<std::string> resolved(const char* list, std::string* out = nullptr, uint32_t verbosity = 0) {
  fake::reset();
  quindle_params_t p = fake::quick_params();
  p.verbosity = verbosity;
  loaded_input in(fake::runs_of_ten(100));
  const std::string text = captured([&] { quindle_test_with_params(p, in.input(), list); });
  if (out) *out = text;
  std::vector<std::string> names;
  for (const string_table& r : p.result_rows) names.push_back(r.algname);
  return names;
}

TEST(ListResolution, RowsAndLevels) {
  using names = std::vector<std::string>;
  EXPECT_EQ((names{"rle 1.0 -1", "rle 1.0 -2", "rle 1.0 -3"}), resolved("rle"));
  EXPECT_EQ((names{"rle 1.0 -5"}), resolved("RLE,5b64"));  // first row of the name; level text read as 5
  EXPECT_EQ((names{"rle 1.0 -30"}), resolved("rle,30"));   // levels are not checked against the range
  EXPECT_EQ((names{"rle 1.0 -1"}), resolved("/rle,1"));
  EXPECT_EQ((names{"rle 1.0 -0"}), resolved("rle,"));
  EXPECT_EQ((names{"store 1.0"}), resolved("store"));
  EXPECT_EQ((names{"rle 1.0 -1"}), resolved("Fast"));
  EXPECT_EQ((names{"store 1.0", "rle 1.0 -1", "rle 1.0 -2"}), resolved("deep"));  // aliases of aliases
  EXPECT_EQ(names{}, resolved("no_entry"));
  EXPECT_EQ(names{}, resolved(nullptr));
}

TEST(ListResolution, NotFoundLines) {
  std::string out;
  EXPECT_TRUE(resolved("nosuch,1,2", &out).empty());
  EXPECT_EQ("NOT FOUND: nosuch 1\nNOT FOUND: nosuch 2\n", out);
  resolved("nosuch", &out);
  EXPECT_EQ("NOT FOUND: nosuch (null)\n", out);
  EXPECT_EQ(std::vector<std::string>{"rle 1.0 -1"}, resolved("rle,1/", &out));
  EXPECT_EQ("NOT FOUND:  (null)\n", out);
}

TEST(ListResolution, DiagnosticLinesComeBeforeRuns) {
  std::string out;
  resolved("both/rle,2", &out, 5);
  const size_t first_run = out.find("*** trying");
  EXPECT_LT(out.find("cnames[0] = both\ncnames[1] = rle,2\n"), first_run) << out;
  EXPECT_NE(std::string::npos, out.find("cnames[0] = store\ncnames[1] = fast\n")) << out;
  EXPECT_NE(std::string::npos, out.find("params = rle,2\n")) << out;
}

}  // namespace
