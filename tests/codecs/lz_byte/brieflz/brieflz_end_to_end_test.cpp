// The brieflz row through the program: a level outside 1 to 10 makes the
// packer return 4,294,967,295, more than any capacity, so every chunk is stored.
#include <gtest/gtest.h>

#include <sstream>

#include "core/program_run.h"
#include "core/temp_files.h"
#include "support/fixtures.h"

namespace {

TEST(EndToEndBriefLZ, InvalidLevelStoresEveryChunk) {
  testfs::temp_dir dir;
  const std::string input = dir.write("text", fixtures::text(5000));
  testfs::program_output r = testfs::run_program(QUINDLE_BIN, {"-t0,0", "-i1,1", "-x", "-ebrieflz,11/brieflz,1", input});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  bool stored = false, packed = false;
  while (std::getline(lines, line)) {
    if (line.rfind("brieflz 1.2.0 -11", 0) == 0) {
      EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
      EXPECT_NE(line.find(" 5000 100.00 "), std::string::npos) << line;
      stored = true;
    }
    if (line.rfind("brieflz 1.2.0 -1 ", 0) == 0) {
      EXPECT_EQ(line.find(" 5000 100.00 "), std::string::npos) << line;
      packed = true;
    }
  }
  EXPECT_TRUE(stored) << r.out;
  EXPECT_TRUE(packed) << r.out;
}

}  // namespace
