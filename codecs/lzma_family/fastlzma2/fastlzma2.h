// fastlzma2: LZMA2 chunk streams in a small frame.
//
// Frame: a property byte (bits 0-5 the dictionary-size property, bit 6
// ignored, bit 7 set when a checksum follows), the LZMA2 chunk stream with its
// 0 end byte, then, with bit 7, the XXH32 (seed 0) of the decoded bytes in
// big-endian order. Bytes after the frame are not looked at.
//
// Sizes are returned as unsigned 64-bit values; test them with FL2_isError.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"
#include "lzma2_dec.h"

// A decompression context: the chunk decoder and a property byte given
// beforehand (0xFF: read it from the input).
struct FL2_DCtx {
  LZMA2_DCtx dec;
  uint8_t presetProperty;
};

// Decodes a whole frame into dst (which is also the decoder's window) and
// checks its checksum. Returns the decoded size or an error value.
uint64_t FL2_decompress(void* dst, size_t dstCapacity, const void* src, size_t srcSize);
uint64_t FL2_decompressMt(void* dst, size_t dstCapacity, const void* src, size_t srcSize, unsigned workers);

FL2_DCtx* FL2_createDCtx(void);
FL2_DCtx* FL2_createDCtxMt(unsigned workers);
uint64_t FL2_freeDCtx(FL2_DCtx* dctx);

// Supplies the property byte of the next frame, which then has none of its own.
uint64_t FL2_initDCtx(FL2_DCtx* dctx, unsigned property);
uint64_t FL2_decompressDCtx(FL2_DCtx* dctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize);

// The decoded size the chunk headers of a frame announce, or all bits set.
uint64_t FL2_findDecompressedSize(const void* src, size_t srcSize);
uint64_t FL2_getDictSizeFromProp(unsigned char property);
