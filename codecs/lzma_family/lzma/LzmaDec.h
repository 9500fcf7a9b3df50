// The lzma codec's decoder: a 5-byte properties header (properties byte
// (pb * 5 + lp) * 9 + lc, then the dictionary size, 32-bit little-endian)
// and the raw range-coded LZMA symbol stream that follows it.
//
// The decoder is incremental: an LzmaDec record keeps the range decoder, the
// model and a window (which is both the output and the dictionary) between
// calls, takes its input in pieces of any size, stops at any output limit and
// reports what happened through an LzmaStatus.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "LzmaTypes.h"

struct LzmaProps {
  uint8_t lc;
  uint8_t lp;
  uint8_t pb;
  uint32_t dictBytes;
};

// Reads a 5-byte properties header. A dictionary below 4,096 becomes 4,096.
// SZR_UNSUPPORTED for fewer than 5 bytes or a properties byte of 225 or more.
SzResult LzmaProps_Decode(LzmaProps* props, const uint8_t* data, uint32_t size);

// pendingLen values beyond the lengths of a match.
enum : uint32_t {
  LZMA_PENDING_END = 274,         // end marker decoded
  LZMA_PENDING_START = 275,       // the five range-decoder start bytes come next
  LZMA_PENDING_START_RESET = 276  // the same, then a model reset
};

// A record that has never been allocated has null probs and null window
// (value-initialise it: `LzmaDec dec{};`).
struct LzmaDec {
  LzmaProps props;
  uint16_t* probs;      // probCount cells, owned
  uint16_t* probsMid;   // cell 1664 of probs: every array is addressed from here
  uint8_t* window;      // output and dictionary; circular when the decoder owns it
  uint64_t windowSize;
  uint64_t windowPos;   // next write position in window
  const uint8_t* inCursor;
  uint32_t range;
  uint32_t code;
  uint32_t sinceReset;  // bytes produced since the last dictionary reset, mod 2^32
  uint32_t dictFull;    // 0 until sinceReset once reached dictBytes, then dictBytes
  uint32_t recentDist[4];
  uint32_t state;
  uint32_t pendingLen;  // 0 between symbols, 1..273 match bytes still to copy, or LZMA_PENDING_*
  uint32_t probCount;
  uint32_t tailCount;
  uint8_t tailBytes[20];  // input held between calls when fewer than 20 bytes were left
};

enum LzmaFinishMode {
  LZF_PARTIAL_OK = 0,  // a call may stop anywhere
  LZF_MUST_END = 1     // the stream must end exactly at the output limit
};

enum LzmaStatus {
  LZS_NONE = 0,
  LZS_END_MARKER = 1,     // the end marker was decoded and code is 0
  LZS_UNFINISHED = 2,     // the output limit was reached and the stream goes on
  LZS_NEED_INPUT = 3,     // every input byte was used; more input is needed
  LZS_END_NO_MARKER = 4   // the output limit was reached where the stream may end
};

// Cells of the probability array for the given literal bits.
inline uint32_t LzmaProps_ProbCount(unsigned lc, unsigned lp) { return 1984 + (768u << (lc + lp)); }

SzResult LzmaDec_AllocateProbs(LzmaDec* p, const uint8_t* props, uint32_t propsSize, const ISzAlloc* alloc);
// Also allocates the decoder's own circular window.
SzResult LzmaDec_Allocate(LzmaDec* p, const uint8_t* props, uint32_t propsSize, const ISzAlloc* alloc);
void LzmaDec_FreeProbs(LzmaDec* p, const ISzAlloc* alloc);
void LzmaDec_Free(LzmaDec* p, const ISzAlloc* alloc);

void LzmaDec_InitDicAndState(LzmaDec* p, bool resetDictionary, bool resetModel);
void LzmaDec_Init(LzmaDec* p);

// Decodes into window from windowPos up to limit. *inSize holds the bytes
// that may be read on entry and the bytes used on return (bytes kept in
// tailBytes count as used).
SzResult LzmaDec_DecodeToDic(LzmaDec* p, uint64_t limit, const uint8_t* in, size_t* inSize,
                             LzmaFinishMode finishMode, LzmaStatus* status);

// Decodes through the decoder's own window into a caller buffer.
SzResult LzmaDec_DecodeToBuf(LzmaDec* p, uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize,
                             LzmaFinishMode finishMode, LzmaStatus* status);

// One call: the output buffer is the window. SZR_INPUT_END for an input
// below 5 bytes or one that ends before the stream does.
SzResult LzmaDecode(uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize, const uint8_t* props,
                    uint32_t propsSize, LzmaFinishMode finishMode, LzmaStatus* status, const ISzAlloc* alloc);

// Trial decode of the next symbol without changing the record, reading at
// most `size` bytes: 0 when it would need more, 1 literal, 2 new-distance
// match (the end marker included), 3 repeat or single-byte repeat.
enum LzmaTrial { LZT_NEED_INPUT = 0, LZT_LITERAL = 1, LZT_MATCH = 2, LZT_REPEAT = 3 };
LzmaTrial LzmaDec_CheckNextSymbol(const LzmaDec* p, const uint8_t* in, size_t size);

// Decodes symbols from inCursor until windowPos reaches limit, the input
// passes inputLimit, or the end marker; at least one. Returns 1 for corrupt
// data, leaving windowPos at the fault, else 0.
int LzmaDec_DecodeCore(LzmaDec* p, uint64_t limit, const uint8_t* inputLimit);
