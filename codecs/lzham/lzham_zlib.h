// The zlib-shaped interface of the LZHAM codec: a stream record with
// next/avail/total counters, deflate and inflate steps, one-call compress and
// uncompress, bounds, checksums and error texts. The data are LZHAM streams,
// by default with the two-byte zlib-style header.
#pragma once

#include <cstdint>

#include "lzham.h"

enum {
  LZHAM_Z_OK = 0,
  LZHAM_Z_STREAM_END = 1,
  LZHAM_Z_NEED_DICT = 2,
  LZHAM_Z_ERRNO = -1,
  LZHAM_Z_STREAM_ERROR = -2,
  LZHAM_Z_DATA_ERROR = -3,
  LZHAM_Z_MEM_ERROR = -4,
  LZHAM_Z_BUF_ERROR = -5,
  LZHAM_Z_VERSION_ERROR = -6,
  LZHAM_Z_PARAM_ERROR = -10000,
};

// Flush values in zlib's numbering; partial counts as sync.
enum {
  LZHAM_Z_NO_FLUSH = 0,
  LZHAM_Z_PARTIAL_FLUSH = 1,
  LZHAM_Z_SYNC_FLUSH = 2,
  LZHAM_Z_FULL_FLUSH = 3,
  LZHAM_Z_FINISH = 4,
};

enum {
  LZHAM_Z_DEFLATED = 8,  // accepted: a 32 KiB window and the header, whatever window_bits says
  LZHAM_Z_LZHAM = 14,
  LZHAM_Z_DEFAULT_COMPRESSION = -1,
};

struct lzham_z_stream {
  const uint8_t* next_in;
  uint32_t avail_in;
  uint32_t total_in;
  uint8_t* next_out;
  uint32_t avail_out;
  uint32_t total_out;
  char* msg;
  void* state;  // the compression context or the decompressor
  void* zalloc;
  void* zfree;
  void* opaque;  // not used: memory comes from the codec's allocator
  int data_type;
  uint32_t adler32;
  uint32_t reserved;
};

namespace lzham {

uint32_t lzham_lib_z_adler32(uint32_t adler, const uint8_t* ptr, size_t buf_len);
uint32_t lzham_lib_z_crc32(uint32_t crc, const uint8_t* ptr, size_t buf_len);
const char* lzham_lib_z_error(int err);

int lzham_lib_z_deflateInit(lzham_z_stream* stream, int level);
int lzham_lib_z_deflateInit2(lzham_z_stream* stream, int level, int method, int window_bits, int mem_level,
                             int strategy);
int lzham_lib_z_deflateReset(lzham_z_stream* stream);
int lzham_lib_z_deflate(lzham_z_stream* stream, int flush);
int lzham_lib_z_deflateEnd(lzham_z_stream* stream);
uint32_t lzham_lib_z_deflateBound(lzham_z_stream* stream, uint32_t source_len);
int lzham_lib_z_compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);
int lzham_lib_z_compress2(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len, int level);
uint32_t lzham_lib_z_compressBound(uint32_t source_len);

int lzham_lib_z_inflateInit(lzham_z_stream* stream);
int lzham_lib_z_inflateInit2(lzham_z_stream* stream, int window_bits);
int lzham_lib_z_inflateReset(lzham_z_stream* stream);
int lzham_lib_z_inflate(lzham_z_stream* stream, int flush);
int lzham_lib_z_inflateEnd(lzham_z_stream* stream);
int lzham_lib_z_uncompress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);

}  // namespace lzham
