// The xz row's .lzma decoder on arbitrary streams.
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_ROWS({"xz", 6}, {"xz", 0})

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder allocates the dictionary the header declares (stream bytes 1
  // to 4). The row's presets write at most 64 MiB; larger claims would only
  // try the allocator.
  if (size >= 9 && (uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
                    uint32_t(data[8]) << 24) > (64u << 20))
    return 0;
  return dependency_fuzz::run(kRows, data, size);
}
