// The tornado row on inputs larger than its windows, and its memory in a
// real run. Too slow under the sanitizers: these run in the optimized set.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/program_run.h"
#include "core/temp_files.h"
#include "support/child_peak.h"
#include "support/fixtures.h"
#include "support/sanitizer.h"
#include "tornado.h"

namespace {

using fixtures::bytes;

constexpr bool kAsan = fixtures::kAddressSanitizer;

// Method 1's 16 KiB hash keeps only two bytes at each move of its 1 MiB
// window; the decoder's 1 MiB window wraps three times.
TEST(EndToEndTornado, Method1OnThreeMegabytesOfText) {
  if (kAsan) GTEST_SKIP() << "too slow under the sanitizers";
  bytes in;
  while (in.size() < (3u << 20))
    for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"})
      in = fixtures::cat(in, fixtures::sample(name));
  in.resize(3u << 20);
  bytes z(in.size() * 2);
  const uint32_t n = tor_compress(1, in.data(), uint32_t(in.size()), z.data(), uint32_t(z.size()));
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, in.size());
  bytes out(in.size());
  EXPECT_EQ(tor_decompress(z.data(), n, out.data(), uint32_t(out.size())), in.size());
  EXPECT_EQ(out, in);
}

// 20 MiB of 16-bit ramps through the program at level 5: the decoder writes
// 8 MiB segments and wraps at 16 MiB, with tables across both.
TEST(EndToEndTornado, Level5OnTwentyMegabytesOfRamps) {
  if (kAsan) GTEST_SKIP() << "too slow under the sanitizers";
  bytes in;
  const bytes text = fixtures::text(4000);
  uint32_t seed = 1;
  while (in.size() < (20u << 20)) {
    seed = seed * 1103515245u + 12345u;
    const int step = 1 + int(seed >> 16) % 9, count = 2000 + int(seed >> 8) % 30000;
    int v = int(seed >> 4) % 20000;
    for (int i = 0; i < count; ++i, v += step) {
      in.push_back(uint8_t(v));
      in.push_back(uint8_t(v >> 8));
    }
    in.insert(in.end(), text.begin(), text.begin() + int(seed >> 20) % 300 + 50);
  }
  in.resize(20u << 20);
  testfs::temp_dir dir;
  const std::string input = dir.write("ramps", in);
  testfs::program_output r = testfs::run_program(QUINDLE_BIN, {"-t0,0", "-i1,1", "-x", "-etornado,5", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  bool seen = false;
  while (std::getline(lines, line)) {
    if (line.rfind("tornado 0.6a -5", 0) != 0) continue;
    seen = true;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    EXPECT_EQ(line.find(" 100.00 "), std::string::npos) << line;
  }
  EXPECT_TRUE(seen) << r.out;
}

// Levels 9 and 10 name 2 GiB hashes, level 16 a 128 MiB hash and a tree of
// 8 bytes per window byte: all must be fitted to the chunk before anything
// is allocated.
TEST(EndToEndMemory, TornadoLevels9To16PeakResidentSize) {
  if (kAsan) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  for (const char* level : {"-etornado,9", "-etornado,10", "-etornado,16"}) {
    const fixtures::child_peak p = fixtures::peak_resident(
        {QUINDLE_BIN, "-t0,0", "-i1,1", "-x", level, std::string(QUINDLE_SAMPLES_DIR) + "/html"});
    EXPECT_EQ(0, p.exit_code) << level << "\n" << p.report;
    if (!p.measured) GTEST_SKIP() << "timer cannot read its child's memory here:\n" << p.report;
    EXPECT_LT(p.mib, 64u) << level << ": peak resident MiB\n" << p.report;
  }
}

}  // namespace
