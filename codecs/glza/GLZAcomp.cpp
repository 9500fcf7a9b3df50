// GLZA compression driver: format, grammar, encode; each phase's buffer is
// freed as soon as the next phase has read it.
#include <cstdlib>
#include <cstring>

#include "GLZAcompress.h"
#include "GLZAencode.h"
#include "GLZAformat.h"
#include "glza.h"

namespace glza {

uint8_t GLZAcomp(uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t* outbuf, FILE* fd,
                 GLZA_params* params) {
  uint64_t capacity = *outsize;
  uint8_t* formatted = nullptr;
  uint64_t size = 0;
  if (fd == nullptr) {
    // GLZAformat rewrites its input: the caller's stays untouched.
    uint8_t* copy = static_cast<uint8_t*>(malloc(insize ? insize : 1));
    if (copy == nullptr) return 0;
    if (insize) memcpy(copy, inbuf, insize);
    uint8_t ok = GLZAformat(insize, copy, &size, &formatted);
    free(copy);
    if (!ok) return 0;
  } else if (!GLZAformat(insize, inbuf, &size, &formatted)) {
    return 0;
  }
  uint8_t* grammar = nullptr;
  uint8_t ok = GLZAcompress(size, formatted, &size, &grammar, params);
  free(formatted);
  if (!ok) return 0;
  ok = GLZAencode(size, grammar, outsize, outbuf, fd, insize, capacity);
  free(grammar);
  return ok ? 1 : 0;
}

}  // namespace glza
