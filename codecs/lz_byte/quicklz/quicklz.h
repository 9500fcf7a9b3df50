// QuickLZ: a block with a 3- or 9-byte header, 32-bit control words and
// level-specific match items, or the input stored when it does not shrink.
// One source is built four times, each build with its own entry names:
//   qlz_*     version 1.5.1, level 1
//   qlz_*_1   version 1.5.0, level 1
//   qlz_*_2   version 1.5.0, level 2
//   qlz_*_3   version 1.5.0, level 3
// States are zero-filled by the caller before first use; their sizes are
// qlz_get_setting(1) (compression) and qlz_get_setting(2) (decompression).
#pragma once

#include <cstddef>

#define QUINDLE_QLZ_BUILD(suffix)                                                        \
  size_t qlz_compress##suffix(const void* source, char* destination, size_t size, void* state); \
  size_t qlz_decompress##suffix(const char* source, void* destination, void* state);  \
  int qlz_get_setting##suffix(int setting);                                            \
  size_t qlz_size_decompressed##suffix(const char* source);                            \
  size_t qlz_size_compressed##suffix(const char* source);                              \
  size_t qlz_size_header##suffix(const char* source);

QUINDLE_QLZ_BUILD()
QUINDLE_QLZ_BUILD(_1)
QUINDLE_QLZ_BUILD(_2)
QUINDLE_QLZ_BUILD(_3)

#undef QUINDLE_QLZ_BUILD
