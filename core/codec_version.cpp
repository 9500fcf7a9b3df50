// Version texts of the rows. A dependency row shows the version of the
// library it actually runs: reported by the library at run time where it can
// (zstd, LZ4, zlib, brotli, LZO, bzip2, liblzma, lzlib, UCL), else the version
// of the headers it was built with (libdeflate, snappy). Every other row, and
// a dependency row without entry points, shows the table's text.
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

#include <string>
#include <vector>

#include "core/compressors.h"

namespace {

#define QUINDLE_STR2(x) #x
#define QUINDLE_STR(x) QUINDLE_STR2(x)

// BrotliEncoderVersion packs the version as major << 24 | minor << 12 | patch.
std::string brotli_version() {
  const uint32_t v = BrotliEncoderVersion();
  return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xFFF) + "." + std::to_string(v & 0xFFF);
}

// BZ2_bzlibVersion gives "1.0.8, 13-Jul-2019": the version is the part before
// the comma.
std::string bzip2_version() {
  const std::string v = BZ2_bzlibVersion();
  return v.substr(0, v.find(','));
}

struct library_version {
  compressor_fn_t compress;  // any row whose compress entry is this one
  std::string text;
};

const std::vector<library_version>& library_versions() {
  static const std::vector<library_version> versions = [] {
    const std::string zstd = ZSTD_versionString(), lz4 = LZ4_versionString(), lzo = lzo_version_string(),
                      ucl = ucl_version_string();
    return std::vector<library_version>{
        {quindle_brotli_compress, brotli_version()},
        {quindle_bzip2_compress, bzip2_version()},
        {quindle_libdeflate_compress, LIBDEFLATE_VERSION_STRING},
        {quindle_lz4_compress, lz4},
        {quindle_lz4fast_compress, lz4},
        {quindle_lz4hc_compress, lz4},
        {quindle_lzlib_compress, LZ_version()},
        {quindle_lzo1_compress, lzo},
        {quindle_lzo1a_compress, lzo},
        {quindle_lzo1b_compress, lzo},
        {quindle_lzo1c_compress, lzo},
        {quindle_lzo1f_compress, lzo},
        {quindle_lzo1x_compress, lzo},
        {quindle_lzo1y_compress, lzo},
        {quindle_lzo1z_compress, lzo},
        {quindle_lzo2a_compress, lzo},
        {quindle_snappy_compress,
         QUINDLE_STR(SNAPPY_MAJOR) "." QUINDLE_STR(SNAPPY_MINOR) "." QUINDLE_STR(SNAPPY_PATCHLEVEL)},
        {quindle_ucl_nrv2b_compress, ucl},
        {quindle_ucl_nrv2d_compress, ucl},
        {quindle_ucl_nrv2e_compress, ucl},
        {quindle_xz_compress, lzma_version_string()},
        {quindle_zlib_compress, zlibVersion()},
        {quindle_zstd_compress, zstd},
        {quindle_zstd_LDM_compress, zstd},
    };
  }();
  return versions;
}

}  // namespace

const char* codec_version(const compressor_desc_t& row) {
  if (row.compress)
    for (const library_version& v : library_versions())
      if (v.compress == row.compress) return v.text.c_str();
  return row.version;
}
