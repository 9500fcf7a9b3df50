// Option parsing: argument strings against the settings they produce.
#include "core/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// One command line with its expected outcome. The expected settings are given as changes to the
// defaults, so a case names what its options touch and the comparison covers the rest. first_input
// is the index in args of the first input name.
struct option_case {
  std::vector<std::string> args;
  // Turns the default settings into the expected ones.
  std::function<void(quindle_params_t&, run_options&)> expect;
  option_action action = option_action::run;
  size_t first_input = 0;
};

// Compares field by field, so that a failure names the setting, and `what` the command line. A
// setting without a line here can change unnoticed by the tests below, so a new one needs its own
// line. result_rows is not compared.
void expect_same(const quindle_params_t& e, const quindle_params_t& a, const std::string& what) {
  EXPECT_EQ(e.speed_mode, a.speed_mode) << what;
  EXPECT_EQ(e.compress_only, a.compress_only) << what;
  EXPECT_EQ(e.time_stat, a.time_stat) << what;
  EXPECT_EQ(e.output_format, a.output_format) << what;
  EXPECT_EQ(e.chunk_size, a.chunk_size) << what;
  EXPECT_EQ(e.c_iters, a.c_iters) << what;
  EXPECT_EQ(e.d_iters, a.d_iters) << what;
  EXPECT_EQ(e.cspeed, a.cspeed) << what;
  EXPECT_EQ(e.verbosity, a.verbosity) << what;
  EXPECT_EQ(e.cmintime, a.cmintime) << what;
  EXPECT_EQ(e.dmintime, a.dmintime) << what;
  EXPECT_EQ(e.cgroup_ns, a.cgroup_ns) << what;
  EXPECT_EQ(e.dgroup_ns, a.dgroup_ns) << what;
  EXPECT_EQ(e.memory_limit, a.memory_limit) << what;
  EXPECT_EQ(e.random_blocks, a.random_blocks) << what;
}

// The same for run_options. The tests call both overloads for each case, so an option that also
// changes a setting in the other struct fails.
void expect_same(const run_options& e, const run_options& a, const std::string& what) {
  EXPECT_EQ(e.join, a.join) << what;
  EXPECT_EQ(e.recursive, a.recursive) << what;
  EXPECT_EQ(e.realtime, a.realtime) << what;
  EXPECT_EQ(e.sort_column, a.sort_column) << what;
  EXPECT_EQ(e.encoder_list, a.encoder_list) << what;
}

// For cases that must leave the defaults alone, among them refused values: -b4194305 may not leave
// a partly converted chunk size behind.
const auto unchanged = [](quindle_params_t&, run_options&) {};

