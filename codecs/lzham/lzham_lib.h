// The plain C entry points of the LZHAM library: each forwards unchanged to
// its function in namespace lzham.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzham.h"
#include "lzham_lzcomp.h"
#include "lzham_zlib.h"

extern "C" {

uint32_t lzham_get_version(void);
void lzham_set_memory_callbacks(lzham_realloc_func realloc_func, lzham_msize_func msize_func, void* user_data);

// Returns null for a null record, a wrong struct_size or a setting out of range. The state belongs
// to the caller until lzham_compress_deinit.
lzham_compress_state_ptr lzham_compress_init(const lzham_compress_params* params);
// Keeps the settings given at init and starts a new stream; a null result does not free the state.
lzham_compress_state_ptr lzham_compress_reinit(lzham_compress_state_ptr state);
// Returns the Adler-32 of the source data, or 0 for a null state.
uint32_t lzham_compress_deinit(lzham_compress_state_ptr state);
// Both sizes go in as the bytes offered and the room available, and come back as the bytes
// consumed and written. Input left over must be offered again.
lzham_compress_status_t lzham_compress(lzham_compress_state_ptr state, const uint8_t* in_buf, size_t* in_buf_size,
                                       uint8_t* out_buf, size_t* out_buf_size, uint32_t no_more_input_bytes_flag);
lzham_compress_status_t lzham_compress2(lzham_compress_state_ptr state, const uint8_t* in_buf, size_t* in_buf_size,
                                        uint8_t* out_buf, size_t* out_buf_size, lzham_flush_t flush_type);
// On success, and when the buffer is too small, dst_len receives the full compressed size, so a
// second call can be given enough room.
lzham_compress_status_t lzham_compress_memory(const lzham_compress_params* params, uint8_t* dst, size_t* dst_len,
                                              const uint8_t* src, size_t src_len, uint32_t* adler32_out);

lzham_decompress_state_ptr lzham_decompress_init(const lzham_decompress_params* params);
lzham_decompress_state_ptr lzham_decompress_reinit(lzham_decompress_state_ptr state,
                                                   const lzham_decompress_params* params);
uint32_t lzham_decompress_deinit(lzham_decompress_state_ptr state);
lzham_decompress_status_t lzham_decompress(lzham_decompress_state_ptr state, const uint8_t* in_buf,
                                           size_t* in_buf_size, uint8_t* out_buf, size_t* out_buf_size,
                                           uint32_t no_more_input_bytes_flag);
lzham_decompress_status_t lzham_decompress_memory(const lzham_decompress_params* params, uint8_t* dst,
                                                  size_t* dst_len, const uint8_t* src, size_t src_len,
                                                  uint32_t* adler32_out);

const char* lzham_z_version(void);
// Null data returns the start value, 1 here and 0 for the CRC, whatever checksum is passed in.
uint32_t lzham_z_adler32(uint32_t adler, const uint8_t* ptr, size_t buf_len);
uint32_t lzham_z_crc32(uint32_t crc, const uint8_t* ptr, size_t buf_len);
const char* lzham_z_error(int err);
int lzham_z_deflateInit(lzham_z_stream* stream, int level);
// The window_bits range of 15 to 29, negative for a stream without the zlib header, applies to the
// LZHAM method only.
int lzham_z_deflateInit2(lzham_z_stream* stream, int level, int method, int window_bits, int mem_level, int strategy);
int lzham_z_deflateReset(lzham_z_stream* stream);
int lzham_z_deflate(lzham_z_stream* stream, int flush);
// Must be called even after a failed deflate, since only this releases the state.
int lzham_z_deflateEnd(lzham_z_stream* stream);
uint32_t lzham_z_deflateBound(lzham_z_stream* stream, uint32_t source_len);
// dest_len holds the capacity on entry and is changed only on success.
int lzham_z_compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);
int lzham_z_compress2(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len, int level);
uint32_t lzham_z_compressBound(uint32_t source_len);
int lzham_z_inflateInit(lzham_z_stream* stream);
int lzham_z_inflateInit2(lzham_z_stream* stream, int window_bits);
int lzham_z_inflateReset(lzham_z_stream* stream);
int lzham_z_inflate(lzham_z_stream* stream, int flush);
int lzham_z_inflateEnd(lzham_z_stream* stream);
int lzham_z_uncompress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);

}  // extern "C"
