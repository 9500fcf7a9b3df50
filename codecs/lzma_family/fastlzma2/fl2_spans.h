// The caller's input and output records of fastlzma2's streams.
#pragma once

#include <stddef.h>

// Input bytes src[pos, size); calls advance pos.
struct FL2_InSpan {
  const void* src;
  size_t size;
  size_t pos;
};

// Output room dst[pos, size); calls advance pos.
struct FL2_OutSpan {
  void* dst;
  size_t size;
  size_t pos;
};