TEST(ParseOptions, ArgumentsAgainstSettings) {
  // The cases also fix some rules of parsing. A lone "-" is consumed as an option argument, so the
  // first input after it is at index 1. -b without digits counts as 0. A chunk size of 0 is judged
  // after the last option: -b0 alone ends in zero_chunk_size, while -b0 -b1 runs with 1024.
  const std::vector<option_case> cases = {
      {{}, unchanged},
      {{"file"}, unchanged},
      {{"-t0u0i3", "f"},
       [](quindle_params_t& p, run_options&) {
         // Several options may share one argument: the digits after a letter belong to it, and the
         // next letter starts a new option. A time of 0 clears the group time with it, and -i3
         // without a comma leaves d_iters as it was.
         p.cmintime = p.dmintime = 0;
         p.cgroup_ns = p.dgroup_ns = 0;
         p.c_iters = 3;
       },
       option_action::run, 1},
      {{"-t0,0", "-i3,5"},
       [](quindle_params_t& p, run_options&) {
         // The number after the comma is the decompression value, so -t0,0 has the effect of
         // -t0u0, and -i3,5 sets both run counts.
         p.cmintime = p.dmintime = 0;
         p.cgroup_ns = p.dgroup_ns = 0;
         p.c_iters = 3;
         p.d_iters = 5;
       },
       option_action::run, 2},
      // -t alone leaves decompression at its defaults.
      {{"-t0"}, [](quindle_params_t& p, run_options&) { p.cmintime = 0, p.cgroup_ns = 0; }, option_action::run, 1},
      {{"-t3", "-u5"}, [](quindle_params_t& p, run_options&) { p.cmintime = 3000, p.dmintime = 5000; },
       option_action::run, 2},
      {{"-i7,"}, [](quindle_params_t& p, run_options&) { p.c_iters = 7, p.d_iters = 0; }, option_action::run, 1},
      {{"-b64ezstd,5"},
       [](quindle_params_t& p, run_options& o) {
         // 64 KB times 1024 is 65536 bytes. The digits end at e, which then takes the rest of the
         // argument, comma included.
         p.chunk_size = 65536;
         o.encoder_list = "zstd,5";
       },
       option_action::run, 1},
      // The list runs to the end of its argument.
      {{"-ezstd,5b64"}, [](quindle_params_t&, run_options& o) { o.encoder_list = "zstd,5b64"; }, option_action::run, 1},
      {{"-ezstd", "-elz4"}, [](quindle_params_t&, run_options& o) { o.encoder_list = "lz4"; }, option_action::run, 2},
      {{"-e"}, [](quindle_params_t&, run_options& o) { o.encoder_list = ""; }, option_action::run, 1},
      {{"--compress-only", "f"}, [](quindle_params_t& p, run_options&) { p.compress_only = 1; }, option_action::run, 1},
      {{"-v"}, [](quindle_params_t& p, run_options&) { p.verbosity = 0; }, option_action::run, 1},
      {{"-v9"}, [](quindle_params_t& p, run_options&) { p.verbosity = 9; }, option_action::run, 1},
      // Options take effect in order.
      {{"-o4"}, [](quindle_params_t& p, run_options&) { p.output_format = 4, p.verbosity = 0; }, option_action::run, 1},
      {{"-o4", "-v2"}, [](quindle_params_t& p, run_options&) { p.output_format = 4; }, option_action::run, 2},
      {{"-m3"},
       [](quindle_params_t& p, run_options&) {
         // 3 shifted left by 20 is 3145728 bytes. -m also moves the output format to 3, but the
         // next case shows that a format chosen by an earlier -o1 stays.
         p.memory_limit = 3ull << 20;
         p.output_format = 3;
       },
       option_action::run, 1},
      {{"-o1", "-m1"},
       [](quindle_params_t& p, run_options&) {
         p.memory_limit = 1ull << 20;
         p.output_format = 1;
       },
       option_action::run, 2},
      // MiB in 64 bits: 8192 MiB does not wrap.
      {{"-m8192"},
       [](quindle_params_t& p, run_options&) {
         p.memory_limit = 8192ull << 20;
         p.output_format = 3;
       },
       option_action::run, 1},
      {{"-b10240"}, [](quindle_params_t& p, run_options&) { p.chunk_size = 10485760; }, option_action::run, 1},
      // KB times 1024 must fit in 32 bits: the largest chunk size is 4 GiB - 1 KB.
      {{"-b4194303"}, [](quindle_params_t& p, run_options&) { p.chunk_size = 4194303ull * 1024; }, option_action::run, 1},
      {{"-b4194305"}, unchanged, option_action::value_too_large},
      {{"-c4jrxzp3s100"},
       [](quindle_params_t& p, run_options& o) {
         // Letters without a number, such as j and r, are followed directly by the next option. x
         // is the one that clears realtime, which the test of refused values below relies on.
         o.sort_column = 4;
         o.join = o.recursive = true;
         o.realtime = false;
         p.speed_mode = 0;
         p.time_stat = 3;
         p.cspeed = 100;
       },
       option_action::run, 1},
      {{"-R"}, [](quindle_params_t& p, run_options&) { p.random_blocks = 1; }, option_action::run, 1},
      {{"-v4294967297"}, unchanged, option_action::value_too_large},
      // The first argument without "-" ends the options, even before more "-" ones.
      {{"-t1", "file", "-x", "-v0"}, [](quindle_params_t& p, run_options&) { p.cmintime = 1000; },
       option_action::run, 1},
      {{"-", "f"}, unchanged, option_action::run, 1},
      {{"-i5", "-h", "f"}, [](quindle_params_t& p, run_options&) { p.c_iters = 5; }, option_action::usage},
      {{"--", "f"}, unchanged, option_action::usage},
      {{"--compress-only-not", "f"}, unchanged, option_action::usage},
      {{"-l", "-q"}, unchanged, option_action::listing},
      {{"-t1q", "f"}, [](quindle_params_t& p, run_options&) { p.cmintime = 1000; }, option_action::unknown},
      {{"-b0", "f"}, [](quindle_params_t& p, run_options&) { p.chunk_size = 0; }, option_action::zero_chunk_size, 1},
      {{"-b", "f"}, [](quindle_params_t& p, run_options&) { p.chunk_size = 0; }, option_action::zero_chunk_size, 1},
      {{"-b4194304", "f"}, unchanged, option_action::value_too_large},
      {{"-b0", "-b1", "f"}, [](quindle_params_t& p, run_options&) { p.chunk_size = 1024; }, option_action::run, 2},
  };
  for (const option_case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    quindle_params_t p, expected_p;
    run_options o, expected_o;
    c.expect(expected_p, expected_o);
    const parsed_options parsed = parse_options(c.args, p, o);
    EXPECT_EQ(int(c.action), int(parsed.action)) << what;
    // The index is compared where parsing got through the options. For usage, listing and refused
    // arguments it is not checked.
    if (c.action == option_action::run || c.action == option_action::zero_chunk_size) {
      EXPECT_EQ(c.first_input, parsed.first_input) << what;
    }
    // Settings are checked after a failed parse too: options before the refused one stay in
    // effect, as in -t1q, which ends as unknown with cmintime at 1000.
    expect_same(expected_p, p, what);
    expect_same(expected_o, o, what);
  }
}

