// Result codes of the lzma codec. Every function of the codec that can fail
// returns one; sizes and statuses travel through out-parameters.
#pragma once

#include <stdint.h>

#include "sz_alloc.h"

typedef int32_t SzResult;

enum : SzResult {
  SZR_OK = 0,
  SZR_DATA = 1,         // the compressed data are corrupt
  SZR_MEMORY = 2,       // an Alloc call returned a null pointer
  SZR_UNSUPPORTED = 4,  // the properties header asks for something unsupported
  SZR_PARAM = 5,        // a property is out of range, or the header buffer is short
  SZR_INPUT_END = 6,    // the input ended before the compressed stream did
  SZR_OUTPUT_FULL = 7,  // the output buffer was too small for the result
  SZR_READ = 8,         // an input stream reported an error
  SZR_WRITE = 9,        // an output stream took fewer bytes than it was given
  SZR_PROGRESS = 10,    // the progress callback asked to stop
  SZR_FAIL = 11,        // a state that correct operation does not reach
};
