// The quindle program exports the xpack interface by name: each function is a
// defined symbol of its dynamic symbol table.
#include <gtest/gtest.h>

#include "core/program_symbols.h"

namespace {

#ifdef QUINDLE_BIN
TEST(EndToEndXpack, ProgramExportsTheInterface) {
  const testfs::symbol_list functions = testfs::defined_functions(QUINDLE_BIN, "T");
  ASSERT_EQ(0, functions.nm.exit_code) << functions.nm.err;
  for (const char* name : {"xpack_alloc_compressor", "xpack_compress", "xpack_free_compressor",
                           "xpack_alloc_decompressor", "xpack_decompress", "xpack_free_decompressor"})
    EXPECT_TRUE(functions.names.count(name)) << name << " is not an exported function";
}
#endif

}  // namespace
