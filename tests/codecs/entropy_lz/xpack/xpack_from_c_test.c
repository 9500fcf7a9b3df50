/* Compiled as C: the xpack header and its six functions from a C program, as
 * other programs link against them. */
#include <stdlib.h>
#include <string.h>

#include "xpack.h"

/* Compresses `size` bytes at `level` and decodes them back: 0 when the
 * stream decodes to the input, else the step that failed. */
int xpack_round_trip_from_c(const unsigned char* data, size_t size, int level) {
  struct xpack_compressor* c = xpack_alloc_compressor(size, level);
  struct xpack_decompressor* d = xpack_alloc_decompressor();
  unsigned char* packed = (unsigned char*)malloc(size + size / 8 + 1000);
  unsigned char* back = (unsigned char*)malloc(size + 1);
  int failed = 0;
  if (!c || !d || !packed || !back) {
    failed = 1;
  } else {
    size_t n = xpack_compress(c, data, size, packed, size + size / 8 + 1000);
    size_t got = 0;
    if (n == 0)
      failed = 2;
    else if (xpack_decompress(d, packed, n, back, size, NULL) != XPACK_SUCCESS)
      failed = 3;
    else if (xpack_decompress(d, packed, n, back, size + 1, &got) != XPACK_SUCCESS || got != size)
      failed = 4;
    else if (memcmp(back, data, size) != 0)
      failed = 5;
  }
  xpack_free_compressor(c);
  xpack_free_decompressor(d);
  free(packed);
  free(back);
  return failed;
}