// Each numeric option against the setting it fills: the largest value that
// fits is taken as it is, one more (or any longer number) is refused and
// names what it sets, and nothing after the refused option is read.
TEST(ParseOptions, ValuesThatDoNotFitTheirSettingAreRefused) {
  // One limit seen from both sides. The argument texts and `largest` are in the unit of the
  // option, while expect uses the unit of the setting: -t4294967 is in seconds and becomes
  // 4294967000 in cmintime.
  struct limit_case {
    std::string argument;    // the largest value that fits
    std::string too_large;   // the smallest that does not
    const char* setting;
    uint64_t largest;
    std::function<void(quindle_params_t&, run_options&)> expect;  // of the largest value
  };
  // The limits apply after conversion to the setting's unit. 4194303 KB is 0xFFFFFC00 bytes, and
  // one KB more is exactly 2 to the power 32. 4294968 seconds would become 4294968000, above
  // 4294967295. Sort column, output format and time statistic end at 2147483647, the largest
  // signed 32-bit value.
  const limit_case cases[] = {
      {"-b4194303", "-b4194304", "chunk size in KB (-b)", 4194303,
       [](quindle_params_t& p, run_options&) { p.chunk_size = 0xFFFFFC00u; }},
      {"-c2147483647", "-c2147483648", "sort column (-c)", 2147483647,
       [](quindle_params_t&, run_options& o) { o.sort_column = INT32_MAX; }},
      {"-i4294967295", "-i4294967296", "number of compression runs (-i)", 4294967295,
       [](quindle_params_t& p, run_options&) { p.c_iters = UINT32_MAX; }},
      {"-i1,4294967295", "-i1,4294967296", "number of decompression runs (-i)", 4294967295,
       [](quindle_params_t& p, run_options&) { p.c_iters = 1, p.d_iters = UINT32_MAX; }},
      {"-m4294967295", "-m4294967296", "memory limit in MB (-m)", 4294967295,
       [](quindle_params_t& p, run_options&) { p.memory_limit = uint64_t(UINT32_MAX) << 20, p.output_format = 3; }},
      {"-o2147483647", "-o2147483648", "output format (-o)", 2147483647,
       [](quindle_params_t& p, run_options&) { p.output_format = INT32_MAX; }},
      {"-p2147483647", "-p2147483648", "time statistic (-p)", 2147483647,
       [](quindle_params_t& p, run_options&) { p.time_stat = INT32_MAX; }},
      {"-s4294967295", "-s4294967296", "compression speed in MB/s (-s)", 4294967295,
       [](quindle_params_t& p, run_options&) { p.cspeed = UINT32_MAX; }},
      {"-t4294967", "-t4294968", "compression time in seconds (-t)", 4294967,
       [](quindle_params_t& p, run_options&) { p.cmintime = 4294967000u; }},
      {"-t0,4294967", "-t0,4294968", "decompression time in seconds (-t)", 4294967,
       [](quindle_params_t& p, run_options&) { p.cmintime = 0, p.cgroup_ns = 0, p.dmintime = 4294967000u; }},
      {"-u4294967", "-u4294968", "decompression time in seconds (-u)", 4294967,
       [](quindle_params_t& p, run_options&) { p.dmintime = 4294967000u; }},
      {"-v4294967295", "-v4294967296", "message level (-v)", 4294967295,
       [](quindle_params_t& p, run_options&) { p.verbosity = UINT32_MAX; }},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.argument);
    quindle_params_t p, expected_p;
    run_options o, expected_o;
    c.expect(expected_p, expected_o);
    parsed_options parsed = parse_options({c.argument, "f"}, p, o);
    EXPECT_EQ(option_action::run, parsed.action);
    expect_same(expected_p, p, c.argument);
    expect_same(expected_o, o, c.argument);

    // The second text has 25 more zeros, beyond what 64 bits can hold, so a parser that let the
    // number wrap around could take it for one that fits.
    for (const std::string& refused : {c.too_large, c.too_large + "0000000000000000000000000"}) {
      quindle_params_t q;
      run_options r;
      // An x follows the refused number both in the same argument and in the next one. Either
      // would clear realtime in the fresh r, so its staying true shows that reading stopped at the
      // number. The argument is still reported whole, with its x.
      parsed = parse_options({refused + "x", "-x", "f"}, q, r);
      EXPECT_EQ(option_action::value_too_large, parsed.action) << refused;
      EXPECT_EQ(refused + "x", parsed.argument);
      EXPECT_STREQ(c.setting, parsed.setting);
      EXPECT_EQ(c.largest, parsed.largest);
      EXPECT_TRUE(r.realtime) << "options after the refused value were read";
    }
  }
  quindle_params_t p;
  run_options o;
  // The message is put together from the setting, the largest value and the argument in the parse
  // result, so the limit appears in KB, as the user types it, and not in bytes.
  EXPECT_EQ("error: the chunk size in KB (-b) is at most 4194303, so -b4194305 does not fit\n",
            value_too_large_text(parse_options({"-b4194305", "f"}, p, o)));
}

