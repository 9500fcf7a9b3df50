// The compression context, its level table and the sequence encoders that
// every parser expands in place. Internal to the codec (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "lizard.h"

namespace lizard {

constexpr int kMinLevel = 10;
constexpr int kMaxLevel = 49;
// A level below the range compresses as this one.
constexpr int kDefaultLevel = 17;
constexpr size_t kBlockSize = 0x20000;
// Each stream buffer holds one block's worth of a stream plus what the
// encoders can add to it: LZ4-style runs of 269+ literals before 4-byte
// matches grow the literals stream by 1 byte per 273 input bytes,
// repeat-offset runs of 261+ literals before 1-byte repeat matches by 2 per
// 262. The rest absorbs the 8-byte literal copies.
constexpr size_t kStreamBuffer = kBlockSize + 0x1000;
// The Huffman scratch holds a payload of the largest stream the writer codes.
constexpr size_t kScratchInput = 0x20020;
// Indexes of a new history start here, so that every stored index lies far
// above 0 and "no entry" needs no special value.
constexpr uint32_t kIndexStart = 0x1000000;

// Stream indexes of streamStart and streamCursor.
enum stream_index { kOffsets16 = 0, kOffsets24 = 1, kLengths = 2, kLiterals = 3, kTokens = 4 };

struct level_params {
  int32_t windowBits, chainBits, hashBits, hash3Bits, searchCount, hashedBytes, minMatchFar, enoughLength,
      exhaustive, parserKind, tokenFormat;
};

extern const level_params kLevelTable[kMaxLevel - kMinLevel + 1];

inline int clamp_level(int level) { return level > kMaxLevel ? kMaxLevel : level < kMinLevel ? kDefaultLevel : level; }

}  // namespace lizard

struct Lizard_compressState {
  const uint8_t* inputEnd;
  const uint8_t* indexBase;
  const uint8_t* extDictBase;
  uint32_t prefixStartIndex;
  uint32_t lowestIndex;
  uint32_t insertCursor;
  uint32_t memorySize;
  int32_t level;
  lizard::level_params params;
  uint32_t* chainLinks;
  uint32_t* hashHeads;
  uint32_t repeatOffset;
  int32_t huffmanMask;
  uint8_t* huffScratch;
  uint8_t* huffScratchEnd;
  uint8_t* streamStart[5];
  uint8_t* streamCursor[5];
  uint32_t tokenCounts[256];
  uint32_t literalCounts[256];
  uint32_t literalTotal, tokenTotal;
  uint32_t literalTotalLog2, tokenTotalLog2;
  uint32_t cachedRunCost;
  uint32_t cachedRunLength;
  const uint8_t* cachedRunStart;
};

