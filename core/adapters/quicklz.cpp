// quicklz row: a zero-filled state per call, large enough for every build;
// level 1 to 3 select the 1.5.0 builds, level 4 the 1.5.1 build.
#include <algorithm>
#include <cstdlib>

#include "core/compressors.h"
#include "quicklz.h"

namespace {

size_t state_size(int setting) {
  return size_t(std::max({qlz_get_setting_1(setting), qlz_get_setting_2(setting), qlz_get_setting_3(setting),
                          qlz_get_setting(setting)}));
}

}  // namespace

int64_t quindle_quicklz_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                 int64_t, void*) {
  // The builds take no capacity: they may use up to 400 bytes past the input length.
  if (outsize < insize + 400) return 0;
  void* state = std::calloc(1, state_size(1));
  if (!state) return 0;
  const char* src = reinterpret_cast<const char*>(in);
  char* dst = reinterpret_cast<char*>(out);
  size_t r;
  switch (level) {
    case 3: r = qlz_compress_3(src, dst, insize, state); break;
    case 4: r = qlz_compress(src, dst, insize, state); break;
    case 2: r = qlz_compress_2(src, dst, insize, state); break;
    default: r = qlz_compress_1(src, dst, insize, state); break;
  }
  std::free(state);
  return int64_t(r);
}

int64_t quindle_quicklz_decompress(const uint8_t* in, uint64_t, uint8_t* out, uint64_t, int64_t level, int64_t,
                                   void*) {
  void* state = std::calloc(1, state_size(2));
  if (!state) return 0;
  const char* src = reinterpret_cast<const char*>(in);
  size_t r;
  switch (level) {
    case 3: r = qlz_decompress_3(src, out, state); break;
    case 4: r = qlz_decompress(src, out, state); break;
    case 2: r = qlz_decompress_2(src, out, state); break;
    default: r = qlz_decompress_1(src, out, state); break;
  }
  std::free(state);
  return int64_t(r);
}
