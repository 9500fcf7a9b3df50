// The quindle program exports the xpack interface by name: each function is a
// defined symbol of its dynamic symbol table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "core/program_run.h"

namespace {

#ifdef QUINDLE_BIN
TEST(EndToEndXpack, ProgramExportsTheInterface) {
  const testfs::program_output r = testfs::run_program("/usr/bin/nm", {"-D", "--defined-only", QUINDLE_BIN});
  ASSERT_EQ(0, r.exit_code) << r.err;
  std::set<std::string> functions;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && type == "T") functions.insert(name);
  }
  for (const char* name : {"xpack_alloc_compressor", "xpack_compress", "xpack_free_compressor",
                           "xpack_alloc_decompressor", "xpack_decompress", "xpack_free_decompressor"})
    EXPECT_TRUE(functions.count(name)) << name << " is not an exported function";
}
#endif

}  // namespace
