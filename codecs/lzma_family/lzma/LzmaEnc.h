// The lzma codec's encoder: a raw LZMA symbol stream (with an optional end
// marker) behind the 5-byte properties header, written by an optimum parser
// or a fast greedy parser over the match finder of LzFind.h.
//
// Three ways to drive it: LzmaEncode (one call over memory), LzmaEnc_Encode
// (an input stream to an output stream) and the chunk entries
// (LzmaEnc_MemPrepare / LzmaEnc_PrepareForLzma2, then LzmaEnc_CodeOneMemBlock
// per chunk, each chunk a finished range-coded unit of its own while the
// model carries over; LzmaEnc_SaveState / LzmaEnc_RestoreState between them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "LzFind.h"
#include "LzmaEncProps.h"
#include "LzmaTypes.h"

// An output stream: returns the bytes accepted; anything other than `size`
// is a failure.
struct LzmaOutStream {
  size_t (*Write)(LzmaOutStream* stream, const uint8_t* data, size_t size);
};

// Called between encoding steps; a nonzero result stops the encoder.
struct LzmaProgress {
  SzResult (*OnProgress)(LzmaProgress* p, uint64_t inBytes, uint64_t outBytes);
};

struct LzmaEnc;

LzmaEnc* LzmaEnc_Create(const ISzAlloc* objAlloc);
void LzmaEnc_Destroy(LzmaEnc* enc, const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc);

SzResult LzmaEnc_SetProps(LzmaEnc* enc, const LzmaEncProps* props);
void LzmaEnc_SetDataSize(LzmaEnc* enc, uint64_t expectedSize);
// The 5-byte header; SZR_PARAM (nothing written) when *size < 5.
SzResult LzmaEnc_WriteProperties(LzmaEnc* enc, uint8_t* props, size_t* size);
unsigned LzmaEnc_IsWriteEndMark(const LzmaEnc* enc);

SzResult LzmaEnc_Encode(LzmaEnc* enc, LzmaOutStream* out, LzmaInStream* in, LzmaProgress* progress,
                        const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc);
SzResult LzmaEnc_MemEncode(LzmaEnc* enc, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen,
                           int writeEndMark, LzmaProgress* progress, const ISzAlloc* objAlloc,
                           const ISzAlloc* bigAlloc);

// One call: header into props (*propsSize >= 5), stream into dest. On
// SZR_OUTPUT_FULL, *destLen is the capacity and dest holds the stream's start.
SzResult LzmaEncode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen, const LzmaEncProps* props,
                    uint8_t* propsEncoded, size_t* propsSize, int writeEndMark, LzmaProgress* progress,
                    const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc);

// Chunk entries.
SzResult LzmaEnc_PrepareForLzma2(LzmaEnc* enc, LzmaInStream* in, uint32_t keepWindow, const ISzAlloc* objAlloc,
                                 const ISzAlloc* bigAlloc);
SzResult LzmaEnc_MemPrepare(LzmaEnc* enc, const uint8_t* src, size_t srcLen, uint32_t keepWindow,
                            const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc);
// Encodes one chunk of at most *unpackSize input bytes into at most
// desiredPackSize bytes (and *destLen of room), ending it with a flush.
SzResult LzmaEnc_CodeOneMemBlock(LzmaEnc* enc, int reInit, uint8_t* dest, size_t* destLen, uint32_t desiredPackSize,
                                 uint32_t* unpackSize);
void LzmaEnc_SaveState(LzmaEnc* enc);
void LzmaEnc_RestoreState(LzmaEnc* enc);
uint32_t LzmaEnc_GetNumAvailableBytes(LzmaEnc* enc);
const uint8_t* LzmaEnc_GetCurBuf(LzmaEnc* enc);
void LzmaEnc_Finish(LzmaEnc* enc);

void LzmaEnc_Init(LzmaEnc* enc);
void LzmaEnc_InitPrices(LzmaEnc* enc);
