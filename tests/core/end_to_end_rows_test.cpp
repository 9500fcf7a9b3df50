// Every row of the codec table that has entry points, run by the optimized
// program at every level on every bundled sample, each file on its own:
// once whole and once in 64 KB chunks. Every result row must be there and
// verified (no "ERROR" or "BUF FULL" cell), and the program must exit with
// 0. One test per row, so that the rows spread over the test runner's jobs;
// a row added to the table is checked without a change here. The sanitized
// build skips it: there the whole table would take far longer than its
// share of the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "program_run.h"
#include "support/sanitizer.h"

namespace {

// Row names (each row's name is its own in the table).
std::vector<std::string> rows_with_entry_points() {
  std::vector<std::string> rows;
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (comp_desc[i].compress && comp_desc[i].decompress) rows.push_back(comp_desc[i].name);
  return rows;
}

const compressor_desc_t& row_named(const std::string& name) {
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (name == comp_desc[i].name) return comp_desc[i];
  return comp_desc[0];
}

std::vector<std::filesystem::path> sample_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(QUINDLE_SAMPLES_DIR))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class EndToEndEveryRow : public ::testing::TestWithParam<std::string> {};

TEST_P(EndToEndEveryRow, EveryLevelOnEverySample) {
  if (fixtures::kAddressSanitizer) GTEST_SKIP() << "run by the optimized build";
  const compressor_desc_t& row = row_named(GetParam());
  const std::vector<std::filesystem::path> files = sample_files();
  ASSERT_FALSE(files.empty());
  // Result rows of this table row start with its name and version; the
  // space after the name keeps "lzo1" apart from "lzo1a".
  const std::string prefix = std::string(row.name) + " " + codec_version(row);
  for (const char* chunk : {"", "-b64"}) {
    SCOPED_TRACE(std::string(row.name) + " " + chunk);
    std::vector<std::string> args = {"-t0,0", "-i1,1", "-x", std::string("-e") + row.name};
    if (*chunk) args.push_back(chunk);
    for (const auto& f : files) args.push_back(f.string());
    const testfs::program_output r = testfs::run_program(QUINDLE_BIN, args);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    // Each file must show the same number of result rows (one per level),
    // none of them failed.
    std::vector<size_t> per_file(files.size());
    std::stringstream ss(r.out);
    for (std::string line; std::getline(ss, line);) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      EXPECT_EQ(std::string::npos, line.find("ERROR")) << line;
      EXPECT_EQ(std::string::npos, line.find("BUF FULL")) << line;  // every run must be decompressed
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = " " + files[i].filename().string();
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
          ++per_file[i];
      }
    }
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_GT(per_file[i], 0u) << files[i].filename() << "\n" << r.out;
      EXPECT_EQ(per_file[0], per_file[i]) << files[i].filename() << "\n" << r.out;
    }
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndEveryRow, ::testing::ValuesIn(rows_with_entry_points()), test_name);

}  // namespace
