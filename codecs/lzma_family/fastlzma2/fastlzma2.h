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

#include <xxhash.h>

#include "fl2_errors.h"
#include "fl2_spans.h"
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

// Memory estimates in bytes; workers always count as one.
uint64_t FL2_estimateDCtxSize(unsigned workers);
uint64_t FL2_estimateDStreamSize(size_t dictBytes, unsigned workers);

// A decompression stream: takes a frame in pieces of any size and writes the
// output while decoding, through a window of its own.
struct FL2_DStream {
  LZMA2_DCtx dec;
  uint64_t totalOut;    // bytes output before the current call
  uint64_t carryCount;  // bytes held in carry
  int32_t callOut;      // bytes output during the current call
  XXH32_state_t* hashState;
  uint8_t hashBytes[4];  // the frame's checksum bytes read so far
  uint64_t hashCount;
  uint32_t stage;       // 0 property byte, 1 chunks, 2 checksum, 3 finished
  uint8_t withHash;
  uint8_t idleCalls;
  uint8_t carry[40];    // input held back until the decoder can use it
};


FL2_DStream* FL2_createDStream(void);
FL2_DStream* FL2_createDStreamMt(unsigned workers);
uint64_t FL2_freeDStream(FL2_DStream* ds);
uint64_t FL2_initDStream(FL2_DStream* ds);
// Starts a frame whose property byte has been taken out.
uint64_t FL2_initDStream_withProp(FL2_DStream* ds, unsigned char property);
// 0 when the frame is complete, 1 while it is not, or an error value.
uint64_t FL2_decompressStream(FL2_DStream* ds, FL2_OutSpan* output, FL2_InSpan* input);
uint64_t FL2_getDStreamProgress(const FL2_DStream* ds);
uint64_t FL2_waitDStream(FL2_DStream* ds);
void FL2_cancelDStream(FL2_DStream* ds);
void FL2_setDStreamMemoryLimitMt(FL2_DStream* ds, size_t limit);
uint64_t FL2_setDStreamTimeout(FL2_DStream* ds, unsigned timeout);
// One decoding step from input into output; 0, 1 (the chunk stream ended) or an error value.
uint64_t FL2_decompressInput(FL2_DStream* ds, FL2_OutSpan* output, FL2_InSpan* input);
