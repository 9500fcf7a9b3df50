// Estimated bits of one sequence in the repeat-offset token format, for the
// priced parsers. Internal to the codec (and its tests).
#pragma once

#include <cstdint>

#include "common/mem.h"
#include "lizard_context.h"

namespace lizard {

// The price of a sequence the format cannot express: it loses every choice.
constexpr uint64_t kUnreachable = 0x10000000;

// floor(log2 x), 0 for 0.
inline uint32_t high_bit(uint32_t x) { return x ? mem::bsr32(x) : 0; }

// Bits of a count field's extension: 1, 3 or 4 bytes.
inline uint64_t extension_bits(uint64_t v) { return v <= 253 ? 8 : v <= 65535 ? 24 : 32; }

// L literals ending at run_end, then a match of M bytes (0: none) at offset
// (0: the repeat offset). Statistical mode prices literals and tokens by the
// block's counts and keeps the cost of the latest long literal run, so that
// a longer run from the same start only adds its new bytes; fixed mode
// counts 8 bits a byte and reads nothing but huffmanMask. L is taken as
// unsigned 64-bit whatever a caller's arithmetic made of it.
template <bool Statistical>
inline uint64_t sequence_price(Lizard_compressState* c, uint64_t L, const uint8_t* run_end, uint32_t offset,
                               uint64_t M) {
  auto token = [c](uint32_t t) -> uint64_t {
    if constexpr (Statistical)
      return c->tokenTotalLog2 - high_bit(c->tokenCounts[t] + 1);
    else
      return 8;
  };
  uint64_t p;
  if constexpr (Statistical) {
    const uint8_t* const s = run_end - L;
    const uint32_t* const counts = c->literalCounts;
    if (c->cachedRunStart == s && c->cachedRunLength <= L) {
      p = c->cachedRunCost + (L - c->cachedRunLength) * c->literalTotalLog2;
      for (uint64_t i = c->cachedRunLength; i < L; ++i) p -= high_bit(counts[s[i]] + 1);
      c->cachedRunCost = uint32_t(p);
      c->cachedRunLength = uint32_t(L);
    } else {
      p = L * c->literalTotalLog2;
      for (uint64_t i = 0; i < L; ++i) p -= high_bit(counts[s[i]] + 1);
      if (L >= 12) {
        c->cachedRunStart = s;
        c->cachedRunLength = uint32_t(L);
        c->cachedRunCost = uint32_t(p);
      }
    }
  } else {
    p = 8 * L;
  }
  uint32_t t;
  if (L <= 6) {
    t = uint32_t(L);
  } else {
    t = 7;
    p += extension_bits(L - 7);
  }
  if (offset > 0xFFFF) {
    // A literals-only token, then the far token and a 3-byte offset.
    p += token(t + 0x80);
    if (M <= 15) return kUnreachable;
    if (M - 16 <= 30) {
      t = uint32_t(M - 16);
    } else {
      t = 31;
      p += extension_bits(M - 47);
    }
    p += 24;
  } else {
    if (offset == 0) {
      t += 0x80;
    } else {
      if (M <= 3 || offset <= 7) return kUnreachable;
      p += 16;
    }
    if (M <= 14) {
      t += uint32_t(M) << 3;
    } else {
      t += 0x78;
      p += extension_bits(M - 15);
    }
  }
  if (offset != 0 || M != 0) {
    const uint32_t g = high_bit(offset);
    if (c->huffmanMask) {
      if (g >= 20) p += 4 * (g - 19);
      p += 4;
    } else {
      if (g >= 16) p += 4 * (g - 15);
      p += 6;
    }
    if (M == 1) p += 1;
    p += token(t);
  } else if (Statistical) {
    // A literal run alone pays its token only where tokens are counted.
    p += token(t);
  }
  return p;
}

}  // namespace lizard

// The price in the context's mode: statistical where the block's streams
// may be Huffman-coded, except for parser kind 6, which prices in fixed mode.
inline uint64_t Lizard_sequencePrice(Lizard_compressState* c, uint64_t L, const uint8_t* runEnd, uint32_t offset,
                                     uint64_t M) {
  if (c->huffmanMask != 0 && c->params.parserKind != 6)
    return lizard::sequence_price<true>(c, L, runEnd, offset, M);
  return lizard::sequence_price<false>(c, L, runEnd, offset, M);
}
