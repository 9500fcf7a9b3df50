// The quindle program exports the density interface by name: each function is
// a defined symbol of its dynamic symbol table.
#include <gtest/gtest.h>

#include "core/program_symbols.h"

namespace {

#ifdef QUINDLE_BIN
// Compiled in only when the build defines QUINDLE_BIN, the path of the program to inspect. The
// names come from the symbol listing of that binary, so a function that was inlined away or hidden
// at link time fails here even if its source still exists.
TEST(EndToEndDensity, ProgramExportsTheInterface) {
  const testfs::symbol_list functions = testfs::defined_functions(QUINDLE_BIN, "Tt");
  // Stops the test when nm itself failed. Without this check an empty listing would report each
  // name below as missing and hide the real cause, which is in the error text.
  ASSERT_EQ(0, functions.nm.exit_code) << functions.nm.err;
  for (const char* name :
       {"density_compress", "density_decompress", "density_compress_safe_size", "density_decompress_safe_size",
        "density_compress_prepare_context", "density_decompress_prepare_context", "density_compress_with_context",
        "density_decompress_with_context", "density_free_context", "density_get_dictionary_size",
        "density_header_read", "density_header_write", "density_algorithms_prepare_state", "density_version_major",
        "density_version_minor", "density_version_revision", "density_chameleon_encode", "density_chameleon_decode",
        "density_cheetah_encode", "density_cheetah_decode", "density_lion_encode", "density_lion_decode",
        "density_lion_form_model_init", "density_lion_form_model_attach", "density_lion_form_model_update",
        "density_lion_form_model_increment_usage", "density_lion_form_model_get_encoding"})
    EXPECT_TRUE(functions.names.count(name)) << name << " is not an exported function";
}
#endif

}  // namespace
