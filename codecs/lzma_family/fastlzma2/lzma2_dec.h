// fastlzma2's decoder of LZMA2 chunk streams.
//
// A chunk stream is a sequence of chunks, each either stored or range-coded
// LZMA data, ended by a 0 byte. Every chunk starts with a control byte:
//   0x00         end of the stream
//   0x01         stored, dictionary reset   (size - 1: 16 bits, big-endian)
//   0x02         stored
//   0x03-0x7F    invalid
//   0x80-0xFF    LZMA: bits 6-5 the kind, bits 4-0 bits 20-16 of unpacked - 1;
//                then unpacked - 1 (bits 15-0) and packed - 1, both 16-bit
//                big-endian; kinds 2 and 3 add a properties byte.
//     kind 0  continues the model; 1 resets it; 2 new properties and a model
//     reset; 3 dictionary reset, new properties and a model reset.
// Every LZMA chunk starts its own range decoder and must end cleanly where its
// unpacked size is reached. A stream must start with 0x01 or a kind-3 chunk,
// and after 0x01 the next LZMA chunk must reset the model.
//
// The decoder writes into a window that is either the caller's output buffer
// or one it owns and uses circularly; it keeps no input of its own between
// calls, so a caller re-offers what a call did not use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"

// Cells of the probability array: the fixed arrays and 16 literal contexts
// of 768 cells, enough for lc + lp up to 4.
constexpr size_t LZMA2_PROB_CELLS = 1984 + 768 * 16;

struct LZMA2_DCtx {
  uint8_t lc, lp, pb;
  uint32_t dictBytes;
  uint8_t* window;          // output and dictionary: the caller's, or owned and circular
  uint64_t windowPos;       // next write position
  uint64_t windowSize;
  const uint8_t* inCursor;  // input position while symbols are decoded
  uint32_t* probsMid;       // cell 1664 of probs
  uint32_t range, code;
  uint32_t sinceReset;      // bytes produced since the last dictionary reset, mod 2^32
  uint32_t dictFull;        // 0 until sinceReset once reached dictBytes, then dictBytes
  uint32_t recentDist[4];
  uint32_t state;
  int32_t chunkState;       // LZMA2_chunkState
  uint32_t pendingLen;      // bytes of a match still to copy
  uint64_t packLeft;        // packed bytes of the current LZMA chunk not yet used
  uint64_t unpackLeft;      // bytes the current chunk has still to produce
  uint8_t control;
  uint8_t dictResetRequired;
  uint8_t modelResetPending;
  uint8_t stateResetRequired;
  uint8_t rangeInitPending;
  uint8_t windowIsExternal;
  uint32_t probs[LZMA2_PROB_CELLS];
};

enum LZMA2_chunkState { L2CS_CONTROL = 0, L2CS_DATA = 1, L2CS_FINISHED = 2, L2CS_ERROR = 3 };

enum LZMA2_status {
  L2S_FINISHED = 1,     // the end byte has been used
  L2S_UNFINISHED = 2,   // internal: a chunk is under way
  L2S_NEED_INPUT = 3,
  L2S_OUTPUT_FULL = 4   // the limit was reached inside a chunk (L2F_PARTIAL_OK only)
};

enum LZMA2_finishMode {
  L2F_PARTIAL_OK = 0,   // a call may stop at the limit inside a chunk
  L2F_MUST_END = 1      // reaching the limit inside a chunk is an error
};

// The dictionary size of a dictionary-size property p: (2 | (p & 1)) <<
// (p / 2 + 11) for 0-39; all bits set for 40 (the FL2_errGeneric value); the
// FL2_errCorruptBlock value above 40.
uint64_t LZMA2_getDictSizeFromProp(uint8_t prop);

// The total unpacked size of the chunk stream that starts at offset 1 of buf
// (offset 0 holds a frame's property byte), read from the chunk headers; all
// bits set when the headers do not lead to an end byte inside the buffer.
uint64_t LZMA2_getUnpackSize(const uint8_t* buf, size_t size);

enum LZMA2_parseRes {
  L2C_NEED_MORE = 0,
  L2C_CHUNK = 1,
  L2C_DICT_RESET = 2,  // an LZMA chunk of kind 3
  L2C_END = 3,
  L2C_ERROR = 4
};

struct LZMA2_chunkInfo {
  uint64_t chunkBytes;     // header and data; 1 for the end byte
  uint64_t unpackedBytes;
};

// Reads the chunk header at buf + offset; `available` counts the bytes from there.
LZMA2_parseRes LZMA2_parseInput(const uint8_t* buf, size_t offset, int64_t available, LZMA2_chunkInfo* info);

void LZMA_constructDCtx(LZMA2_DCtx* dec);
void LZMA_destructDCtx(LZMA2_DCtx* dec);

// The window LZMA2_initDecoder would allocate for a dictionary size, plus the context.
uint64_t LZMA2_decMemoryUsage(uint64_t dictSize);

// Prepares a stream: with a window, decodes into it (it is never freed here);
// without one, owns a window of the dictionary size rounded up to 4 KiB below
// 4 MiB, 1 MiB below 1 GiB, else 4 MiB. Returns 0 or an error value.
uint64_t LZMA2_initDecoder(LZMA2_DCtx* dec, uint8_t dictProp, uint8_t* window, size_t windowSize);

// Decodes chunks into the window from windowPos up to limit. *srcLen holds the
// input size on entry and the bytes used on return. Returns an LZMA2_status
// or an error value.
uint64_t LZMA2_decodeToDic(LZMA2_DCtx* dec, size_t limit, const uint8_t* src, size_t* srcLen,
                           LZMA2_finishMode finishMode);

// Decodes through the window into dst. *dstLen and *srcLen hold the room and
// the input on entry, the bytes produced and used on return. Returns 0,
// L2S_FINISHED or an error value.
uint64_t LZMA2_decodeToBuf(LZMA2_DCtx* dec, uint8_t* dst, size_t* dstLen, const uint8_t* src, size_t* srcLen,
                           LZMA2_finishMode finishMode);
