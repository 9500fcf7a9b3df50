// The streaming compressor: until the compression driver exists every method
// is reported as unsupported.
#include "tornado.h"

int tor_compress(PackMethod& /*m*/, tor_callback /*callback*/, void* /*auxdata*/, void* /*buf*/, int /*bytes*/) {
  return TOR_ERROR_METHOD;
}
