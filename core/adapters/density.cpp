// density row: the level is the algorithm (1 chameleon, 2 cheetah, 3 lion).
#include <cstdint>

#include "core/compressors.h"
#include "density.h"

int64_t quindle_density_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                                 int64_t, void*) {
  // The capacity is the room there is: density stops with "output full"
  // rather than write past it, and the chunk is then stored.
  const density_result r = density_compress(in, insize, out, outsize, density_algorithm(level));
  return r.state == DENSITY_STATE_OK ? int64_t(r.bytes_written) : 0;
}

int64_t quindle_density_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                                   int64_t, void*) {
  // The decoders want 256 bytes of room past the decoded size before they
  // finish a stream, though a valid stream writes nothing there; the
  // benchmark's buffers have that slack after every chunk.
  // A damaged stream may decode into that slack: more than the chunk is a failure.
  const density_result r = density_decompress(in, insize, out, density_decompress_safe_size(outsize));
  return r.state == DENSITY_STATE_OK && r.bytes_written <= outsize ? int64_t(r.bytes_written) : 0;
}
