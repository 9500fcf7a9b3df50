/* xpack: LZ77 with three repeat offsets whose literals and match descriptions
 * are coded with table-driven asymmetric numeral systems (tANS). A stream is
 * a sequence of blocks, each carrying the symbol counts its tables are built
 * from; there is no stream header, trailer or checksum. Usable from C. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct xpack_compressor;
struct xpack_decompressor;

enum xpack_result {
  XPACK_SUCCESS = 0,
  XPACK_BAD_DATA = 1,
  XPACK_SHORT_OUTPUT = 2,
  XPACK_INSUFFICIENT_SPACE = 3,
};

/* A compressor for inputs of up to max_buffer_size bytes at a level from 1
 * (greedy, fastest) to 9 (lazy, deepest search); NULL for another level or
 * when memory runs out. All its memory is allocated here. */
struct xpack_compressor* xpack_alloc_compressor(size_t max_buffer_size, int compression_level);

/* Compresses in[0..in_nbytes) into out; returns the stream size, or 0 when the
 * input is under 100 bytes, above the maximum buffer size, or the stream does
 * not fit into out_nbytes_avail bytes. */
size_t xpack_compress(struct xpack_compressor* compressor, const void* in, size_t in_nbytes, void* out,
                      size_t out_nbytes_avail);

void xpack_free_compressor(struct xpack_compressor* compressor);

struct xpack_decompressor* xpack_alloc_decompressor(void);

/* Decodes a whole stream. With actual_out_nbytes_ret, success stores the
 * number of bytes written there; without it the stream must fill exactly
 * out_nbytes_avail bytes, and a shorter one gives XPACK_SHORT_OUTPUT. */
enum xpack_result xpack_decompress(struct xpack_decompressor* decompressor, const void* in, size_t in_nbytes,
                                   void* out, size_t out_nbytes_avail, size_t* actual_out_nbytes_ret);

void xpack_free_decompressor(struct xpack_decompressor* decompressor);

#ifdef __cplusplus
}
#endif