namespace lizard {

// floor(log2(total + 1)).
inline uint32_t total_log2(uint32_t total) { return mem::bsr32(total + 1); }

inline void update_log2(Lizard_compressState* c) {
  c->literalTotalLog2 = total_log2(c->literalTotal);
  c->tokenTotalLog2 = total_log2(c->tokenTotal);
}

// A count field's extension in the literals stream: one byte below 254,
// 254 + u16 below 65,536, else 255 + u24.
inline uint8_t* put_extension(uint8_t* p, size_t v) {
  if (v < 254) {
    *p = uint8_t(v);
    return p + 1;
  }
  if (v < 65536) {
    *p = 254;
    mem::store_le16(p + 1, uint16_t(v));
    return p + 3;
  }
  *p = 255;
  mem::store_le32(p + 1, uint32_t(v));  // the 4th byte lands in the spare room
  return p + 4;
}

// Literal run in 8-byte steps: may read up to 7 bytes past the run in the
// input (a match follows) and write up to 7 past it in the buffer's spare room.
inline uint8_t* put_literals(uint8_t* d, const uint8_t* s, size_t n) {
  mem::wild_copy8(d, s, n);
  return d + n;
}

[[noreturn]] inline void encoder_tripwire(const char* format, int a, int b) {
  std::printf(format, a, b);
  std::exit(1);
}

// The write positions of the five streams, held in registers by the parser
// loops while a block is parsed (byte stores through the context's own
// cursors would make the compiler reload them after every byte).
struct cursors {
  uint8_t* at[5];
  explicit cursors(const Lizard_compressState* c) {
    for (int i = 0; i < 5; ++i) at[i] = c->streamCursor[i];
  }
  void store(Lizard_compressState* c) const {
    for (int i = 0; i < 5; ++i) c->streamCursor[i] = at[i];
  }
};

// One sequence in the LZ4-style format: L = match - anchor literals, then a
// match of len >= 4 at offset 8 to 65,535 (stored in the literals stream).
inline void emit_lz4(Lizard_compressState* c, cursors& k, const uint8_t* anchor, const uint8_t* match, size_t len,
                     uint32_t offset) {
  const size_t lit = size_t(match - anchor);
  uint8_t* token = k.at[kTokens]++;
  uint8_t* lp = k.at[kLiterals];
  unsigned t;
  if (lit >= 15) {
    t = 15;
    lp = put_extension(lp, lit - 15);
  } else {
    t = unsigned(lit);
  }
  lp = put_literals(lp, anchor, lit);
  mem::store_le16(lp, uint16_t(offset));
  lp += 2;
  if (len - 4 >= 15) {
    t += 0xF0;
    lp = put_extension(lp, len - 19);
  } else {
    t += unsigned(len - 4) << 4;
  }
  *token = uint8_t(t);
  k.at[kLiterals] = lp;
  if (c->huffmanMask) {
    c->tokenCounts[t]++;
    c->tokenTotal++;
    update_log2(c);
  }
}

// One sequence in the repeat-offset format; offset 0 asks for the block's
// repeat offset. Offsets above 0xFFFF make far matches (after a literals-only
// token when there are literals). Sequences the format cannot express end
// the process: the parsers never produce them.
inline void emit_repeat_offset(Lizard_compressState* c, cursors& k, const uint8_t* anchor, const uint8_t* match,
                               size_t len, uint32_t offset) {
  const size_t lit = size_t(match - anchor);
  uint8_t* token = k.at[kTokens]++;
  uint8_t* lp = k.at[kLiterals];
  unsigned t = 0;
  if (!(lit == 0 && offset > 0xFFFF)) {
    if (lit >= 7) {
      t = 7;
      lp = put_extension(lp, lit - 7);
    } else {
      t = unsigned(lit);
    }
    lp = put_literals(lp, anchor, lit);
    if (c->huffmanMask) {
      c->literalTotal += uint32_t(lit);
      for (size_t i = 0; i < lit; ++i) c->literalCounts[anchor[i]]++;
    }
    if (offset > 0xFFFF) {
      // Literals-only token before the far match.
      t += 0x80;
      *token = uint8_t(t);
      if (c->huffmanMask) {
        c->tokenCounts[t]++;
        c->tokenTotal++;
      }
      token = k.at[kTokens]++;
      t = 0;
    } else {
      if (offset != 0) {
        if (offset < 8) encoder_tripwire("ERROR offset=%d\n", int(offset), 0);
        if (len < 4) encoder_tripwire("ERROR matchLength[%d] < MINMATCH  offset=%d\n", int(len), int(c->repeatOffset));
        c->repeatOffset = offset;
        mem::store_le16(k.at[kOffsets16], uint16_t(offset));
        k.at[kOffsets16] += 2;
      } else {
        t += 0x80;
      }
      if (len <= 14) {
        t += unsigned(len) << 3;
      } else {
        t += 0x78;
        lp = put_extension(lp, len - 15);
      }
      goto done;
    }
  }
  // Far match.
  if (len <= 15) encoder_tripwire("ERROR matchLength=%d/%d\n", int(len), 16);
  if (len - 16 <= 30) {
    t = unsigned(len - 16);
  } else {
    t = 31;
    lp = put_extension(lp, len - 47);
  }
  {
    uint8_t* o24 = k.at[kOffsets24];
    o24[0] = uint8_t(offset);
    o24[1] = uint8_t(offset >> 8);
    o24[2] = uint8_t(offset >> 16);
    k.at[kOffsets24] = o24 + 3;
    c->repeatOffset = offset;
  }
done:
  *token = uint8_t(t);
  k.at[kLiterals] = lp;
  if (c->huffmanMask) {
    c->tokenCounts[t]++;
    c->tokenTotal++;
    update_log2(c);
  }
}

// A Huffman payload of c bytes is used for a stream of n bytes only when it
// saves more than an eighth of itself plus 512 bytes.
inline bool huffman_pays(size_t c, size_t n) { return uint32_t(c + c / 8 + 512) < uint32_t(n); }

// The block's final literals, copied exactly, never counted.
inline void emit_final_literals(cursors& k, const uint8_t* anchor, const uint8_t* end) {
  const size_t n = size_t(end - anchor);
  std::memcpy(k.at[kLiterals], anchor, n);
  k.at[kLiterals] += n;
}

// The encoders on the context's own cursors, for parsers that write few
// sequences per position and need no cursors of their own.
inline void emit_lz4(Lizard_compressState* c, const uint8_t* anchor, const uint8_t* match, size_t len,
                     uint32_t offset) {
  cursors k(c);
  emit_lz4(c, k, anchor, match, len, offset);
  k.store(c);
}
inline void emit_repeat_offset(Lizard_compressState* c, const uint8_t* anchor, const uint8_t* match, size_t len,
                               uint32_t offset) {
  cursors k(c);
  emit_repeat_offset(c, k, anchor, match, len, offset);
  k.store(c);
}
inline void emit_final_literals(Lizard_compressState* c, const uint8_t* anchor, const uint8_t* end) {
  cursors k(c);
  emit_final_literals(k, anchor, end);
  k.store(c);
}

}  // namespace lizard

// The internal steps the tests reach: block reset, encoder of either format,
// block writer.
void Lizard_initBlock(Lizard_compressState* context);
void Lizard_emitSequence(Lizard_compressState* context, const uint8_t* anchor, const uint8_t* match, size_t len,
                         uint32_t offset, int tokenFormat);
void Lizard_emitFinalLiterals(Lizard_compressState* context, const uint8_t* anchor, const uint8_t* end);
// Appends the block's streams (or its stored form) at *op. 0 on success, 1
// when it does not fit.
int Lizard_writeBlock(Lizard_compressState* context, const uint8_t* block, int blockSize, uint8_t** op,
                      uint8_t* oend);
// Matching bytes at p and match (in the detached dictionary), continuing at
// the prefix start when the match reaches the dictionary end.
uint32_t Lizard_countAcrossSegments(const uint8_t* p, const uint8_t* match, const uint8_t* limit,
                                    const uint8_t* dictEnd, const uint8_t* prefixStart);
