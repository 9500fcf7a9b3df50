/*
 * Turns one block of data into LZMA2 chunks, choosing literals, matches and repeats from a match
 * table filled beforehand. LZMA2_encode drives it: for each chunk it lets the parser chosen by
 * parserMode write symbols through the range coder, then puts a header in front or falls back to
 * stored chunks. The parsers share the adaptive probabilities, state and four recent distances in
 * codingState; the two price-based ones also estimate costs from those probabilities and refresh
 * the estimates as they go. Parsers and symbol coders must move this state just as a decoder
 * would, so a chunk that ends up stored has its changes undone. The output is built in the match
 * table's own memory, which is why a block's first bytes pass through a separate stage buffer.
 */
#include "lzma2_enc.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "common/mem.h"
#include "radix_layout.h"

namespace {

// Coding states 0-6 follow a literal and 7-11 follow a match or repeat. Each table gives the state
// after one kind of symbol, indexed by the state before it: a literal after state 7 leads to 4, a
// second one to 1, a third to 0.
constexpr uint8_t kLiteralNextStates[kNumStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint8_t kMatchNextStates[kNumStates] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
constexpr uint8_t kRepNextStates[kNumStates] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
constexpr uint8_t kShortRepNextStates[kNumStates] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

// From this state on the previous symbol was a match or repeat, and literals are coded with the
// byte at rep0 as extra context.
constexpr unsigned kNumStatesBeforeLiteralMatch = 7;
// Marks a literal in a parse step. The other step codes are 0-3 for a recent distance and the
// coded distance plus 4 for a new one.
constexpr uint32_t kNullCode = 0xFFFFFFFFu;
// Stands for a point not reached yet. Real prices compare below it, and adding a step's price to
// it still fits in 32 bits.
constexpr uint32_t kInfinityPrice = 1u << 30;
constexpr size_t kOptimizerEndSize = kOptimizerBufferSize - 1;  // 577: the last point a step may end at
// Once the furthest priced point lies beyond this, optimalParse stops expanding and settles on an
// end.
constexpr size_t kOptimizerBufferNearlyFull = 545;
constexpr size_t kOptimizerSkipWindow = 16;
constexpr uint32_t kPriceRefreshInterval = 64;

constexpr size_t kChunkSizeMax = size_t(1) << 21;            // unpacked bytes of one chunk
constexpr size_t kChunkPackedMax = size_t(1) << 16;          // packed bytes of one chunk
constexpr size_t kStoredChunkMax = size_t(1) << 16;          // unpacked bytes of a stored chunk
// While the first stage runs, these replace the chunk limits: parsing stops at a symbol boundary
// once the output index reaches the target, and the hard limit cuts literal runs. Header and
// output together must fit kFirstStageMax, or LZMA2_encode returns an error.
constexpr size_t kFirstStageTarget = 256;
constexpr size_t kFirstStageHardLimit = 938;
constexpr size_t kFirstStageMax = 978;
constexpr size_t kChunkTarget = 63488;  // also the span of a stored chunk of incompressible data
// Only encodeFast tests the hard limit, because it writes delayed runs of literals without looking
// at the target in between. It stays 40 bytes under the 65,536 a chunk header can express, which
// leaves room for the last symbols and the flush.
constexpr size_t kChunkHardLimit = 65496;
// A step may start at the last position before the limit and run past it. The longest match, 273
// bytes, then ends 272 past the limit, exactly at the chunk maximum.
constexpr size_t kFastUnpackedLimit = kChunkSizeMax - 272;
// Same reasoning for a whole optimal parse, which advances by up to 577 bytes: started one byte
// before the limit, it ends 576 past it.
constexpr size_t kOptimalUnpackedLimit = kChunkSizeMax - 576;
constexpr size_t kMinTestSpan = 16384;

// Thresholds of incompressibleAhead, indexed by parser mode: the greatest histogram deviation
// still taken as flat, the divisor that gives the saving required of the matches, and, by match
// length up to 4, the distance below which a short match counts as one symbol. A 0 means that
// length never does.
constexpr uint32_t dev_table[3] = {24, 24, 20};
constexpr uint64_t margin_divisor[3] = {60, 45, 120};
constexpr uint64_t max_dist_table[3][5] = {
    {0, 0, 0, 64, 16384}, {0, 0, 64, 16384, 4194304}, {0, 0, 64, 16384, 4194304}};
// By match length, the coded distance from which encodeFast ignores a short match. Length 2 is
// always dropped, length 3 needs a distance below 64 and length 4 one below 16384.
constexpr uint32_t kFastMaxDist[5] = {0, 0, 0, 64, 16384};

inline unsigned hb(uint32_t x) { return mem::bsr32(x); }

inline size_t ZSTD_count(const uint8_t* p, const uint8_t* q, const uint8_t* limit) {
  return mem::common_prefix(p, q, limit);
}

// ---------------------------------------------------------------------------
// Symbol coders

inline LZMA2_prob* literalProbs(LZMA2_ECtx* ctx, const uint8_t* data, size_t pos) {
  // The context joins the low lp bits of the position with the top lc bits of the previous byte:
  // with lc 3 and lp 0, a previous byte of 0x61 picks tree 3. It reads data[pos - 1], so pos must
  // not be 0; LZMA2_encode codes the very first byte on its own.
  const size_t i = ((pos & ctx->literalPosMask) << ctx->lc) + (size_t(data[pos - 1]) >> (8 - ctx->lc));
  return ctx->codingState.literalTrees[i];
}

// The marker bit 0x100 makes symbol >> 8 the tree node, growing as bits shift in from below. For
// 0x41 the nodes begin 1, 2, 5; after eight rounds the marker reaches 0x10000 and ends the loop.
inline void encodeLiteralPlain(RC_state* rc, LZMA2_prob* probs, unsigned symbol) {
  symbol |= 0x100;
  do {
    RC_encodeBit(rc, probs + (symbol >> 8), (symbol >> 7) & 1);
    symbol <<= 1;
  } while (symbol < 0x10000);
}

// While the bits coded so far agree with matchByte, offs stays 0x100 and the cell is chosen from
// 0x100-0x2FF by the next bit of matchByte. At the first difference offs becomes 0, and the
// remaining bits use cells 1-255, as in the plain coder.
inline void encodeLiteralMatched(RC_state* rc, LZMA2_prob* probs, unsigned symbol, unsigned matchByte) {
  unsigned offs = 0x100;
  symbol |= 0x100;
  do {
    matchByte <<= 1;
    RC_encodeBit(rc, probs + (offs + (matchByte & offs) + (symbol >> 8)), (symbol >> 7) & 1);
    symbol <<= 1;
    offs &= ~(matchByte ^ symbol);
  } while (symbol < 0x10000);
}

void encodeLiteral(LZMA2_ECtx* ctx, const uint8_t* data, size_t pos) {
  LZMA2_CodingState& cs = ctx->codingState;
  const size_t s = cs.state;
  RC_encodeBit0(&ctx->rangeEnc, &cs.matchFlag[s][pos & ctx->posMask]);
  LZMA2_prob* probs = literalProbs(ctx, data, pos);
  if (s < kNumStatesBeforeLiteralMatch)
    encodeLiteralPlain(&ctx->rangeEnc, probs, data[pos]);
  else
    encodeLiteralMatched(&ctx->rangeEnc, probs, data[pos], data[pos - cs.repCodes[0] - 1]);
  cs.state = kLiteralNextStates[s];
}

// A one-byte copy from rep0, sent as the flags 1, 1, 0, 0 with no length. The recent distances
// keep their order.
void LZMA2_encodeShortRep(LZMA2_ECtx* ctx, size_t ps) {
  LZMA2_CodingState& cs = ctx->codingState;
  RC_state* rc = &ctx->rangeEnc;
  const size_t s = cs.state;
  RC_encodeBit1(rc, &cs.matchFlag[s][ps]);
  RC_encodeBit1(rc, &cs.repeatFlag[s]);
  RC_encodeBit0(rc, &cs.repeat0Flag[s]);
  RC_encodeBit0(rc, &cs.repeat0LengthFlag[s][ps]);
  cs.state = kShortRepNextStates[s];
}

// A literal, or a single-byte repeat when the byte equals the one at rep0.
inline void encodeLiteralOrShortRep(LZMA2_ECtx* ctx, const uint8_t* data, size_t pos) {
  // The distances are 0 after a reset, so this first compares with the previous byte. It therefore
  // needs pos of at least 1, as literalProbs does.
  if (data[pos] == data[pos - ctx->codingState.repCodes[0] - 1])
    LZMA2_encodeShortRep(ctx, pos & ctx->posMask);
  else
    encodeLiteral(ctx, data, pos);
}

// i is the length minus 2. Values 0-7 and 8-15 have 3-bit trees for each position state; 16-271
// share one 8-bit tree. Length 20 gives i = 18, sent as two 1 flags and leaf 2 of the long tree.
void LZMA2_encodeLength(RC_state* rc, LZMA2_LengthCoder* coder, unsigned i, size_t ps) {
  if (i < kLenNumLowSymbols) {
    RC_encodeBit0(rc, &coder->lenSelect1);
    RC_encodeBitTree(rc, coder->lenTreeShort[ps], 3, i);
  } else if (i < 2 * kLenNumLowSymbols) {
    RC_encodeBit1(rc, &coder->lenSelect1);
    RC_encodeBit0(rc, &coder->lenSelect2);
    RC_encodeBitTree(rc, coder->lenTreeMid[ps], 3, i - kLenNumLowSymbols);
  } else {
    RC_encodeBit1(rc, &coder->lenSelect1);
    RC_encodeBit1(rc, &coder->lenSelect2);
    RC_encodeBitTree(rc, coder->lenTreeLong, 8, i - 2 * kLenNumLowSymbols);
  }
}

// Besides coding the repeat, this moves distance r to the front and keeps the others in order:
// with r = 2, distances a, b, c, d become c, a, b, d. optimalParse repeats the same move on its
// points, so the two must agree.
void LZMA2_encodeRepMatch(LZMA2_ECtx* ctx, unsigned length, unsigned r, size_t ps) {
  LZMA2_CodingState& cs = ctx->codingState;
  RC_state* rc = &ctx->rangeEnc;
  const size_t s = cs.state;
  RC_encodeBit1(rc, &cs.matchFlag[s][ps]);
  RC_encodeBit1(rc, &cs.repeatFlag[s]);
  if (r == 0) {
    RC_encodeBit0(rc, &cs.repeat0Flag[s]);
    RC_encodeBit1(rc, &cs.repeat0LengthFlag[s][ps]);
  } else {
    // Taken before the shifts below, which overwrite the cell for r.
    const uint32_t code = cs.repCodes[r];
    RC_encodeBit1(rc, &cs.repeat0Flag[s]);
    if (r == 1) {
      RC_encodeBit0(rc, &cs.repeat1Flag[s]);
    } else {
      RC_encodeBit1(rc, &cs.repeat1Flag[s]);
      RC_encodeBit(rc, &cs.repeat2Flag[s], r == 3);
      if (r == 3) cs.repCodes[3] = cs.repCodes[2];
      cs.repCodes[2] = cs.repCodes[1];
    }
    cs.repCodes[1] = cs.repCodes[0];
    cs.repCodes[0] = code;
  }
  LZMA2_encodeLength(rc, &cs.repeatLenCoder, length - kMatchLenMin, ps);
  ++ctx->repsSinceRefresh;
  cs.state = kRepNextStates[s];
}

// dist is the coded distance, the real one minus 1. It is sent as a slot, holding its highest set
// bit and the bit below, followed by the remaining low bits.
void LZMA2_encodeNormalMatch(LZMA2_ECtx* ctx, unsigned length, uint32_t dist, size_t ps) {
  LZMA2_CodingState& cs = ctx->codingState;
  RC_state* rc = &ctx->rangeEnc;
  const size_t s = cs.state;
  RC_encodeBit1(rc, &cs.matchFlag[s][ps]);
  RC_encodeBit0(rc, &cs.repeatFlag[s]);
  cs.state = kMatchNextStates[s];
  LZMA2_encodeLength(rc, &cs.matchLenCoder, length - kMatchLenMin, ps);
  const unsigned slot = LZMA2_distSlot(dist);
  // Lengths 2, 3 and 4 have slot trees of their own; 5 and above share the last one.
  const unsigned lenState = std::min(length - kMatchLenMin, kNumLenToPosStates - 1);
  RC_encodeBitTree(rc, cs.distSlotTree[lenState], kNumPosSlotBits, slot);
  if (slot >= 4) {
    // For dist 100 the slot is 13, footerBits 5 and base 96, which leaves 4 to code. For dist 1000
    // they are 19, 8 and 768, leaving 232: its upper four bits, 14, go out directly and its low
    // four, 8, through the align tree.
    const unsigned footerBits = (slot >> 1) - 1;
    const uint32_t base = (2u | (slot & 1)) << footerBits;
    const uint32_t reduced = dist - base;
    if (slot < kEndPosModelIndex) {
      // The slot's cells start at index base - slot - 1 of distExtraTrees,
      // read from node 1; the index is formed as an integer.
      unsigned m = 1;
      unsigned sym = reduced;
      // For slot 4 the base is also 4, so this wraps to the largest size_t; adding m = 1 brings it
      // back to cell 0. The sum is always at least 0, hence the arithmetic on indices and not on
      // pointers.
      const size_t offset = size_t(base) - slot - 1;
      for (unsigned i = 0; i < footerBits; ++i) {
        const unsigned bit = sym & 1;
        sym >>= 1;
        // The lowest bit goes first, the order reverseTreePrice follows too.
        RC_encodeBit(rc, &cs.distExtraTrees[offset + m], bit);
        m = 2 * m + bit;
      }
    } else {
      RC_encodeDirect(rc, reduced >> kAlignBits, footerBits - kAlignBits);
      RC_encodeBitTreeReverse(rc, cs.distLowTree, kAlignBits, reduced & (kAlignTableSize - 1));
    }
  }
  cs.repCodes[3] = cs.repCodes[2];
  cs.repCodes[2] = cs.repCodes[1];
  cs.repCodes[1] = cs.repCodes[0];
  cs.repCodes[0] = dist;
  ++ctx->matchesSinceRefresh;
}

// ---------------------------------------------------------------------------
// Prices

inline uint32_t treePrice(const LZMA2_prob* cells, unsigned bits, unsigned symbol) {
  // Sums the cost of the path from the leaf up to the root. At each level the parent's cell priced
  // the bit that led to this node, so the result equals what the top-down tree coder would spend.
  uint32_t price = 0;
  symbol |= 1u << bits;
  while (symbol != 1) {
    price += GET_PRICE(cells[symbol >> 1], symbol & 1);
    symbol >>= 1;
  }
  return price;
}

// offset is passed apart from cells because it may have wrapped below zero, as for slot 4; it is
// used only after m has been added.
inline uint32_t reverseTreePrice(const LZMA2_prob* cells, size_t offset, unsigned bits, unsigned symbol) {
  uint32_t price = 0;
  unsigned m = 1;
  while (bits--) {
    const unsigned bit = symbol & 1;
    symbol >>= 1;
    price += GET_PRICE(cells[offset + m], bit);
    m = 2 * m + bit;
  }
  return price;
}

inline uint32_t plainLiteralPrice(const LZMA2_prob* probs, unsigned symbol) {
  uint32_t price = 0;
  symbol |= 0x100;
  do {
    price += GET_PRICE(probs[symbol >> 8], (symbol >> 7) & 1);
    symbol <<= 1;
  } while (symbol < 0x10000);
  return price;
}

// Mirrors encodeLiteralMatched cell by cell; a change to the index there has to be made here as
// well, or the parser weighs literals by the wrong probabilities.
uint32_t LZMA2_matchedLiteralPrice(const LZMA2_prob* probs, unsigned symbol, unsigned matchByte) {
  uint32_t price = 0;
  unsigned offs = 0x100;
  symbol |= 0x100;
  do {
    matchByte <<= 1;
    price += GET_PRICE(probs[offs + (matchByte & offs) + (symbol >> 8)], (symbol >> 7) & 1);
    symbol <<= 1;
    offs &= ~(matchByte ^ symbol);
  } while (symbol < 0x10000);
  return price;
}

inline uint32_t literalPrice(LZMA2_ECtx* ctx, const uint8_t* data, size_t pos, size_t state, uint32_t rep0) {
  // state and rep0 are those of the path being weighed. codingState still describes the start of
  // the parse and would give the wrong context.
  const LZMA2_prob* probs = literalProbs(ctx, data, pos);
  if (state < kNumStatesBeforeLiteralMatch) return plainLiteralPrice(probs, data[pos]);
  return LZMA2_matchedLiteralPrice(probs, data[pos], data[pos - rep0 - 1]);
}

// Prices what follows the match and repeat flags, without the length. For r = 0 it includes the
// flag that tells a longer repeat from a one-byte one.
inline uint32_t repIndexPrice(const LZMA2_CodingState& cs, unsigned r, size_t s, size_t ps) {
  if (r == 0) return GET_PRICE_0(cs.repeat0Flag[s]) + GET_PRICE_1(cs.repeat0LengthFlag[s][ps]);
  uint32_t price = GET_PRICE_1(cs.repeat0Flag[s]);
  if (r == 1) return price + GET_PRICE_0(cs.repeat1Flag[s]);
  return price + GET_PRICE_1(cs.repeat1Flag[s]) + GET_PRICE(cs.repeat2Flag[s], r - 2);
}

inline uint32_t shortRepPrice(const LZMA2_CodingState& cs, size_t s, size_t ps) {
  return GET_PRICE_0(cs.repeat0Flag[s]) + GET_PRICE_0(cs.repeat0LengthFlag[s][ps]);
}

inline uint32_t distancePrice(const LZMA2_ECtx* ctx, uint32_t dist, unsigned length) {
  const unsigned lenState = std::min(length - kMatchLenMin, kNumLenToPosStates - 1);
  // Short distances have a complete price. For longer ones the slot price already contains the
  // direct bits, so the align price is all that is added.
  if (dist < kNumFullDistances) return ctx->distPrices[lenState][dist];
  return ctx->alignPrices[dist & (kAlignTableSize - 1)] + ctx->slotPrices[lenState][LZMA2_distSlot(dist)];
}

void fillAllPrices(LZMA2_ECtx* ctx) {
  LZMA2_fillDistancePrices(ctx);
  LZMA2_fillAlignPrices(ctx);
  LZMA2_updateLengthPrices(ctx->posMask, &ctx->codingState.matchLenCoder);
  LZMA2_updateLengthPrices(ctx->posMask, &ctx->codingState.repeatLenCoder);
}

void refreshPricesIfDue(LZMA2_ECtx* ctx) {
  // Prices go stale as the probabilities adapt. That costs compression but never correctness,
  // since they merely steer choices, so they are rebuilt after 64 matches or repeats.
  // LZMA2_fillDistancePrices clears the match counter itself.
  if (ctx->matchesSinceRefresh >= kPriceRefreshInterval) {
    LZMA2_fillAlignPrices(ctx);
    LZMA2_fillDistancePrices(ctx);
    LZMA2_updateLengthPrices(ctx->posMask, &ctx->codingState.matchLenCoder);
  }
  if (ctx->repsSinceRefresh >= kPriceRefreshInterval) {
    ctx->repsSinceRefresh = 0;
    LZMA2_updateLengthPrices(ctx->posMask, &ctx->codingState.repeatLenCoder);
  }
}

// ---------------------------------------------------------------------------
// Reading the match table

template <class Layout>
struct TableReader {
  const uint8_t* data;
  const void* links;
  size_t end;
  // A stored length equal to lengthCap or to depth may have been cut short, and match() then
  // measures the real one.
  uint32_t lengthCap;
  uint32_t depth;

  bool hasEntry(size_t p) const { return Layout::link(links, p) != RMF_NULL_LINK; }
  uint32_t link(size_t p) const { return Layout::link(links, p); }

  // The full length of the match (p, k, L) whose stored length may be capped:
  // entries of the same distance are stepped over whole, then bytes compared.
  uint32_t extend(size_t p, size_t k, uint32_t length) const {
    const size_t stop = std::min(end, p + kMatchLenMax);
    const size_t dist = p - k;
    // With p 100, k 60 and length 63, q starts at 163. If the entry there also points 40 back with
    // length 63, q jumps to 226 without comparing a byte; the first entry with another distance
    // ends the jumps and the rest is compared.
    size_t q = p + length;
    while (q < stop) {
      const uint32_t lk = Layout::link(links, q);
      // An empty entry or one of length 0 must not be stepped over, as q would stop moving.
      const uint32_t ql = lk != RMF_NULL_LINK ? Layout::length(links, q) : 0;
      if (ql != 0 && q - lk == dist) {
        q += ql;
      } else {
        q += ZSTD_count(data + q, data + q - dist, data + stop);
        break;
      }
    }
    return uint32_t(std::min(q, stop) - p);
  }

  // The match at p: its length (0 when none or below 2) and coded distance.
  uint32_t match(size_t p, uint32_t* dist) const {
    // The distance is written only when the result is not 0, so callers test the length first.
    const uint32_t k = Layout::link(links, p);
    if (k == RMF_NULL_LINK) return 0;
    uint32_t length = Layout::length(links, p);
    if (length < 2) return 0;
    if (length == lengthCap || length == depth) length = extend(p, k, length);
    *dist = uint32_t(p - k - 1);
    return length;
  }
};

// Length of the rep of coded distance `code` at p, comparing up to p + limit.
inline uint32_t repLength(const uint8_t* data, size_t p, uint32_t code, size_t limit) {
  const uint8_t* src = data + p - code - 1;
  // The result is 0 or at least 2. Two bytes are read before limit is considered; the callers ask
  // only where the table has reported a match, so two bytes are there.
  if (mem::load16(data + p) != mem::load16(src)) return 0;
  return uint32_t(2 + ZSTD_count(data + p + 2, src + 2, data + p + limit));
}

// The best of the four recent distances. Length 0 means none matched, and on equal lengths the
// lower, cheaper index stays because a later one must be strictly longer.
struct RepBest {
  uint32_t length;
  unsigned index;
};

// ---------------------------------------------------------------------------
// Fast parser

template <class Layout>
size_t encodeFast(LZMA2_ECtx* ctx, const TableReader<Layout>& tr, const uint8_t* data, size_t E, size_t from,
                  size_t to) {
  RC_state* rc = &ctx->rangeEnc;
  LZMA2_CodingState& cs = ctx->codingState;
  // Bytes from pending up to p have been passed over but not coded. They are written as literals
  // once a match is chosen, so the range coder sees everything in order.
  size_t pending = from;
  size_t p = from;
  while (p < to && rc->outIndex < ctx->chunkTarget) {
    uint32_t d = 0;
    uint32_t L = tr.match(p, &d);
    if (L == 0) {
      ++p;
      continue;
    }
    uint32_t c = 0;
    // A short match this far away would cost more than its literals. Setting L to 0 drops it but
    // still lets the recent distances be tried here.
    if (L < 5 && d >= kFastMaxDist[L])
      L = 0;
    else
      c = d + 4;
    const size_t m = std::min<size_t>(E - p, kMatchLenMax);
    uint32_t candLen = 0;
    uint32_t candCode = 0;
    size_t candPos = p;
    RepBest best{0, 0};
    bool immediate = false;
    for (unsigned r = 0; r < kNumReps; ++r) {
      const uint32_t len = repLength(data, p, cs.repCodes[r], m);
      // A repeat that covers all that a single step may cover cannot be beaten, so the look-ahead
      // is skipped.
      if (len >= m) {
        candLen = len;
        candCode = r;
        immediate = true;
        break;
      }
      if (len > best.length) best = {len, r};
    }
    if (!immediate) {
      if (L >= m) {
        candLen = L;
        candCode = c;
        immediate = true;
      } else if (best.length < 2) {
        if (L < 2) {
          ++p;
          continue;
        }
        candLen = L;
        candCode = c;
      } else if (best.length > L ||
                 int32_t(3 * best.length) - int32_t(best.index) > int32_t(3 * L + 1) - int32_t(hb(c + 1))) {
        // The repeat wins if it is longer or scores better at three points per byte less the
        // logarithm of the distance. A repeat of 4 at index 0 scores 12; a match of 5 at coded
        // distance 1000 scores 16 - 9 = 7 and loses.
        candLen = best.length;
        candCode = best.index;
      } else {
        candLen = L;
        candCode = c;
      }
    }
    if (!immediate) {
      // Lazy look-ahead over the next two positions.
      while (candLen < kMatchLenMax && candPos + 1 < to) {
        const size_t base = candPos;
        const size_t s = base + 1;
        const size_t t = base + 2;
        const uint32_t baseLink = tr.link(base);
        const uint32_t sLink = tr.link(s);
        // A link exactly one past the base link is the same match seen a byte later. Starting
        // there would gain nothing and cost a literal.
        if (sLink != RMF_NULL_LINK && sLink != baseLink + 1) {
          uint32_t ds = 0;
          const uint32_t Ls = tr.match(s, &ds);
          if (Ls >= 2) {
            const size_t ms = std::min<size_t>(E - s, kMatchLenMax);
            RepBest bs{0, 0};
            for (unsigned r = 0; r < kNumReps; ++r) {
              const uint32_t len = repLength(data, s, cs.repCodes[r], ms);
              if (len > bs.length) bs = {len, r};
            }
            if (bs.length > 2 && int32_t(3 * bs.length) - int32_t(bs.index) >
                                     int32_t(3 * candLen + 1) - int32_t(hb(candCode + 1))) {
              candLen = bs.length;
              candCode = bs.index;
              candPos = s;
            }
            // A later match must win by more than 4, one byte's worth at this weighting, to pay
            // for the literal it puts in front.
            if (Ls != 2 && ds != candCode &&
                int32_t(4 * Ls) - int32_t(hb(ds + 1)) > int32_t(4 * candLen) - int32_t(hb(candCode + 1)) + 4) {
              candLen = Ls;
              candCode = ds + 4;
              candPos = s;
              // The look-ahead starts again from the new position, so a match can be postponed
              // several times in a row.
              continue;
            }
          }
        }
        if (t >= to) break;
        const uint32_t tLink = tr.link(t);
        if (tLink == RMF_NULL_LINK) break;
        if (sLink != RMF_NULL_LINK && tLink == sLink + 1) break;
        uint32_t dt = 0;
        const uint32_t Lt = tr.match(t, &dt);
        if (Lt < 4) break;
        const size_t mt = std::min<size_t>(E - t, kMatchLenMax);
        RepBest bt{0, 0};
        for (unsigned r = 0; r < kNumReps; ++r) {
          const uint32_t len = repLength(data, t, cs.repCodes[r], mt);
          if (len > bt.length) bt = {len, r};
        }
        if (bt.length > 3 && int32_t(4 * bt.length) - int32_t(bt.index / 2) >
                                 int32_t(4 * candLen + 1) - int32_t(hb(candCode + 1))) {
          candLen = bt.length;
          candCode = bt.index;
          candPos = t;
        }
        if (dt == candCode) break;
        // Two literals come first, so the margin is 7. With a candidate of length 5 and code 68,
        // the right side is 20 - 6 + 7 = 21; a match of 7 at coded distance 100 scores 28 - 6 = 22
        // and replaces it.
        if (int32_t(4 * Lt) - int32_t(hb(dt + 1)) > int32_t(4 * candLen) - int32_t(hb(candCode + 1)) + 7) {
          candLen = Lt;
          candCode = dt + 4;
          candPos = t;
          continue;
        }
        break;
      }
    }
    for (; pending < candPos; ++pending) {
      // Ends the chunk inside the literal run and gives up the chosen match. This is harmless, as
      // nothing of the match has been coded and the next call searches again from pending.
      if (rc->outIndex >= ctx->chunkHardLimit) return pending;
      encodeLiteralOrShortRep(ctx, data, pending);
    }
    const size_t ps = candPos & ctx->posMask;
    if (candCode < kNumReps)
      LZMA2_encodeRepMatch(ctx, candLen, candCode, ps);
    else
      LZMA2_encodeNormalMatch(ctx, candLen, candCode - kNumReps, ps);
    p = pending = candPos + candLen;
  }
  // Literals remain here when the search ran up to the end of the range without another match.
  for (; pending < p; ++pending) {
    if (rc->outIndex >= ctx->chunkHardLimit) return pending;
    encodeLiteralOrShortRep(ctx, data, pending);
  }
  return p;
}

// ---------------------------------------------------------------------------
// Optimal and hybrid parsers

inline uint32_t hc3Hash(const uint8_t* p) { return ((mem::load_le32(p) << 8) * 506832829u) >> 18; }

// Enters the positions up to pos - 1 into the hybrid hash, then lists the
// matches nearer than the table's (length, dist) found along pos's chain.
void hc3Search(LZMA2_ECtx* ctx, const uint8_t* data, size_t pos, size_t lim, uint32_t length, uint32_t dist) {
  // hc3Table is one allocation: the newest position for each hash, then a ring holding for each
  // position the previous one with the same hash.
  int32_t* heads = ctx->hc3Table;
  int32_t* ring = ctx->hc3Table + kHc3Heads;
  const uint64_t mask = ctx->hc3Mask;
  const int64_t ipos = int64_t(pos);
  const int64_t window = int64_t(ctx->hc3Window);
  // Positions the parser jumped over are entered now, at most a window of them, since older ones
  // would be overwritten in the ring anyway.
  for (int64_t q = std::max(ctx->hc3Next, ipos - window) + 1; q < ipos; ++q) {
    const uint32_t h = hc3Hash(data + q);
    ring[uint64_t(q) & mask] = heads[h];
    heads[h] = int32_t(q);
  }
  ctx->hc3Next = ipos;
  const uint32_t h = hc3Hash(data + pos);
  int64_t c = heads[h];
  heads[h] = int32_t(pos);
  // dist is one less than the table match's real distance, so only strictly nearer sources
  // qualify. A table match 100 back gives dist 99 and a lower bound of pos - 99.
  const int64_t low = ipos - std::min<int64_t>(dist, window);
  LZMA2_Candidate* out = ctx->candidates + 1;
  size_t count = 0;
  // No earlier position, or none near enough: the table's match is the sole candidate.
  if (c < 0 || c < low) {
    ring[pos & mask] = int32_t(c);
    out[0] = {length, dist};
    ctx->candidateCount = 1;
    return;
  }
  const int64_t first = c;
  // Candidates must be at least 3 long to be listed.
  uint32_t best = 2;
  uint32_t tries = ctx->searchCycles;
  for (;;) {
    // A source must lie before pos; otherwise the distance formed below would wrap.
    if (c >= ipos) break;
    // The first byte is not compared. A listed candidate agrees in bytes 1 and 2, and with the
    // same hash of three bytes this forces byte 0 to agree as well.
    const uint32_t n = uint32_t(1 + ZSTD_count(data + pos + 1, data + c + 1, data + pos + lim));
    if (n > best) {
      out[count++] = {n, uint32_t(ipos - 1 - c)};
      best = n;
      if (n >= lim) break;
    }
    if (--tries == 0) break;
    c = ring[uint64_t(c) & mask];
    if (c < low) break;
  }
  // Stored after the walk because pos - window, the oldest position allowed, uses the same ring
  // cell and its link may still be needed.
  ring[pos & mask] = int32_t(first);
  // The list grows in both length and distance. The table's match joins it only if longer than the
  // nearer ones; callers pass a length of at least 3, so the list is never empty.
  if (length > best) out[count++] = {length, dist};
  ctx->candidateCount = count;
}

// Index (1-based) of the first candidate at least `start` long; the cell in
// front of it becomes the sentinel of length start - 1.
inline size_t candidateSentinel(LZMA2_ECtx* ctx, uint32_t start) {
  // When no candidate is long enough the result is candidateCount + 1, and the callers' downward
  // loops do not run. Cell 0 is kept free for the sentinel, as hc3Search fills the list from cell
  // 1.
  size_t i = 1;
  while (i <= ctx->candidateCount && ctx->candidates[i].length < start) ++i;
  ctx->candidates[i - 1].length = start - 1;
  return i;
}

inline void setPoint(LZMA2_ParsePoint& pt, uint32_t price, uint32_t len, uint32_t code, uint32_t prefix) {
  pt.price = price;
  pt.stepLen = len;
  pt.stepCode = code;
  pt.prefix = prefix;
}

// Used for the first position of a parse, where a match of length l ends at point l. Lengths from
// start up are tried, and a point changes only when the new price is strictly lower.
void LZMA2_addMatchPrices(LZMA2_ECtx* ctx, uint32_t length, uint32_t dist, size_t ps, uint32_t start,
                          uint32_t basePrice) {
  if (length < start) return;
  const uint32_t* lenPrices = ctx->codingState.matchLenCoder.prices[ps];
  for (uint32_t l = start; l <= length; ++l) {
    const uint32_t price = basePrice + lenPrices[l - kMatchLenMin] + distancePrice(ctx, dist, l);
    LZMA2_ParsePoint& pt = ctx->parsePoints[l];
    if (price < pt.price) setPoint(pt, price, l, dist + kNumReps, 0);
  }
}

uint32_t LZMA2_hc3FindMatches(LZMA2_ECtx* ctx, const uint8_t* data, size_t E, uint32_t length, uint32_t dist,
                              size_t pos, uint32_t start, uint32_t basePrice) {
  if (length < start) return 0;
  const size_t lim = std::min<size_t>(ctx->niceLength, E - pos);
  // The hash loads four bytes although it uses three, so four must remain. Shorter matches go in
  // as a single candidate without a search.
  if (length > 2 && E - pos > 3) {
    hc3Search(ctx, data, pos, lim, length, dist);
  } else {
    ctx->candidates[1] = {length, dist};
    ctx->candidateCount = 1;
  }
  // Read before the sentinel is placed, which can overwrite the last candidate's length when all
  // are shorter than start.
  const uint32_t longest = ctx->candidates[ctx->candidateCount].length;
  const size_t firstIndex = candidateSentinel(ctx, start);
  const size_t ps = pos & ctx->posMask;
  const uint32_t* lenPrices = ctx->codingState.matchLenCoder.prices[ps];
  for (size_t i = ctx->candidateCount; i >= firstIndex; --i) {
    const uint32_t top = ctx->candidates[i].length;
    const uint32_t dc = ctx->candidates[i].dist;
    const uint32_t below = ctx->candidates[i - 1].length;
    // Each length is priced with the nearest candidate that reaches it. Given lengths 3 at
    // distance 10 and 7 at distance 500, lengths 7 to 4 use 500, and 3 and 2 use 10.
    for (uint32_t l = top; l > below; --l) {
      const uint32_t price = basePrice + lenPrices[l - kMatchLenMin] + distancePrice(ctx, dc, l);
      LZMA2_ParsePoint& pt = ctx->parsePoints[l];
      // Gives up this candidate's shorter lengths at the first one that brings no gain.
      if (price >= pt.price) break;
      setPoint(pt, price, l, dc + kNumReps, 0);
    }
  }
  return longest;
}

// A point found in the forward pass describes the step that ends there. This walks back from end
// and rewrites the chosen ones to describe the step that starts there, so the caller can code them
// in order. end must be at least 1.
void LZMA2_reverseOptimalChain(LZMA2_ParsePoint* points, size_t end) {
  size_t cur = end;
  uint32_t len = points[cur].stepLen;
  uint32_t code = points[cur].stepCode;
  uint32_t prefix = points[cur].prefix;
  do {
    const size_t from = cur - len;
    size_t earliest;
    // prefix tells what one point stands for: 0 a single step, 1 a literal before it, more a step
    // of prefix - 1 bytes, a literal and then a rep0 match.
    if (prefix == 0) {
      earliest = from;
    } else if (prefix == 1) {
      earliest = from - 1;
    } else {
      earliest = from - prefix;
    }
    // Read before the writes below, because the point at earliest ends the previous step and is
    // about to become the start of this one.
    const uint32_t nextLen = points[earliest].stepLen;
    const uint32_t nextCode = points[earliest].stepCode;
    const uint32_t nextPrefix = points[earliest].prefix;
    if (prefix == 0) {
      points[from].stepLen = len;
      points[from].stepCode = code;
    } else if (prefix == 1) {
      points[from].stepLen = len;
      points[from].stepCode = code;
      points[from - 1].stepLen = 1;
      points[from - 1].stepCode = kNullCode;
    } else {
      // With end 12, length 4 and prefix 6, from is 8 and earliest 2: the step with the stored
      // code covers 2-6, a literal covers 7 and rep0 covers 8-11.
      points[from].stepLen = len;
      points[from].stepCode = 0;
      points[from - 1].stepLen = 1;
      points[from - 1].stepCode = kNullCode;
      points[earliest].stepLen = prefix - 1;
      points[earliest].stepCode = code;
    }
    cur = earliest;
    len = nextLen;
    code = nextCode;
    prefix = nextPrefix;
  } while (cur > 0);
}

// One parse from pos with the table's match (length, dist) there. Returns the
// position reached; *chained is set when the parse stopped at a match of at
// least niceLength, which the next parse starts with (*nextLength, *nextDist).
template <class Layout, bool kHybrid>
size_t optimalParse(LZMA2_ECtx* ctx, const TableReader<Layout>& tr, const uint8_t* data, size_t E, size_t startPos,
                    uint32_t length, uint32_t dist, bool* chained, uint32_t* nextLength, uint32_t* nextDist) {
  LZMA2_CodingState& cs = ctx->codingState;
  // P[i] holds the cheapest way found so far to code the first i bytes from startPos. Its state
  // and recent distances are worked out when the parse reaches the point, since by then its price
  // can no longer change.
  LZMA2_ParsePoint* P = ctx->parsePoints;
  const uint32_t nice = ctx->niceLength;
  const size_t posMask = ctx->posMask;
  *chained = false;

  // Root.
  for (size_t i = 1; i <= ctx->lastParseEnd; ++i) P[i].price = kInfinityPrice;
  {
    const size_t s = cs.state;
    const size_t ps = startPos & posMask;
    const size_t m = std::min<size_t>(E - startPos, kMatchLenMax);
    uint32_t repLens[kNumReps];
    RepBest best{0, 0};
    for (unsigned r = 0; r < kNumReps; ++r) {
      repLens[r] = repLength(data, startPos, cs.repCodes[r], m);
      if (repLens[r] > best.length) best = {repLens[r], r};
    }
    // A match this long is coded at once without weighing alternatives. Matches handed over by a
    // chained parse also arrive here or at the next test.
    if (best.length >= nice) {
      LZMA2_encodeRepMatch(ctx, best.length, best.index, ps);
      // No point has been priced, so the next parse has nothing to clear.
      ctx->lastParseEnd = 0;
      return startPos + best.length;
    }
    if (length >= nice) {
      LZMA2_encodeNormalMatch(ctx, length, dist, ps);
      ctx->lastParseEnd = 0;
      return startPos + length;
    }
    P[0].stateAfter = s;
    P[0].price = 0;
    memcpy(P[0].repsAfter, cs.repCodes, sizeof cs.repCodes);
    const uint8_t b = data[startPos];
    const uint8_t mb = data[startPos - cs.repCodes[0] - 1];
    // Point 1 always gets the literal, so every later point can be reached.
    setPoint(P[1], GET_PRICE_0(cs.matchFlag[s][ps]) + literalPrice(ctx, data, startPos, s, cs.repCodes[0]), 1,
             kNullCode, 0);
    const uint32_t repPrice = GET_PRICE_1(cs.matchFlag[s][ps]) + GET_PRICE_1(cs.repeatFlag[s]);
    if (b == mb) {
      const uint32_t price = repPrice + shortRepPrice(cs, s, ps);
      if (price < P[1].price) setPoint(P[1], price, 1, 0, 0);
    }
    const uint32_t* repLenPrices = cs.repeatLenCoder.prices[ps];
    for (unsigned r = 0; r < kNumReps; ++r) {
      const uint32_t Rr = repLens[r];
      if (Rr < 2) continue;
      const uint32_t base = repPrice + repIndexPrice(cs, r, s, ps);
      for (uint32_t l = Rr; l >= 2; --l) {
        const uint32_t price = base + repLenPrices[l - kMatchLenMin];
        if (price < P[l].price) setPoint(P[l], price, l, r, 0);
      }
    }
    // Normal matches are tried only for lengths that rep0 does not cover, as rep0 needs no
    // distance. With a rep0 of 5 they start at 6.
    const uint32_t start = repLens[0] < 2 ? 2 : repLens[0] + 1;
    const uint32_t basePrice = GET_PRICE_1(cs.matchFlag[s][ps]) + GET_PRICE_0(cs.repeatFlag[s]);
    size_t lenEnd;
    if (!kHybrid) {
      LZMA2_addMatchPrices(ctx, length, dist, ps, start, basePrice);
      lenEnd = std::max(length, best.length);
    } else {
      lenEnd = std::max(LZMA2_hc3FindMatches(ctx, data, E, length, dist, startPos, start, basePrice), best.length);
    }

    size_t cur = 1;
    size_t end;
    for (;;) {
      // Skip ahead over points that are no dearer than the current one.
      {
        // If a point up to 16 further on costs no more than the current one, the parse moves
        // there. With prices 100, 120 and 95 at points 3, 4 and 5, it goes from 3 to 5 and never
        // expands 3 or 4.
        uint32_t running = P[cur].price;
        const size_t c0 = cur;
        const size_t last = std::min(lenEnd, c0 + kOptimizerSkipWindow);
        for (size_t j = c0 + 1; j <= last; ++j) {
          if (P[j].price <= running) {
            cur = j;
            running = P[j].price;
          }
        }
        if (cur == lenEnd) {
          end = lenEnd;
          break;
        }
      }
      const size_t pos = startPos + cur;
      uint32_t d = 0;
      const uint32_t L = tr.match(pos, &d);
      // Ends the parse here so that the long match becomes the next parse's first step.
      if (L >= nice) {
        end = cur;
        *chained = true;
        *nextLength = L;
        *nextDist = d;
        break;
      }
      // State and reps at cur.
      LZMA2_ParsePoint& pt = P[cur];
      {
        size_t prev = cur - pt.stepLen;
        const uint32_t code = pt.stepCode;
        if (pt.stepLen == 1) {
          pt.stateAfter = code == 0 ? kShortRepNextStates[P[prev].stateAfter] : kLiteralNextStates[P[prev].stateAfter];
          memcpy(pt.repsAfter, P[prev].repsAfter, sizeof pt.repsAfter);
        } else {
          if (pt.prefix == 0) {
            // For a repeat the next state is one above that for a match: 8 instead of 7, or 11
            // instead of 10.
            pt.stateAfter = kMatchNextStates[P[prev].stateAfter] + (code < kNumReps ? 1 : 0);
          } else {
            // Goes back past the combined steps to the point where they began. Their last part
            // follows a literal, so the state is 7 after a new distance and 8 after a repeat.
            prev -= pt.prefix;
            pt.stateAfter = (pt.prefix == 1 && code >= kNumReps) ? 7 : 8;
          }
          // For a combined step, code belongs to the part that may change the distances; a literal
          // and a rep0 leave their order alone, so this one update is enough.
          const uint32_t* pr = P[prev].repsAfter;
          if (code < kNumReps) {
            const uint32_t moved = pr[code];
            uint32_t reps[kNumReps];
            reps[0] = moved;
            unsigned k = 1;
            for (unsigned i = 0; i < kNumReps; ++i)
              if (i != code) reps[k++] = pr[i];
            memcpy(pt.repsAfter, reps, sizeof reps);
          } else {
            const uint32_t r0 = pr[0], r1 = pr[1], r2 = pr[2];
            pt.repsAfter[0] = code - kNumReps;
            pt.repsAfter[1] = r0;
            pt.repsAfter[2] = r1;
            pt.repsAfter[3] = r2;
          }
        }
      }
      const size_t s = pt.stateAfter;
      const size_t ps = pos & posMask;
      const uint32_t Pc = pt.price;
      const uint32_t* reps = pt.repsAfter;
      const uint8_t b = data[pos];
      const uint8_t mb = data[pos - reps[0] - 1];
      LZMA2_ParsePoint& next = P[cur + 1];
      const uint32_t match0 = GET_PRICE_0(cs.matchFlag[s][ps]);
      const uint32_t match1 = GET_PRICE_1(cs.matchFlag[s][ps]);
      bool literalPriced = false;
      bool literalWon = false;
      uint32_t litPrice = 0;
      // Pricing a literal is costly, so it is skipped when the next point is already cheaper than
      // the literal's flag plus a small allowance.
      if (next.price >= Pc + match0 + 4) {
        litPrice = Pc + match0 + literalPrice(ctx, data, pos, s, reps[0]);
        literalPriced = true;
        if (litPrice < next.price) {
          setPoint(next, litPrice, 1, kNullCode, 0);
          literalWon = true;
        }
      }
      if (b == mb) {
        const uint32_t price = Pc + match1 + GET_PRICE_1(cs.repeatFlag[s]) + shortRepPrice(cs, s, ps);
        // On equal prices the one-byte repeat wins over the literal, unlike the strict comparisons
        // elsewhere.
        if (price <= next.price) setPoint(next, price, 1, 0, 0);
      }
      // Keeps steps inside the block and inside the array of points, whose last usable index is
      // 577. The combined steps below test their full length against it too.
      const size_t avail = std::min(E - pos, kOptimizerEndSize - cur);
      if (avail >= 2) {
        const uint32_t* repLenPricesCur = cs.repeatLenCoder.prices[ps];
        // Tried only where the literal alone lost the next point. Had it won, the same path would
        // be found when that point is expanded.
        if (kHybrid && b != mb && literalPriced && !literalWon) {
          // Literal, then rep0.
          const uint8_t* p1 = data + pos + 1;
          const size_t n = ZSTD_count(p1, p1 - (reps[0] + 1), p1 + std::min<size_t>(avail - 1, nice));
          if (n >= 2) {
            const size_t s2 = kLiteralNextStates[s];
            const size_t ps2 = (pos + 1) & posMask;
            const uint32_t price = litPrice + GET_PRICE_1(cs.matchFlag[s2][ps2]) + GET_PRICE_1(cs.repeatFlag[s2]) +
                                   GET_PRICE_0(cs.repeat0Flag[s2]) + GET_PRICE_1(cs.repeat0LengthFlag[s2][ps2]) +
                                   cs.repeatLenCoder.prices[ps2][n - kMatchLenMin];
            LZMA2_ParsePoint& dst = P[cur + 1 + n];
            if (price < dst.price) setPoint(dst, price, uint32_t(n), 0, 1);
            lenEnd = std::max(lenEnd, cur + 1 + n);
          }
        }
        if (L > 0) {
          const size_t limit = std::min<size_t>(avail, nice);
          const uint32_t repPriceCur = Pc + match1 + GET_PRICE_1(cs.repeatFlag[s]);
          uint32_t startLen = 2;
          for (unsigned r = 0; r < kNumReps; ++r) {
            const uint8_t* src = data + pos - reps[r] - 1;
            if (mem::load16(data + pos) != mem::load16(src)) continue;
            const uint32_t Rr = uint32_t(2 + ZSTD_count(data + pos + 2, src + 2, data + pos + limit));
            lenEnd = std::max(lenEnd, cur + Rr);
            const uint32_t base = repPriceCur + repIndexPrice(cs, r, s, ps);
            for (uint32_t l = 2; l <= Rr; ++l) {
              const uint32_t price = base + repLenPricesCur[l - kMatchLenMin];
              LZMA2_ParsePoint& dst = P[cur + l];
              if (price < dst.price) setPoint(dst, price, l, r, 0);
            }
            // One literal and at least two more bytes must fit after the repeat. The combination
            // pays off where a single byte breaks an otherwise continuing match.
            if (kHybrid && Rr + 3 <= avail && mem::load16(data + pos + Rr + 1) == mem::load16(src + Rr + 1)) {
              // Rep, literal, rep0.
              const size_t n =
                  2 + ZSTD_count(data + pos + Rr + 3, src + Rr + 3, data + pos + std::min<size_t>(avail, nice + 1 + Rr));
              const size_t lp = pos + Rr;
              const size_t s2 = kRepNextStates[s];
              const size_t ps2 = (lp + 1) & posMask;
              // After a repeat and a literal the state is 5 whichever state came before, so the
              // trailing rep0 is priced there. The match case further down uses 4 for the same
              // reason.
              const uint32_t price = base + repLenPricesCur[Rr - kMatchLenMin] +
                                     LZMA2_matchedLiteralPrice(literalProbs(ctx, data, lp), data[lp], src[Rr]) +
                                     GET_PRICE_0(cs.matchFlag[s2][lp & posMask]) + GET_PRICE_1(cs.matchFlag[5][ps2]) +
                                     GET_PRICE_1(cs.repeatFlag[5]) + GET_PRICE_0(cs.repeat0Flag[5]) +
                                     GET_PRICE_1(cs.repeat0LengthFlag[5][ps2]) +
                                     cs.repeatLenCoder.prices[ps2][n - kMatchLenMin];
              LZMA2_ParsePoint& dst = P[cur + Rr + 1 + n];
              // The stored code is that of the first repeat; the final rep0 is implied by a prefix
              // above 1.
              if (price < dst.price) setPoint(dst, price, uint32_t(n), r, Rr + 1);
              lenEnd = std::max(lenEnd, cur + Rr + 1 + n);
            }
            if (r == 0) startLen = Rr + 1;
          }
          if (startLen <= L && startLen <= limit) {
            const uint32_t base = Pc + match1 + GET_PRICE_0(cs.repeatFlag[s]);
            const uint32_t Lc = uint32_t(std::min<size_t>(L, limit));
            const uint32_t* lenPrices = cs.matchLenCoder.prices[ps];
            if (!kHybrid) {
              lenEnd = std::max(lenEnd, cur + Lc);
              for (uint32_t l = Lc; l >= startLen; --l) {
                const uint32_t price = base + lenPrices[l - kMatchLenMin] + distancePrice(ctx, d, l);
                LZMA2_ParsePoint& dst = P[cur + l];
                // Lengths run downwards and stop at the first that is no cheaper, which saves most
                // of the pricing at the cost of an exhaustive search.
                if (price >= dst.price) break;
                setPoint(dst, price, l, d + kNumReps, 0);
              }
            } else {
              lenEnd = std::max(lenEnd, cur + Lc);
              if (Lc < 3 || limit < 4) {
                ctx->candidates[1] = {Lc, d};
                ctx->candidateCount = 1;
              } else {
                hc3Search(ctx, data, pos, limit, Lc, d);
              }
              // Read before candidateSentinel can change the length of the last candidate.
              lenEnd = std::max<size_t>(lenEnd, cur + ctx->candidates[ctx->candidateCount].length);
              const size_t firstIndex = candidateSentinel(ctx, startLen);
              for (size_t i = ctx->candidateCount; i >= firstIndex; --i) {
                const uint32_t top = ctx->candidates[i].length;
                const uint32_t dc = ctx->candidates[i].dist;
                const uint32_t below = ctx->candidates[i - 1].length;
                for (uint32_t l = top; l > below; --l) {
                  const uint32_t price = base + lenPrices[l - kMatchLenMin] + distancePrice(ctx, dc, l);
                  LZMA2_ParsePoint& dst = P[cur + l];
                  const bool won = price < dst.price;
                  if (won) setPoint(dst, price, l, dc + kNumReps, 0);
                  // At a candidate's full length the combination is tried even if the match alone
                  // lost, because the bytes after the break may still make it worthwhile.
                  if (l == top) {
                    // Match, literal, rep0.
                    const uint8_t* src = data + pos - dc - 1;
                    if (top + 3 <= avail && mem::load16(data + pos + top + 1) == mem::load16(src + top + 1)) {
                      const size_t n = 2 + ZSTD_count(data + pos + top + 3, src + top + 3,
                                                       data + pos + std::min<size_t>(avail, nice + top + 1));
                      const size_t lp = pos + top;
                      const size_t s2 = kMatchNextStates[s];
                      const size_t ps2 = (lp + 1) & posMask;
                      const uint32_t cprice =
                          price + LZMA2_matchedLiteralPrice(literalProbs(ctx, data, lp), data[lp], src[top]) +
                          GET_PRICE_0(cs.matchFlag[s2][lp & posMask]) + GET_PRICE_1(cs.matchFlag[4][ps2]) +
                          GET_PRICE_1(cs.repeatFlag[4]) + GET_PRICE_0(cs.repeat0Flag[4]) +
                          GET_PRICE_1(cs.repeat0LengthFlag[4][ps2]) + cs.repeatLenCoder.prices[ps2][n - kMatchLenMin];
                      LZMA2_ParsePoint& cdst = P[cur + top + 1 + n];
                      if (cprice < cdst.price) setPoint(cdst, cprice, uint32_t(n), dc + kNumReps, top + 1);
                      lenEnd = std::max(lenEnd, cur + top + 1 + n);
                    }
                  } else if (!won) {
                    break;
                  }
                }
              }
            }
          }
        }
      }
      // Next point.
      if (lenEnd <= cur + 1) {
        end = cur + 1;
        break;
      }
      if (lenEnd <= kOptimizerBufferNearlyFull) {
        ++cur;
        continue;
      }
      // The points are nearly used up, so an end is picked among those priced. A later point may
      // cost more, by half the average price per byte for each byte gained.
      size_t bestEnd = cur + 1;
      uint32_t threshold = P[cur + 1].price;
      // With a price of 5400 at point 540 the step is 5; if nothing in between wins, point 550 is
      // accepted at up to 5445.
      const uint32_t step = (threshold / uint32_t(cur + 1)) >> 1;
      for (size_t j = cur + 2; j <= lenEnd; ++j) {
        if (P[j].price <= threshold) {
          bestEnd = j;
          threshold = P[j].price;
        }
        threshold += step;
      }
      end = bestEnd;
      break;
    }

    LZMA2_reverseOptimalChain(P, end);
    // Only now are symbols coded. This moves the real state and distances along the path the
    // points predicted.
    for (size_t i = 0; i < end;) {
      const uint32_t l = P[i].stepLen;
      const uint32_t c = P[i].stepCode;
      const size_t p = startPos + i;
      if (l == 1 && c == kNullCode)
        encodeLiteral(ctx, data, p);
      else if (l == 1)
        LZMA2_encodeShortRep(ctx, p & posMask);
      else if (c < kNumReps)
        LZMA2_encodeRepMatch(ctx, l, c, p & posMask);
      else
        LZMA2_encodeNormalMatch(ctx, l, c - kNumReps, p & posMask);
      i += l;
    }
    // The furthest point that may hold a price; the next parse resets prices up to here.
    ctx->lastParseEnd = lenEnd;
    return startPos + end;
  }
}

template <class Layout, bool kHybrid>
size_t encodeOptimal(LZMA2_ECtx* ctx, const TableReader<Layout>& tr, const uint8_t* data, size_t E, size_t from,
                     size_t to) {
  RC_state* rc = &ctx->rangeEnc;
  // Probabilities may have changed, or been restored, since the last call, so the prices start
  // afresh.
  fillAllPrices(ctx);
  size_t pos = from;
  while (pos < to && rc->outIndex < ctx->chunkTarget) {
    uint32_t d = 0;
    uint32_t L = tr.match(pos, &d);
    if (L == 0) {
      // Where the table has no match, no parse is started and the byte is coded directly.
      encodeLiteralOrShortRep(ctx, data, pos);
      ++pos;
      continue;
    }
    for (;;) {
      bool chained = false;
      uint32_t nextL = 0, nextD = 0;
      pos = optimalParse<Layout, kHybrid>(ctx, tr, data, E, pos, L, d, &chained, &nextL, &nextD);
      // At the end of the range or the output target the pending long match is dropped; it is
      // found again when coding resumes at pos. Refreshing the prices waits until a chain of
      // parses is over.
      if (chained && pos < to && rc->outIndex < ctx->chunkTarget) {
        L = nextL;
        d = nextD;
        continue;
      }
      refreshPricesIfDue(ctx);
      break;
    }
  }
  return pos;
}

template <class Layout>
size_t encodeRange(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, const uint8_t* data, size_t E, size_t from, size_t to) {
  const TableReader<Layout> tr{data, tbl->links, E, Layout::kLengthCap, tbl->params.radixDepth};
  switch (ctx->parserMode) {
    case 0: return encodeFast<Layout>(ctx, tr, data, E, from, to);
    case 1: return encodeOptimal<Layout, false>(ctx, tr, data, E, from, to);
    default: return encodeOptimal<Layout, true>(ctx, tr, data, E, from, to);
  }
}

// ---------------------------------------------------------------------------
// Block encoder

template <class Layout>
bool compressibleByTable(const void* links, size_t next, size_t tend, unsigned mode) {
  // Walks the table as a greedy parser would, counting an estimated cost in bytes. It answers yes
  // as soon as the bytes covered exceed the count by the margin: in mode 1 a span of 63488 bytes
  // needs a saving of 1410.
  const size_t n = tend - next;
  size_t p = next;
  size_t count = 0;
  size_t prevDist = 0;
  const size_t margin = n / margin_divisor[mode];
  while (p < tend) {
    const uint32_t k = Layout::link(links, p);
    if (k == RMF_NULL_LINK) {
      ++count;
      ++p;
      prevDist = 0;
    } else {
      // At least 1, so that a stored length of 0 still moves the walk forward.
      const uint32_t L = std::max<uint32_t>(Layout::length(links, p), 1);
      const size_t d = p - k;
      if (L <= 4)
        count += d < max_dist_table[mode][L] ? 1 : L;
      else
        count += d != prevDist ? 1 : 0;
      p += L;
      prevDist = d;
    }
    if (p >= next + margin + count) return true;
  }
  return false;
}

// Integer square root, rounded down, found one binary digit at a time: 63488 gives 251.
uint32_t isqrt32(uint32_t v) {
  uint32_t r = 0;
  for (uint32_t bit = 1u << 30; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

// Predicts whether the next span is worth coding. It must fail both tests, offering too few useful
// matches and having a nearly flat byte histogram. Spans under 16384 bytes are never declared
// incompressible.
bool incompressibleAhead(RMF_MatchTable* tbl, const uint8_t* data, size_t next, size_t end, unsigned mode) {
  if (end - next <= kMinTestSpan - 1) return false;
  const size_t tend = std::min(end, next + kChunkTarget);
  const bool compressible = tbl->structured ? compressibleByTable<RMF_StructuredLayout>(tbl->links, next, tend, mode)
                                            : compressibleByTable<RMF_BitpackLayout>(tbl->links, next, tend, mode);
  if (compressible) return false;
  uint32_t counts[256] = {};
  // Counting in fours makes the average over 256 values n / 64, which keeps two more bits of
  // precision than whole counts.
  for (size_t i = next; i < tend; ++i) counts[data[i]] += 4;
  const uint32_t n = uint32_t(tend - next);
  const uint32_t a = n >> 6;
  uint32_t S = 0;
  // For counts below the average the subtraction wraps, but its square is the same modulo 2^32.
  for (uint32_t c : counts) S += (c - a) * (c - a);
  // The full span uses a fixed 252, its square root rounded up; other sizes are computed. Dividing
  // by it makes the deviation comparable between span sizes, and a perfectly even histogram gives
  // 0.
  const uint32_t r = n == kChunkTarget ? 252 : isqrt32(n);
  return isqrt32(S) / r <= dev_table[mode];
}

size_t encodeBlockRangeDispatch(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, const uint8_t* data, size_t end, size_t from,
                                size_t to) {
  // Returns from unchanged when there is nothing to do. LZMA2_encode relies on this when the first
  // stage has already used the whole range.
  if (from >= to || ctx->rangeEnc.outIndex >= ctx->chunkTarget) return from;
  return tbl->structured ? encodeRange<RMF_StructuredLayout>(ctx, tbl, data, end, from, to)
                         : encodeRange<RMF_BitpackLayout>(ctx, tbl, data, end, from, to);
}

void initLengthCoder(LZMA2_LengthCoder* c) {
  c->lenSelect1 = c->lenSelect2 = LZMA2_prob(kProbInitValue);
  for (auto& row : c->lenTreeShort)
    for (auto& v : row) v = LZMA2_prob(kProbInitValue);
  for (auto& row : c->lenTreeMid)
    for (auto& v : row) v = LZMA2_prob(kProbInitValue);
  for (auto& v : c->lenTreeLong) v = LZMA2_prob(kProbInitValue);
}

template <class T, size_t N>
void fillProbs(T (&a)[N]) {
  for (auto& v : a) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, LZMA2_prob>)
      v = LZMA2_prob(kProbInitValue);
    else
      fillProbs(v);
  }
}

}  // namespace

// Writes a stored chunk (split at 65,536 bytes) of data[pos, next) at out;
// returns the bytes written.
size_t LZMA2_writeStoredChunks(uint8_t* out, const uint8_t* data, size_t pos, size_t next, int* prop) {
  size_t written = 0;
  // Position 0 has no history, so the first stored chunk there resets the dictionary; the pieces
  // after it must not.
  bool resetDict = pos == 0;
  while (pos < next) {
    const size_t n = std::min(next - pos, kStoredChunkMax);
    // The property byte goes out once, before whichever chunk comes first. Setting it to -1 tells
    // the caller's later chunks that it has been written.
    if (*prop >= 0) {
      out[written++] = uint8_t(*prop);
      *prop = -1;
    }
    out[written] = resetDict ? 0x01 : 0x02;
    mem::store_be16(out + written + 1, uint16_t(n - 1));
    memcpy(out + written + 3, data + pos, n);
    written += 3 + n;
    pos += n;
    resetDict = false;
  }
  return written;
}

// Brings the model to the state a decoder has after a model reset. lp, pb and niceLength must be
// set beforehand, because the masks and the number of length prices are derived from them.
void LZMA2_resetCodingState(LZMA2_ECtx* ctx) {
  LZMA2_CodingState& cs = ctx->codingState;
  RC_reset(&ctx->rangeEnc);
  for (auto& r : cs.repCodes) r = 0;
  cs.state = 0;
  initLengthCoder(&cs.repeatLenCoder);
  initLengthCoder(&cs.matchLenCoder);
  fillProbs(cs.repeat0LengthFlag);
  fillProbs(cs.matchFlag);
  fillProbs(cs.repeatFlag);
  fillProbs(cs.repeat0Flag);
  fillProbs(cs.repeat1Flag);
  fillProbs(cs.repeat2Flag);
  fillProbs(cs.distSlotTree);
  fillProbs(cs.distLowTree);
  fillProbs(cs.distExtraTrees);
  fillProbs(cs.literalTrees);
  // Lengths 2 up to niceLength are priced: 47 entries for a niceLength of 48.
  cs.repeatLenCoder.priceCount = cs.matchLenCoder.priceCount = ctx->niceLength - 1;
  ctx->literalPosMask = (uint64_t(1) << ctx->lp) - 1;
  ctx->posMask = (uint64_t(1) << ctx->pb) - 1;
  ctx->matchesSinceRefresh = 0;
  ctx->repsSinceRefresh = 0;
}

void LZMA2_updateLengthPrices(uint64_t posMask, LZMA2_LengthCoder* coder) {
  const uint32_t choice0 = GET_PRICE_0(coder->lenSelect1);
  const uint32_t choice1 = GET_PRICE_1(coder->lenSelect1);
  const uint32_t mid = choice1 + GET_PRICE_0(coder->lenSelect2);
  const uint32_t high = choice1 + GET_PRICE_1(coder->lenSelect2);
  for (size_t ps = 0; ps <= posMask; ++ps) {
    uint32_t* prices = coder->prices[ps];
    for (unsigned i = 0; i < kLenNumLowSymbols; ++i) {
      prices[i] = choice0 + treePrice(coder->lenTreeShort[ps], 3, i);
      prices[kLenNumLowSymbols + i] = mid + treePrice(coder->lenTreeMid[ps], 3, i);
    }
  }
  const size_t count = coder->priceCount;
  // Lengths of 18 and more share one tree, so they are priced for position state 0 and copied to
  // the others, and only as far as priceCount.
  if (count > 2 * kLenNumLowSymbols) {
    uint32_t* prices = coder->prices[0];
    for (size_t i = 2 * kLenNumLowSymbols; i < count; i += 2) {
      const unsigned leaf = unsigned(i - 2 * kLenNumLowSymbols);
      // Two neighbouring leaves share seven of their eight tree levels, so that part is computed
      // once and only the last bit differs.
      const uint32_t parent = high + treePrice(coder->lenTreeLong, 7, leaf >> 1);
      const LZMA2_prob cell = coder->lenTreeLong[(leaf + kLenNumHighSymbols) >> 1];
      prices[i] = parent + GET_PRICE_0(cell);
      prices[i + 1] = parent + GET_PRICE_1(cell);
    }
    for (size_t ps = 1; ps <= posMask; ++ps)
      memcpy(coder->prices[ps] + 2 * kLenNumLowSymbols, prices + 2 * kLenNumLowSymbols,
             (count - 2 * kLenNumLowSymbols) * sizeof(uint32_t));
  }
}

void LZMA2_fillAlignPrices(LZMA2_ECtx* ctx) {
  for (unsigned i = 0; i < kAlignTableSize; ++i)
    ctx->alignPrices[i] = reverseTreePrice(ctx->codingState.distLowTree, 0, kAlignBits, i);
}

void LZMA2_fillDistancePrices(LZMA2_ECtx* ctx) {
  const LZMA2_CodingState& cs = ctx->codingState;
  ctx->matchesSinceRefresh = 0;
  uint32_t extra[kNumFullDistances];
  for (unsigned d = 4; d < kNumFullDistances; ++d) {
    const unsigned slot = distance_table[d];
    const unsigned footerBits = (slot >> 1) - 1;
    const unsigned base = (2u | (slot & 1)) << footerBits;
    extra[d] = reverseTreePrice(cs.distExtraTrees, size_t(base) - slot - 1, footerBits, d - base);
  }
  // Slots beyond what the block's distances can reach are left out.
  const size_t slots = std::min<size_t>(2 * ((ctx->slotPriceCount + 1) / 2), kDistTableSizeMax);
  for (unsigned ls = 0; ls < kNumLenToPosStates; ++ls) {
    uint32_t* sp = ctx->slotPrices[ls];
    for (size_t slot = 0; slot < slots; ++slot) sp[slot] = treePrice(cs.distSlotTree[ls], kNumPosSlotBits, unsigned(slot));
    // From slot 14 on, the bits between the slot and the align bits are sent without a model at
    // one full bit each. Slot 20 has 9 low bits, 5 of them direct.
    for (size_t slot = kEndPosModelIndex; slot < slots; ++slot)
      sp[slot] += uint32_t(((slot >> 1) - 1 - kAlignBits) << kNumBitPriceShiftBits);
    uint32_t* dp = ctx->distPrices[ls];
    for (unsigned d = 0; d < 4; ++d) dp[d] = sp[d];
    for (unsigned d = 4; d < kNumFullDistances; ++d) dp[d] = sp[distance_table[d]] + extra[d];
  }
}

// Codes a range with whatever state, parameters and output limits ctx already holds; it resets
// nothing and writes no chunk header.
size_t LZMA2_encodeBlockRange(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, const uint8_t* data, size_t end, size_t from,
                              size_t to) {
  return encodeBlockRangeDispatch(ctx, tbl, data, end, from, to);
}

// The memory is not cleared, so the fields read before LZMA2_encode sets them get values here.
// Returns null when allocation fails; the hybrid hash is allocated later.
LZMA2_ECtx* LZMA2_createECtx(void) {
  LZMA2_ECtx* ctx = static_cast<LZMA2_ECtx*>(malloc(sizeof(LZMA2_ECtx)));
  if (!ctx) return nullptr;
  ctx->lc = 3;
  ctx->lp = 0;
  ctx->pb = 2;
  ctx->niceLength = 48;
  // The prices of the points are not initialised, so the first parse must reset them all.
  ctx->lastParseEnd = kOptimizerEndSize;
  ctx->literalPosMask = 0;
  ctx->posMask = 3;
  ctx->searchCycles = 1;
  ctx->parserMode = 2;
  ctx->rangeEnc = RC_state{};
  ctx->chunkTarget = 0;
  ctx->chunkHardLimit = 0;
  ctx->matchesSinceRefresh = 0;
  ctx->repsSinceRefresh = 0;
  ctx->slotPriceCount = kDistTableSizeMax;
  // Prices of slots beyond a block's distances are never read; clearing
  // them keeps the context's contents defined.
  memset(ctx->alignPrices, 0, sizeof ctx->alignPrices);
  memset(ctx->slotPrices, 0, sizeof ctx->slotPrices);
  memset(ctx->distPrices, 0, sizeof ctx->distPrices);
  ctx->candidateCount = 0;
  ctx->hc3Table = nullptr;
  ctx->hc3Mask = 0;
  ctx->hc3Window = 0;
  ctx->hc3Next = 0;
  ctx->hc3Allocated = 0;
  return ctx;
}

void LZMA2_freeECtx(LZMA2_ECtx* ctx) {
  if (!ctx) return;
  free(ctx->hc3Table);
  free(ctx);
}

namespace {

// Makes the hybrid hash hold 2^chainBits links with empty heads.
int hashPrepare(LZMA2_ECtx* ctx, unsigned chainBits) {
  const int64_t window = int64_t(1) << chainBits;
  // The table only grows. A smaller window uses part of a larger allocation, which works because
  // the mask follows the window and not the allocated size.
  if (ctx->hc3Allocated < window) {
    free(ctx->hc3Table);
    ctx->hc3Table = static_cast<int32_t*>(malloc(sizeof(int32_t) * size_t(window) + sizeof(int32_t) * kHc3Heads));
    if (!ctx->hc3Table) {
      // The pointer is null at this point, so the context can still be freed or tried again.
      ctx->hc3Allocated = 0;
      return 1;
    }
    ctx->hc3Allocated = window;
  }
  ctx->hc3Window = uint64_t(window);
  ctx->hc3Mask = uint64_t(window) - 1;
  // All bits set reads as -1, an empty head. The links need no clearing, because a ring cell is
  // read only for a position that has been entered.
  memset(ctx->hc3Table, 0xFF, sizeof(int32_t) * kHc3Heads);
  return 0;
}

}  // namespace

int LZMA2_hashAlloc(LZMA2_ECtx* ctx, const LZMA2_EncParams* params) {
  // The mode tested is the one in the context, which is 2 after creation and afterwards whatever
  // LZMA2_encode last stored. Returns 1 when allocation fails.
  if (ctx->parserMode != 2 || ctx->hc3Allocated >= (int64_t(1) << params->chainBits)) return 0;
  return hashPrepare(ctx, params->chainBits);
}

// Finds the smallest property whose size, 2 or 3 times a power of two, holds the dictionary. For 5
// MiB, 4 MiB is too small and 6 MiB fits, which gives 21.
uint8_t LZMA2_getDictSizeProp(uint64_t dictionarySize) {
  for (unsigned i = 11; i <= 31; ++i) {
    if ((uint64_t(2) << i) >= dictionarySize) return uint8_t(2 * (i - 11));
    if ((uint64_t(3) << i) >= dictionarySize) return uint8_t(2 * (i - 11) + 1);
  }
  return 0;
}

// Allows a 3-byte chunk header for each started 29760 bytes plus 6 in all: 100000 bytes give
// 100018.
uint64_t LZMA2_compressBound(uint64_t srcSize) { return srcSize + 3 * ((srcSize + 29759) / 29760) + 6; }

uint64_t LZMA2_encMemoryUsage(unsigned chainBits, unsigned parserMode, unsigned threads) {
  uint64_t one = sizeof(LZMA2_ECtx);
  // Four bytes per chain link and 65536 for the heads of the 14-bit hash, matching what
  // hashPrepare allocates.
  if (parserMode == 2) one += 4 * (uint64_t(1) << chainBits) + 65536;
  return one * threads;
}

// Returns the number of bytes placed in the table's output area, 0 for an empty block, or an error
// value. Bytes of data before block.start serve as history and must be readable. The table's
// contents are used up, since the output overwrites them.
uint64_t LZMA2_encode(LZMA2_ECtx* ctx, RMF_MatchTable* tbl, FL2_DataBlock block, const LZMA2_EncParams* params,
                      int streamProp, volatile uint32_t* inProgress, volatile int32_t* outProgress,
                      volatile int32_t* canceled) {
  ctx->chunkTarget = kFirstStageTarget;
  ctx->chunkHardLimit = kFirstStageHardLimit;
  const size_t start = size_t(block.start);
  const size_t end = size_t(block.end);
  if (start >= end) return 0;
  const uint8_t* data = block.data;

  ctx->lc = params->lc;
  ctx->lp = std::min(params->lp, 4u);
  // Literal contexts are limited to lc + lp of 4. lp is kept and lc gives way: 3 and 2 become 2
  // and 2.
  if (ctx->lc + ctx->lp > 4) ctx->lc = 4 - ctx->lp;
  ctx->pb = std::min(params->pb, 4u);
  ctx->parserMode = params->parserMode;
  ctx->niceLength = std::min(params->niceLength, kMatchLenMax);
  ctx->searchCycles = std::min(params->searchCycles, 64u);

  // Has to come after the parameters are set and before any symbol is coded.
  LZMA2_resetCodingState(ctx);
  {
    unsigned bits = 0;
    while ((uint64_t(1) << bits) < end) ++bits;
    // Distances are below end, so two slots per bit of it are enough: an end of 1000000 needs 20
    // bits and gives 40 slots.
    ctx->slotPriceCount = end <= 1 ? 0 : 2 * bits;
  }
  if (ctx->parserMode == 2) {
    if (hashPrepare(ctx, params->chainBits)) return FL2_errorValue(FL2_errOutOfMemory);
    // hc3Search starts one past this value, so the hash takes in up to a window of data before the
    // block, or begins at position 0.
    ctx->hc3Next = start < ctx->hc3Window ? -1 : int64_t(start - ctx->hc3Window);
  }
  ctx->lastParseEnd = kOptimizerEndSize;
  RMF_limitLengths(tbl, end);

  uint8_t* const outBase = RMF_getTableAsOutputBuffer(tbl, start);
  uint8_t* out = ctx->stageBuffer;
  bool first = true;
  bool incompressible = false;
  size_t pos = start;
  const unsigned mode = std::min(ctx->parserMode, 2u);
  // The usual LZMA properties byte; lc 3, lp 0 and pb 2 give 93.
  const uint8_t lzmaProps = uint8_t((ctx->pb * 5 + ctx->lp) * 9 + ctx->lc);

  while (pos < end) {
    // Room for the control byte and two 16-bit sizes, plus the LZMA properties while unsent and
    // the stream property if still due. The range coder writes behind this gap because the sizes
    // are known only afterwards.
    const size_t hdr = 5 + (first ? 1 : 0) + (streamProp >= 0 ? 1 : 0);
    RC_state* rc = &ctx->rangeEnc;
    RC_reset(rc);
    RC_setOutputBuffer(rc, out + hdr);
    size_t next;
    size_t packed = 0;
    bool coded = false;
    LZMA2_CodingState saved;
    if (incompressible) {
      next = std::min(end, pos + kChunkTarget);
    } else {
      coded = true;
      const size_t limit =
          std::min(end, pos + (ctx->parserMode == 0 ? kFastUnpackedLimit : kOptimalUnpackedLimit));
      // Kept so the model can be put back if the chunk ends up stored: a decoder never sees those
      // symbols, and its model would not have changed.
      memcpy(&saved, &ctx->codingState, sizeof saved);
      size_t index = pos;
      // The first byte has no predecessor for a literal context and nothing to match, so it is
      // coded here with context 0, and the parsers start at 1.
      if (pos == 0) {
        LZMA2_CodingState& cs = ctx->codingState;
        RC_encodeBit0(rc, &cs.matchFlag[cs.state][0]);
        encodeLiteralPlain(rc, cs.literalTrees[0], data[0]);
        cs.state = kLiteralNextStates[cs.state];
        index = 1;
      }
      if (pos == start) {
        // The first stage goes to the stage buffer: the table entries where
        // the block's output lands are still unread.
        RC_setOutputLimit(rc, kStageBufferSize - hdr);
        index = encodeBlockRangeDispatch(ctx, tbl, data, end, index, limit);
        if (hdr + rc->outIndex > kFirstStageMax) return FL2_errorValue(FL2_errInternal);
        // The entries this overwrites have been read by now. Moving what is written and
        // redirecting the range coder lets the same chunk carry on at the same output index.
        memcpy(outBase, out, hdr + rc->outIndex);
        out = outBase;
        // From here on the normal limits apply, both to the rest of this chunk and to the later
        // ones.
        ctx->chunkTarget = kChunkTarget;
        ctx->chunkHardLimit = kChunkHardLimit;
        rc->outBuffer = out + hdr;
        RC_setOutputLimit(rc, UINT64_MAX);
      }
      next = encodeBlockRangeDispatch(ctx, tbl, data, end, index, limit);
      // Pushes out the bytes the range coder still holds back, so outIndex is the packed size only
      // after this.
      RC_flush(rc);
      packed = rc->outIndex;
    }
    // The header stores packed size minus 1 in 16 bits and unpacked size minus 1 in 21, so larger
    // values could not be expressed.
    if (packed > kChunkPackedMax || next - pos > kChunkSizeMax) return FL2_errorValue(FL2_errInternal);
    const size_t unpacked = next - pos;
    size_t total;
    if (!coded) {
      total = LZMA2_writeStoredChunks(out, data, pos, next, &streamProp);
    } else if (packed + hdr < unpacked + 3) {
      size_t h = 0;
      if (streamProp >= 0) {
        out[h++] = uint8_t(streamProp);
        streamProp = -1;
      }
      // first stays true across stored chunks, so the first chunk that is really coded still
      // resets the model and carries the properties, even if it is not the block's first.
      const uint8_t control = pos == 0 ? 0xE0 : first ? 0xC0 : 0x80;
      // The upper five bits of the size share the control byte. For 100000 bytes the size field is
      // 0x1869F, giving 0x81 for a continuing chunk, followed by 0x869F.
      out[h++] = uint8_t(control | ((unpacked - 1) >> 16));
      mem::store_be16(out + h, uint16_t(unpacked - 1));
      h += 2;
      mem::store_be16(out + h, uint16_t(packed - 1));
      h += 2;
      if (first) {
        out[h++] = lzmaProps;
        first = false;
      }
      total = h + packed;
    } else {
      total = LZMA2_writeStoredChunks(out, data, pos, next, &streamProp);
      // Undoes the changes of the discarded coding, so the next coded chunk continues from what a
      // decoder will have.
      memcpy(&ctx->codingState, &saved, sizeof saved);
      packed = unpacked;
    }
    // Testing the data ahead is skipped after a chunk that saved a fair amount, here more than
    // 1/256 of its packed size. A stored chunk always leads to the test.
    if (coded && packed / 256 + total < unpacked + 3)
      incompressible = false;
    else
      incompressible = incompressibleAhead(tbl, data, next, end, mode);
    *inProgress = uint32_t(*inProgress + uint32_t(unpacked));
    *outProgress = int32_t(uint32_t(*outProgress) + uint32_t(total));
    // Checked once per chunk, so a cancelled block stops after the chunk in progress.
    if (*canceled) return FL2_errorValue(FL2_errCanceled);
    out += total;
    pos = next;
  }
  return uint64_t(out - outBase);
}
