// Version texts: a dependency row shows the version of the library it runs.
#include <brotli/encode.h>
#include <bzlib.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lzma.h>
#include <lzo/lzoconf.h>
#include <snappy-stubs-public.h>
#include <ucl/uclconf.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
// lzlib.h uses uint8_t without including its header.
#include <lzlib.h>

#include "adapter_support.h"

namespace {

using namespace adapter_test;

std::string brotli() {
  const uint32_t v = BrotliEncoderVersion();
  return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xFFF) + "." + std::to_string(v & 0xFFF);
}

TEST(Versions, DependencyRowsShowTheLinkedLibrary) {
  const std::string bz2 = BZ2_bzlibVersion();
  const std::string snappy = std::to_string(SNAPPY_MAJOR) + "." + std::to_string(SNAPPY_MINOR) + "." +
                             std::to_string(SNAPPY_PATCHLEVEL);
  const struct {
    std::vector<const char*> rows;
    std::string version;
  } expected[] = {
      {{"zstd", "zstd_fast", "zstd22", "zstd24", "zstdLDM", "zstd22LDM", "zstd24LDM"}, ZSTD_versionString()},
      {{"lz4", "lz4fast", "lz4hc"}, LZ4_versionString()},
      {{"zlib"}, zlibVersion()},
      {{"brotli", "brotli22", "brotli24"}, brotli()},
      {{"lzo1", "lzo1a", "lzo1b", "lzo1c", "lzo1f", "lzo1x", "lzo1y", "lzo1z", "lzo2a"}, lzo_version_string()},
      {{"bzip2"}, bz2.substr(0, bz2.find(','))},
      {{"xz"}, lzma_version_string()},
      {{"lzlib"}, LZ_version()},
      {{"ucl_nrv2b", "ucl_nrv2d", "ucl_nrv2e"}, ucl_version_string()},
      {{"libdeflate"}, LIBDEFLATE_VERSION_STRING},
      {{"snappy"}, snappy},
  };
  for (const auto& e : expected)
    for (const char* name : e.rows) EXPECT_EQ(e.version, codec_version(row(name))) << name;
}

// Versions look like "1.0.8": digits and dots only, no dates or suffixes.
TEST(Versions, DependencyVersionsAreNumbersAndDots) {
  for (const char* name : {"zstd", "lz4", "zlib", "brotli", "lzo1x", "bzip2", "xz", "lzlib", "ucl_nrv2b",
                           "libdeflate", "snappy"}) {
    const std::string v = codec_version(row(name));
    EXPECT_FALSE(v.empty()) << name;
    EXPECT_EQ(std::string::npos, v.find_first_not_of("0123456789.")) << name << ": " << v;
  }
}

// Rows of the project's own codecs, and a dependency row that has no entry
// points in this build, keep the table's text.
TEST(Versions, OtherRowsShowTheTablesText) {
  for (size_t i = 0; i < comp_desc_count; ++i) {
    if (!comp_desc[i].compress) {
      EXPECT_STREQ(comp_desc[i].version, codec_version(comp_desc[i])) << comp_desc[i].name;
    }
  }
  EXPECT_STREQ("", codec_version(comp_desc[0]));
}

}  // namespace