TEST(ParseOptions, UnknownOptionNamesWholeArgument) {
  quindle_params_t p;
  run_options o;
  const parsed_options parsed = parse_options({"-t1q5", "f"}, p, o);
  EXPECT_EQ(option_action::unknown, parsed.action);
  // Parsing got past t1 before meeting q, yet the report carries the argument as typed, including
  // the 5 after the q.
  EXPECT_EQ("-t1q5", parsed.argument);
}

TEST(UsageText, ShowsCurrentSettings) {
  quindle_params_t p;
  const std::string usage = usage_text(p);
  EXPECT_EQ(0u, usage.find("usage: quindle [options] input [input2] [input3]\n\nwhere [input] is a file or a directory "
                           "and [options] are:\n -b#   set block/chunk size to # KB (default = MIN(filesize,1747626 "
                           "KB))\n"));
  EXPECT_NE(std::string::npos, usage.find("(default = 1, 1)\n"));
  EXPECT_NE(std::string::npos, usage.find("compression and decompression (default = 1, 2)\n"));
  run_options o;
  // The options change p itself, and usage_text reads its defaults from p, so the help shows the
  // values set so far. Times come back in seconds: -t3,4 is stored in thousandths and printed as
  // 3, 4.
  parse_options({"-b64", "-i3,5", "-o4", "-p2", "-s7", "-t3,4"}, p, o);
  const std::string changed = usage_text(p);
  for (const char* piece : {"(default = MIN(filesize,64 KB))\n", "iterations (default = 3, 5)\n",
                            "4=CSV (default = 4)\n", "3=median (default = 2)\n", "over # MB (default = 7 MB)\n",
                            "decompression (default = 3, 4)\n"})
    EXPECT_NE(std::string::npos, changed.find(piece)) << piece;
}

TEST(BannerText, NamesThisPlatform) {
  // Just the start is compared, which leaves the text after "Assembled by " open. The expected
  // platform ties the test to 64-bit Linux builds.
  EXPECT_EQ(0u, banner_text().find("quindle 1.8 (64-bit Linux)   Assembled by "));
  EXPECT_EQ('\n', banner_text().back());
}

TEST(ListingText, RowsWithEntryPointsOnly) {
  // "ranged" goes from -5 to -1 and prints as [-5--1], the middle dash being the separator.
  // "fixed" has equal bounds and gets no brackets. "single" shows that the version text is printed
  // as it stands. "absent" has null functions and is left out, and so is the memcpy row, although
  // it has its functions.
  static const compressor_desc_t rows[] = {
      {"memcpy", "", 0, 0, 0, 0, quindle_return_0, quindle_memcpy, nullptr, nullptr},
      {"ranged", "1.0", -5, -1, 0, 0, quindle_return_0, quindle_memcpy, nullptr, nullptr},
      {"fixed", "2.10", 999, 999, 0, 0, quindle_return_0, quindle_memcpy, nullptr, nullptr},
      {"absent", "1.0", 1, 9, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {"single", "1.0 -d26", 0, 4, 0, 0, quindle_return_0, quindle_memcpy, nullptr, nullptr},
  };
  const codec_catalog catalog{rows, {}};
  // The alias lines do not depend on the rows: lzo and ucl appear although no row has these names.
  // Comparing the whole string makes an extra row fail the test.
  EXPECT_EQ(
      "\nAvailable compressors for -e option:\n"
      "all - alias for all available compressors\n"
      "fast - alias for compressors with compression speed over 100 MB/s (default)\n"
      "opt - compressors with optimal parsing (slow compression, fast decompression)\n"
      "lzo / ucl - aliases for all levels of given compressors\n"
      "ranged 1.0 [-5--1]\n"
      "fixed 2.10\n"
      "single 1.0 -d26 [0-4]\n",
      listing_text(catalog));
}

}  // namespace
