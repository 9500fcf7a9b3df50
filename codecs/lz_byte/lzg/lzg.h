// LZG block: "LZG", decoded size, encoded size, checksum of the encoded
// bytes (all big-endian) and a method byte, then the data: the input stored
// (method 0) or an LZG1 stream (method 1) of literals and marker-led copies.
#pragma once

#include <cstdint>

typedef uint32_t lzg_uint32_t;
typedef int32_t lzg_int32_t;
typedef void (*LZGPROGRESSFUN)(lzg_int32_t progress, void* userdata);

struct LZG_EncoderConfig {
  lzg_int32_t level;  // 1 to 9; values outside count as the nearest end
  lzg_int32_t fast;   // non-zero: key the match index by 3 bytes (a 128 MiB table)
  LZGPROGRESSFUN progressfun;  // called with a percentage as encoding advances; may be null
  void* userdata;              // handed to progressfun
};

constexpr lzg_uint32_t kLzgHeaderSize = 16;

// Level 5, fast, no progress function.
void LZG_InitEncoderConfig(LZG_EncoderConfig* config);
// Size of the encoder's work memory for config (null: the defaults).
lzg_uint32_t LZG_WorkMemSize(const LZG_EncoderConfig* config);
// Largest block the encoder can produce: the stored block.
lzg_uint32_t LZG_MaxEncodedSize(lzg_uint32_t insize);

// Encodes in into a block at out; returns its size, or 0 when a buffer is
// missing, outsize < insize + 16 or work memory cannot be had. A coded
// stream that does not fit is replaced by the stored block.
lzg_uint32_t LZG_Encode(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize,
                        const LZG_EncoderConfig* config);
// The same with caller work memory of LZG_WorkMemSize(config) bytes (null:
// allocated here for the call).
lzg_uint32_t LZG_EncodeFull(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize,
                            const LZG_EncoderConfig* config, void* workmem);

// The decoded-size field of a block, or 0 when in is not one.
lzg_uint32_t LZG_DecodedSize(const unsigned char* in, lzg_uint32_t insize);
// Decodes a block of exactly insize bytes; returns the decoded size, or 0 when
// the block is malformed, truncated, fails its checksum or does not fit.
lzg_uint32_t LZG_Decode(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize);

// Two 16-bit running sums a (from 1) and b over the bytes: b << 16 | a.
lzg_uint32_t _LZG_CalcChecksum(const unsigned char* data, lzg_uint32_t size);
