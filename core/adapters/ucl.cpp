// The UCL rows: NRV2B, NRV2D and NRV2E, levels 1 to 10 of the library's one
// compressor per method, decoded with the byte-wise decoders.
#include <ucl/ucl.h>

#include "core/adapters/limits.h"
#include "core/compressors.h"

namespace {

using adapters::capacity_as;
using adapters::fits;

// The library checks that it was built with this platform's type sizes.
const bool ucl_ready = ucl_init() == UCL_E_OK;

using ucl_compress_fn = int (*)(const ucl_bytep, ucl_uint, ucl_bytep, ucl_uintp, ucl_progress_callback_p, int,
                                const struct ucl_compress_config_p, ucl_uintp);
using ucl_decompress_fn = int (*)(const ucl_bytep, ucl_uint, ucl_bytep, ucl_uintp, ucl_voidp);

// The compressors take no output capacity; their documented worst case is
// L + L/8 + 256 bytes, and a smaller room stores the chunk.
int64_t compress_with(ucl_compress_fn compress, const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize,
                      int64_t level) {
  if (!ucl_ready || !fits<ucl_uint>(insize) || outsize < insize + insize / 8 + 256) return 0;
  ucl_uint written = 0;
  if (compress(in, ucl_uint(insize), out, &written, nullptr, int(level), nullptr, nullptr) != UCL_E_OK) return 0;
  return int64_t(uint64_t(written));
}

// The checking decoders: the length is the capacity on entry, and only a
// stream that fits and is consumed exactly gives UCL_E_OK. The NRV2D decoder
// can let a stream one byte longer than the capacity through, writing that
// byte past it and reporting success: such a result is a failure here. The
// decoders fetch a byte before they check for the end of the input, so an
// empty stream is turned away before it reaches them.
int64_t decompress_with(ucl_decompress_fn decompress, const uint8_t* in, uint64_t insize, uint8_t* out,
                        uint64_t outsize) {
  if (insize == 0 || !fits<ucl_uint>(insize)) return 0;
  const ucl_uint capacity = capacity_as<ucl_uint>(outsize);
  ucl_uint written = capacity;
  if (decompress(in, ucl_uint(insize), out, &written, nullptr) != UCL_E_OK || written > capacity) return 0;
  return int64_t(uint64_t(written));
}

}  // namespace

#define QUINDLE_UCL_ROW(method)                                                                                \
  int64_t quindle_ucl_##method##_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, \
                                          int64_t level, int64_t, void*) {                                   \
    return compress_with(ucl_##method##_99_compress, in, insize, out, outsize, level);                       \
  }                                                                                                          \
  int64_t quindle_ucl_##method##_decompress(const uint8_t* in, uint64_t insize, uint8_t* out,                \
                                            uint64_t outsize, int64_t, int64_t, void*) {                     \
    return decompress_with(ucl_##method##_decompress_safe_8, in, insize, out, outsize);                      \
  }

QUINDLE_UCL_ROW(nrv2b)
QUINDLE_UCL_ROW(nrv2d)
QUINDLE_UCL_ROW(nrv2e)
