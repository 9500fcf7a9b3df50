// lzham, lzham22 and lzham24 rows: one LZHAM stream per chunk without a
// header, dictionary 2^extra (2^26 for extra 0), levels 0 to 4.
#include <cstdint>
#include <cstdio>

#include "core/compressors.h"
#include "lzham_lib.h"

namespace {

// Both directions derive the size here and must get the same extra, since the decoder is told the
// dictionary size through its parameters. An extra of 22 means 4 MiB, 0 means 64 MiB.
uint32_t dict_size_log2(int64_t extra) { return extra ? uint32_t(extra) : 26u; }

}  // namespace

int64_t quindle_lzham_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                               int64_t extra, void*) {
  lzham_compress_params params{};
  // LZHAM checks this size against its own structure, so it must be set; the braces above zero the
  // fields not assigned here.
  params.struct_size = sizeof(params);
  params.dict_size_log2 = dict_size_log2(extra);
  params.level = uint32_t(level);
  // Capacity on entry, stream length after a successful call.
  size_t out_len = size_t(outsize);
  uint32_t adler = 0;
  const lzham_compress_status_t status = lzham_compress_memory(&params, out, &out_len, in, size_t(insize), &adler);
  if (status != lzham_comp_status_success) {
    std::printf("Compression test failed with status %i!\n", int(status));
    return 0;
  }
  return int64_t(out_len);
}

int64_t quindle_lzham_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                 int64_t extra, void*) {
  lzham_decompress_params params{};
  params.struct_size = sizeof(params);
  params.dict_size_log2 = dict_size_log2(extra);
  // Starts as the room in out; the decoder replaces it with the decoded length.
  size_t out_len = size_t(outsize);
  uint32_t adler = 0;
  lzham_decompress_memory(&params, out, &out_len, in, size_t(insize), &adler);
  return int64_t(out_len);
}
