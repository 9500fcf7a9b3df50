// GLZA grammar construction: formatted bytes in, grammar buffer out.
#pragma once
#include <cstdint>

#include "glza.h"

namespace glza {

// outbuf receives a malloc'd grammar buffer that the caller frees with free().
// Returns 1 on success, 0 on failure.
uint8_t GLZAcompress(uint64_t in_size, uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t** outbuf,
                     GLZA_params* params);

// Test switch: run every stage's ranges and slices in order on the calling
// thread (the output is the same).
extern bool GLZAcompress_single_thread;

}  // namespace glza
