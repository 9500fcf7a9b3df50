// Stand-ins for the grammar phase and the encoder until they are built: the
// grammar of an input without repeated strings is the input itself.
#include <cstdlib>
#include <cstring>

#include "GLZAcompress.h"
#include "GLZAencode.h"

namespace glza {

uint8_t GLZAcompress(uint64_t in_size, uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t** outbuf, GLZA_params*) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(in_size ? in_size : 1));
  if (copy == nullptr) return 0;
  if (in_size) memcpy(copy, inbuf, in_size);
  *outbuf = copy;
  *outsize_ptr = in_size;
  return 1;
}

uint8_t GLZAencode(uint64_t, const uint8_t*, uint64_t*, uint8_t*, FILE*, uint64_t, uint64_t) { return 0; }

}  // namespace glza
