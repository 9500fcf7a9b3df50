/* Compiled as C: the density header and the one-call functions from a C
 * program, as other programs link against them. */
#include <stdlib.h>
#include <string.h>

#include "density.h"

/* Compresses and decompresses `size` bytes with `algorithm`: 0 when the
 * stream decodes to the input, else the step that failed. */
int density_round_trip_from_c(const uint8_t* data, uint64_t size, density_algorithm algorithm) {
  const uint64_t packed_cap = density_compress_safe_size(size);
  const uint64_t back_cap = density_decompress_safe_size(size);
  uint8_t* packed = (uint8_t*)malloc(packed_cap);
  uint8_t* back = (uint8_t*)malloc(back_cap);
  int failed = 0;
  if (!packed || !back) {
    failed = 1;
  } else {
    density_result c = density_compress(data, size, packed, packed_cap, algorithm);
    if (c.state != DENSITY_STATE_OK || c.bytes_read != size || c.bytes_written < 16) {
      failed = 2;
    } else if (packed[3] != (uint8_t)algorithm) {
      failed = 3;
    } else {
      density_result d = density_decompress(packed, c.bytes_written, back, back_cap);
      if (d.state != DENSITY_STATE_OK || d.bytes_written != size || d.bytes_read != c.bytes_written - 8)
        failed = 4;
      else if (size && memcmp(back, data, (size_t)size) != 0)
        failed = 5;
    }
  }
  free(packed);
  free(back);
  return failed;
}
