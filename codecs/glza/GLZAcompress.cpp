// GLZA grammar construction. For now the grammar of the formatted input is
// the input itself: no rules, the formatted tokens as the main sequence.
#include "GLZAcompress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace glza {

uint8_t GLZAcompress(uint64_t in_size, uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t** outbuf, GLZA_params*) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(in_size ? in_size : 1));
  if (copy == nullptr) {
    fprintf(stderr, "ERROR - Compressed output buffer memory allocation failed\n");
    return 0;
  }
  if (in_size) memcpy(copy, inbuf, in_size);
  *outbuf = copy;
  *outsize_ptr = in_size;
  return 1;
}

}  // namespace glza
