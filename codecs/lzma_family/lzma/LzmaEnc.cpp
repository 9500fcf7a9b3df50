/*
 * Compresses a byte sequence into the raw range-coded LZMA symbol stream, from a stream or from a
 * memory buffer, whole or block by block. Each step takes match candidates from the match finder,
 * lets a fast or a price-based parser choose the next symbol, and writes that symbol through
 * adaptive binary models into a range coder with a staging buffer. Finder and writer run at
 * different positions: lookahead counts the bytes the finder has passed that are not yet written,
 * and chosenCode carries the parser's choice to the writer. The price-based parser compares paths
 * with cost tables derived from the same models, and these are refreshed now and then as the
 * models adapt. Allocation must come before the model reset, and the model reset before the price
 * tables are built, since each uses the result of the one before.
 */
#include "LzmaEnc.h"

#include <string.h>

#include "common/mem.h"

namespace {

constexpr uint32_t kNumStates = 12;
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kMatchMaxLen = 273;
constexpr uint32_t kLenSymbolsMax = kMatchMaxLen - 1;  // 272 length symbols
constexpr uint32_t kNumCells = 2048;
// Parsing stops 64 cells before the array ends, at 1984. Candidate ends are capped separately at
// cell 2047, so a path may still finish beyond this point.
constexpr uint32_t kForcedEnd = kNumCells - 64;
// Marks a cell with no path to it. It must stay far above any real path cost, because a cell is
// replaced by a plain less-than test.
constexpr uint32_t kUnreached = 1u << 30;
// Symbol codes are 0 to 3 for a repeat of recentDist[code] and the zero-based distance plus 4 for
// a new match. This value stands apart from both for a literal.
constexpr uint32_t kLiteralCode = 0xFFFFFFFF;
constexpr uint32_t kStagingBytes = 1u << 16;
constexpr uint32_t kStepBytes = 1u << 17;
constexpr uint32_t kFullDistances = 128;
constexpr uint32_t kPairsMax = 549;
constexpr uint32_t kRefreshCount = 64;
// Cells of one literal context: 256 plain ones, then 256 for a match bit of 0 and 256 for a match
// bit of 1.
constexpr uint32_t kLitCells = 0x300;
constexpr uint32_t kMaxDict = 0x60000000;

// Index 0 cell of a length coder is lenSelect1, cell 8 lenSelect2; the short
// and mid trees of position state ps start at 16 ps and 16 ps + 8 (cell 0 of
// each tree is unused), the long tree at 256.
constexpr uint32_t kLenCoderCells = 512;
constexpr uint32_t kLenSelect2 = 8;
constexpr uint32_t kLenLong = 256;

// States below 7 mean that the last symbol was a literal; 7 and above mean a match or repeat. A
// match from state 0 gives 7, and the literals after it lead through 4 and 1 back to 0.
const uint8_t kLiteralNextStates[kNumStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
const uint8_t kMatchNextStates[kNumStates] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
const uint8_t kRepNextStates[kNumStates] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
const uint8_t kShortRepNextStates[kNumStates] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

}  // namespace

typedef uint16_t Prob;

// low holds 32 working bits plus a carry in bit 32. The newest finished byte waits in cacheByte,
// followed by pendingFF bytes of 0xFF, because a later carry can still change them.
struct RangeEnc {
  uint32_t range;
  uint8_t cacheByte;
  uint64_t low;
  uint64_t pendingFF;
  uint8_t* bufPos;
  uint8_t* bufEnd;
  uint8_t* bufStart;
  LzmaOutStream* output;
  uint64_t flushedBytes;
  SzResult writeStatus;
};

// The cheapest known way to reach a byte offset within the current parse. symLen and symCode
// describe the last symbol. prefixLen is 0 for a plain step, 1 for a literal before a repeat of
// recentDist[0], and n + 1 for a symbol of n bytes with code symCode, then a literal, then that
// repeat.
struct ParseCell {
  uint32_t cost;
  uint16_t cellState;
  uint16_t prefixLen;
  uint32_t symLen;
  uint32_t symCode;
  uint32_t cellReps[4];
};

// Prices by length symbol, that is length minus 2. count is niceLen - 1, so lengths above niceLen
// have no valid price and must not be looked up.
struct LengthPrices {
  uint32_t count;
  uint32_t byPosState[kPosStatesMax][kLenSymbolsMax];
};

// Every adaptive cell but the literal ones, kept together so that a saved
// state is one copy.
struct LzmaModel {
  uint32_t state;
  // True distances, one more than the coded value: 1 means the previous byte.
  uint32_t recentDist[4];
  Prob distLowTree[16];
  Prob repeatFlag[kNumStates];
  Prob repeat0Flag[kNumStates];
  Prob repeat1Flag[kNumStates];
  Prob repeat2Flag[kNumStates];
  Prob matchFlag[kNumStates][kPosStatesMax];
  Prob repeat0LengthFlag[kNumStates][kPosStatesMax];
  // One slot tree for each of the match lengths 2, 3 and 4, and one shared by all lengths from 5
  // up.
  Prob distSlotTree[4][64];
  Prob distExtraTrees[kFullDistances];
  Prob matchLenCoder[kLenCoderCells];
  Prob repeatLenCoder[kLenCoderCells];
};

struct LzmaEnc {
  LzMatchFinder* finder;
  LzMatchFinderOps finderOps;
  // Symbols of the last optimum parse still to be written, as the index range [planNext, planEnd)
  // in cells. Equal values mean that a new parse is needed.
  uint32_t planNext, planEnd;
  // Result of a finder call made one position ahead of the symbol being chosen. The next parse
  // uses it when lookahead is not 0, since the finder cannot be asked twice for the same position.
  uint32_t carriedLen, carriedPairs;
  // Input bytes left counted from the position last given to the finder, that byte included.
  uint32_t availBytes;
  uint32_t niceLen;
  // Bytes the finder has consumed beyond the last written symbol. A parser must leave at least the
  // length it returns, because the encoding loop subtracts that length.
  uint32_t lookahead;
  uint32_t literalMask;
  uint32_t posMask;
  Prob* literalTrees;
  RangeEnc rangeEnc;
  uint32_t chosenCode;
  uint32_t lc, lp, pb;
  uint32_t lcPlusLp;
  uint32_t fastParser;
  uint32_t terminated;
  uint32_t done;
  // Set by the preparing calls; the first encoding step then initialises the finder and clears it.
  uint32_t initPending;
  // Input bytes covered by finished steps. It is not reset between blocks, so position contexts
  // carry on from one block to the next.
  uint64_t bytesDone;
  // New-distance matches since the distance prices were last computed, while repLenCountdown falls
  // with each repeat that codes a length. Both only decide when tables are recomputed, not what is
  // written.
  uint32_t matchCount;
  int32_t repLenCountdown;
  uint32_t slotCount;
  uint32_t dictBytes;
  SzResult status;
  LzmaModel m;  // state, recentDist and the probabilities
  LzMatchFinder finderState;
  uint32_t bitPrices[128];
  uint32_t pairs[kPairsMax];
  uint32_t alignPriceTable[16];
  uint32_t slotPrices[4][64];
  uint32_t distPrices[4][kFullDistances];
  uint8_t fastSlot[1u << 13];
  LengthPrices matchLenPrices, repLenPrices;
  ParseCell cells[kNumCells];
  LzmaModel savedModel;
  Prob* savedLiteralTrees;
};

namespace {

// ---------------------------------------------------------------- prices

inline uint32_t price0(const LzmaEnc* e, Prob p) { return e->bitPrices[p >> 4]; }
// Flipping the seven index bits turns the probability of a 0 into that of a 1. For a cell of 1024
// the indices are 64 and 63, with prices 16 and 17, about one bit each in units of 1/16 bit.
inline uint32_t price1(const LzmaEnc* e, Prob p) { return e->bitPrices[(p >> 4) ^ 127]; }
inline uint32_t price_bit(const LzmaEnc* e, Prob p, uint32_t bit) {
  return e->bitPrices[(p >> 4) ^ ((0u - bit) & 127)];
}

// Sums from the leaf up, which costs the same as coding from the root down. Symbol 5 in 3 bits
// becomes 13 and visits cell 6 with bit 1, cell 3 with bit 0 and cell 1 with bit 1.
uint32_t tree_price(const LzmaEnc* e, const Prob* probs, unsigned bits, uint32_t symbol) {
  uint32_t price = 0;
  symbol |= 1u << bits;
  while (symbol != 1) {
    price += price_bit(e, probs[symbol >> 1], symbol & 1);
    symbol >>= 1;
  }
  return price;
}

uint32_t reverse_tree_price(const LzmaEnc* e, const Prob* probs, unsigned bits, uint32_t symbol) {
  uint32_t price = 0, m = 1;
  for (unsigned i = 0; i < bits; ++i) {
    const uint32_t bit = symbol & 1;
    symbol >>= 1;
    price += price_bit(e, probs[m], bit);
    m = 2 * m + bit;
  }
  return price;
}

uint32_t literal_price(const LzmaEnc* e, const Prob* probs, uint32_t symbol) {
  uint32_t price = 0;
  symbol |= 0x100;
  // The bit set at 0x100 acts as a marker: symbol >> 8 is the tree node, starting at 1, and eight
  // shifts bring the value to 0x10000 or more, which ends the loop.
  do {
    price += price_bit(e, probs[symbol >> 8], (symbol >> 7) & 1);
    symbol <<= 1;
  } while (symbol < 0x10000);
  return price;
}

// A literal coded against matchByte: while the bits agree the cells after
// 256 are used, selected by the match bit; after the first difference the
// plain cells.
uint32_t matched_literal_price(const LzmaEnc* e, const Prob* probs, uint32_t symbol, uint32_t matchByte) {
  uint32_t price = 0, offs = 0x100;
  symbol |= 0x100;
  do {
    matchByte <<= 1;
    price += price_bit(e, probs[offs + (matchByte & offs) + (symbol >> 8)], (symbol >> 7) & 1);
    symbol <<= 1;
    // offs stays 0x100 while the match bit and the coded bit agree and drops to 0 at the first
    // difference, which sends the remaining bits to the plain cells.
    offs &= ~(matchByte ^ symbol);
  } while (symbol < 0x10000);
  return price;
}

// Selects the context from the low lp bits of position and the high lc bits of prevByte. With lc 3
// and lp 0 the mask is 0xE0, so byte 0x61 gives 0x60, shifted to 0x300 and tripled to cell 2304,
// the start of context 3.
inline const Prob* literal_probs(const LzmaEnc* e, uint32_t position, uint32_t prevByte) {
  return e->literalTrees + 3 * ((((position << 8) + prevByte) & e->literalMask) << e->lc);
}

// Slots rise by 2 for each doubling of the distance, so a shift by 6 is made good by adding 12 and
// a shift by 18 by adding 36. Distance 1000 becomes index 15, slot 7, result 19. The last index
// stays within the 8192 entries only for distances below 2^31, a bound that kMaxDict respects.
inline uint32_t slot_of(const LzmaEnc* e, uint32_t d) {
  if (d < kFullDistances) return e->fastSlot[d];
  if (d < (1u << 19)) return e->fastSlot[d >> 6] + 12;
  return e->fastSlot[d >> 18] + 36;
}

void set_prices_3(const LzmaEnc* e, const Prob* probs, uint32_t start, uint32_t* out) {
  for (uint32_t s = 0; s < 8; ++s)
    out[s] = start + price_bit(e, probs[1], s >> 2) + price_bit(e, probs[2 + (s >> 2)], (s >> 1) & 1) +
             price_bit(e, probs[4 + (s >> 1)], s & 1);
}

// Must walk the same cells as encode_length, or the parser would compare costs the writer does not
// produce. The first 16 symbols are priced for each position state; the rest use one shared tree.
void update_length_prices(const LzmaEnc* e, LengthPrices* t, uint32_t posStates, const Prob* coder) {
  const uint32_t a = price0(e, coder[0]);
  const uint32_t b = price1(e, coder[0]);
  const uint32_t mid = b + price0(e, coder[kLenSelect2]);
  for (uint32_t ps = 0; ps < posStates; ++ps) {
    set_prices_3(e, coder + 16 * ps, a, t->byPosState[ps]);
    set_prices_3(e, coder + 16 * ps + 8, mid, t->byPosState[ps] + 8);
  }
  // With niceLen 17 or less no length reaches the long tree, and the subtraction below would have
  // nothing to count or would wrap.
  if (t->count <= 16) return;
  const uint32_t high = b + price1(e, coder[kLenSelect2]);
  const Prob* tree = coder + kLenLong;
  uint32_t* out = t->byPosState[0] + 16;
  const uint32_t n = t->count - 16;
  // Pairs of symbols share every tree bit but the last.
  for (uint32_t i = 0; i < n; i += 2) {
    uint32_t node = (i + 256) >> 1, price = high;
    // Sums the upper seven decisions once; the last decision is added separately for the even and
    // the odd symbol.
    while (node != 1) {
      price += price_bit(e, tree[node >> 1], node & 1);
      node >>= 1;
    }
    const Prob last = tree[(i + 256) >> 1];
    out[i] = price + price0(e, last);
    // count may be odd, in which case the last pair has only its even half.
    if (i + 1 < n) out[i + 1] = price + price1(e, last);
  }
  for (uint32_t ps = 1; ps < posStates; ++ps)
    memcpy(t->byPosState[ps] + 16, t->byPosState[0] + 16, n * sizeof(uint32_t));
}

void fill_align_prices(LzmaEnc* e) {
  for (uint32_t i = 0; i < 16; ++i) e->alignPriceTable[i] = reverse_tree_price(e, e->m.distLowTree, 4, i);
}

// Combines slot and extra-bit prices so that dist_price needs one lookup for distances below 128
// and two above. Resetting matchCount starts the wait for the next refresh.
void fill_distances_prices(LzmaEnc* e) {
  e->matchCount = 0;
  uint32_t extra[kFullDistances];
  for (uint32_t d = 4; d < kFullDistances; ++d) {
    const uint32_t slot = e->fastSlot[d];
    const uint32_t f = (slot >> 1) - 1;
    // base is the first distance of the slot and also its offset in distExtraTrees. Distance 50
    // has slot 11, f 4 and base 48, so its extra value is 2 and its tree uses cells 49 to 63,
    // which no other slot shares.
    const uint32_t base = (2 | (slot & 1)) << f;
    extra[d] = reverse_tree_price(e, e->m.distExtraTrees + base, f, d - base);
  }
  for (uint32_t cls = 0; cls < 4; ++cls) {
    uint32_t* slots = e->slotPrices[cls];
    const Prob* tree = e->m.distSlotTree[cls];
    for (uint32_t slot = 0; slot < e->slotCount; ++slot) slots[slot] = tree_price(e, tree, 6, slot);
    // From slot 14 on, all extra bits but the lowest four are sent without a model at exactly 16
    // price units each. Slot 14 has two such bits and gains 32; the low four are priced by
    // alignPriceTable.
    for (uint32_t slot = 14; slot < e->slotCount; ++slot) slots[slot] += ((slot >> 1) - 5) << 4;
    uint32_t* dist = e->distPrices[cls];
    for (uint32_t d = 0; d < 4; ++d) dist[d] = slots[d];
    for (uint32_t d = 4; d < kFullDistances; ++d) dist[d] = slots[e->fastSlot[d]] + extra[d];
  }
}

inline uint32_t dist_price(const LzmaEnc* e, uint32_t d, uint32_t len) {
  // Length classes 0 to 3, chosen exactly as write_symbol chooses the slot tree.
  const uint32_t cls = len - 2 < 3 ? len - 2 : 3;
  if (d < kFullDistances) return e->distPrices[cls][d];
  return e->slotPrices[cls][slot_of(e, d)] + e->alignPriceTable[d & 15];
}

// The flags after repeatFlag for a repeat of recentDist[i] with a coded length.
inline uint32_t repeat_price(const LzmaEnc* e, uint32_t i, uint32_t s, uint32_t ps) {
  if (i == 0) return price0(e, e->m.repeat0Flag[s]) + price1(e, e->m.repeat0LengthFlag[s][ps]);
  uint32_t price = price1(e, e->m.repeat0Flag[s]);
  if (i == 1) return price + price0(e, e->m.repeat1Flag[s]);
  return price + price1(e, e->m.repeat1Flag[s]) + price_bit(e, e->m.repeat2Flag[s], i - 2);
}

// The full flag cost of a repeat of recentDist[0] with a coded length, match flag included.
// repeat_price and short_rep_price leave out the match and repeat flags, which their callers add.
inline uint32_t repeat0_price(const LzmaEnc* e, uint32_t s, uint32_t ps) {
  return price1(e, e->m.matchFlag[s][ps]) + price1(e, e->m.repeat0LengthFlag[s][ps]) +
         price1(e, e->m.repeatFlag[s]) + price0(e, e->m.repeat0Flag[s]);
}

inline uint32_t short_rep_price(const LzmaEnc* e, uint32_t s, uint32_t ps) {
  return price0(e, e->m.repeat0Flag[s]) + price0(e, e->m.repeat0LengthFlag[s][ps]);
}

// ---------------------------------------------------------------- range encoder

void rc_reset(RangeEnc* rc) {
  rc->range = 0xFFFFFFFF;
  rc->cacheByte = 0;
  rc->low = 0;
  rc->pendingFF = 0;
  rc->bufPos = rc->bufStart;
  rc->flushedBytes = 0;
  rc->writeStatus = SZR_OK;
}

// Writes the staged bytes; after a short write nothing more is written, but
// the buffer is still reused, so later bytes are counted and dropped.
void rc_flush_data(RangeEnc* rc) {
  const size_t n = size_t(rc->bufPos - rc->bufStart);
  if (rc->writeStatus == SZR_OK && rc->output->Write(rc->output, rc->bufStart, n) != n)
    rc->writeStatus = SZR_WRITE;
  rc->flushedBytes += n;
  rc->bufPos = rc->bufStart;
}

inline void rc_put(RangeEnc* rc, uint8_t b) {
  *rc->bufPos++ = b;
  if (rc->bufPos == rc->bufEnd) rc_flush_data(rc);
}

// Moves the top byte out of low. A byte of 0xFF without a carry is only counted, since a later
// carry would turn it into 0x00 and run on into the byte before. With cacheByte 0x12, two pending
// bytes and low 0x134000000 it emits 0x13, 0x00, 0x00 and keeps 0x34.
void rc_shift_low(RangeEnc* rc) {
  const uint32_t low = uint32_t(rc->low);
  const uint32_t carry = uint32_t(rc->low >> 32);
  rc->low = uint32_t(low << 8);
  if (low < 0xFF000000 || carry != 0) {
    rc_put(rc, uint8_t(rc->cacheByte + carry));
    const uint8_t ff = uint8_t(0xFF + carry);
    for (; rc->pendingFF != 0; --rc->pendingFF) rc_put(rc, ff);
    rc->cacheByte = uint8_t(low >> 24);
  } else {
    ++rc->pendingFF;
  }
}

void rc_finish(RangeEnc* rc) {
  // Five shifts push out the waiting byte, any pending run and the four bytes of low. Fewer would
  // leave the decoder without the end of the code value.
  for (int i = 0; i < 5; ++i) rc_shift_low(rc);
  rc_flush_data(rc);
}

// The cell holds the chance of a 0 in 2048ths. A cell at 1024 becomes 1056 after a 0 and 992 after
// a 1, and starting from 1024 the steps die out at 2017 and 31, so neither half of the range ever
// becomes empty.
inline void rc_bit(RangeEnc* rc, Prob* p, uint32_t bit) {
  const uint32_t v = *p;
  const uint32_t bound = (rc->range >> 11) * v;
  if (bit == 0) {
    rc->range = bound;
    *p = Prob(v + ((2048 - v) >> 5));
  } else {
    rc->low += bound;
    rc->range -= bound;
    *p = Prob(v - (v >> 5));
  }
  // One shift is enough: with range at least 2^24 before the bit and cells between 31 and 2017, at
  // least 253,952 is left, and that times 256 is above 2^24 again.
  if (rc->range < (1u << 24)) {
    rc->range <<= 8;
    rc_shift_low(rc);
  }
}

// Sends bits at even odds, highest first, by halving the range. The loop tests at its end, so bits
// must be at least 1.
void rc_direct_bits(RangeEnc* rc, uint32_t value, unsigned bits) {
  do {
    rc->range >>= 1;
    rc->low += rc->range & (0u - ((value >> --bits) & 1));
    if (rc->range < (1u << 24)) {
      rc->range <<= 8;
      rc_shift_low(rc);
    }
  } while (bits != 0);
}

void rc_tree(RangeEnc* rc, Prob* probs, unsigned bits, uint32_t symbol) {
  uint32_t m = 1;
  while (bits != 0) {
    const uint32_t bit = (symbol >> --bits) & 1;
    rc_bit(rc, probs + m, bit);
    m = 2 * m + bit;
  }
}

// Sends the lowest bit first, while rc_tree sends the highest first. The decoder and
// reverse_tree_price depend on this order.
void rc_reverse_tree(RangeEnc* rc, Prob* probs, unsigned bits, uint32_t symbol) {
  uint32_t m = 1;
  for (unsigned i = 0; i < bits; ++i) {
    const uint32_t bit = symbol & 1;
    symbol >>= 1;
    rc_bit(rc, probs + m, bit);
    m = 2 * m + bit;
  }
}

// Counts pending 0xFF bytes but not the one waiting in cacheByte, so the figure is an estimate
// while coding is under way. It serves the pack size limit and progress reports.
uint64_t bytes_produced(const LzmaEnc* e) {
  const RangeEnc& rc = e->rangeEnc;
  return rc.flushedBytes + uint64_t(rc.bufPos - rc.bufStart) + rc.pendingFF;
}

// ---------------------------------------------------------------- symbol writers

void encode_length(RangeEnc* rc, Prob* coder, uint32_t symbol, uint32_t ps) {
  if (symbol < 8) {
    rc_bit(rc, coder, 0);
    rc_tree(rc, coder + 16 * ps, 3, symbol);
  } else if (symbol < 16) {
    rc_bit(rc, coder, 1);
    rc_bit(rc, coder + kLenSelect2, 0);
    rc_tree(rc, coder + 16 * ps + 8, 3, symbol - 8);
  } else {
    rc_bit(rc, coder, 1);
    rc_bit(rc, coder + kLenSelect2, 1);
    rc_tree(rc, coder + kLenLong, 8, symbol - 16);
  }
}

void encode_literal(RangeEnc* rc, Prob* probs, uint32_t symbol) {
  symbol |= 0x100;
  do {
    rc_bit(rc, probs + (symbol >> 8), (symbol >> 7) & 1);
    symbol <<= 1;
  } while (symbol < 0x10000);
}

void encode_matched_literal(RangeEnc* rc, Prob* probs, uint32_t symbol, uint32_t matchByte) {
  uint32_t offs = 0x100;
  symbol |= 0x100;
  do {
    matchByte <<= 1;
    rc_bit(rc, probs + (offs + (matchByte & offs) + (symbol >> 8)), (symbol >> 7) & 1);
    symbol <<= 1;
    offs &= ~(matchByte ^ symbol);
  } while (symbol < 0x10000);
}

// The symbol (len, code) at `position`; `data` points at its first byte.
void write_symbol(LzmaEnc* e, uint32_t len, uint32_t code, uint32_t position, const uint8_t* data) {
  RangeEnc* rc = &e->rangeEnc;
  LzmaModel& m = e->m;
  const uint32_t ps = position & e->posMask;
  const uint32_t s = m.state;
  if (code == kLiteralCode) {
    rc_bit(rc, &m.matchFlag[s][ps], 0);
    Prob* probs = const_cast<Prob*>(literal_probs(e, position, data[-1]));
    if (s < 7)
      encode_literal(rc, probs, data[0]);
    else
      encode_matched_literal(rc, probs, data[0], data[-ptrdiff_t(m.recentDist[0])]);
    m.state = kLiteralNextStates[s];
    return;
  }
  rc_bit(rc, &m.matchFlag[s][ps], 1);
  if (code < 4) {
    rc_bit(rc, &m.repeatFlag[s], 1);
    if (code == 0) {
      rc_bit(rc, &m.repeat0Flag[s], 0);
      rc_bit(rc, &m.repeat0LengthFlag[s][ps], len == 1 ? 0 : 1);
      if (len == 1) {
        // A single-byte repeat codes no length and leaves recentDist as it is, so it returns
        // before the length coder and the countdown.
        m.state = kShortRepNextStates[s];
        return;
      }
    } else {
      rc_bit(rc, &m.repeat0Flag[s], 1);
      const uint32_t dist = m.recentDist[code];
      if (code == 1) {
        rc_bit(rc, &m.repeat1Flag[s], 0);
      } else {
        rc_bit(rc, &m.repeat1Flag[s], 1);
        rc_bit(rc, &m.repeat2Flag[s], code - 2);
        // Moves the used distance to the front and shifts down only those ahead of it, so for code
        // 2 the last entry keeps its value.
        if (code == 3) m.recentDist[3] = m.recentDist[2];
        m.recentDist[2] = m.recentDist[1];
      }
      m.recentDist[1] = m.recentDist[0];
      m.recentDist[0] = dist;
    }
    encode_length(rc, m.repeatLenCoder, len - 2, ps);
    --e->repLenCountdown;
    m.state = kRepNextStates[s];
    return;
  }
  rc_bit(rc, &m.repeatFlag[s], 0);
  m.state = kMatchNextStates[s];
  encode_length(rc, m.matchLenCoder, len - 2, ps);
  const uint32_t d = code - 4;
  m.recentDist[3] = m.recentDist[2];
  m.recentDist[2] = m.recentDist[1];
  m.recentDist[1] = m.recentDist[0];
  m.recentDist[0] = d + 1;
  ++e->matchCount;
  const uint32_t slot = slot_of(e, d);
  rc_tree(rc, m.distSlotTree[len - 2 < 3 ? len - 2 : 3], 6, slot);
  if (slot < 4) return;
  const uint32_t f = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << f;
  if (d < kFullDistances) {
    rc_reverse_tree(rc, m.distExtraTrees + base, f, d - base);
  } else {
    // For d 1000 the slot is 19, f 8 and base 768. The remainder 232 is sent as 14 in four direct
    // bits and then 8 through the low tree. base is a multiple of 16 here, so d & 15 equals the
    // low part of the remainder.
    rc_direct_bits(rc, (d - base) >> 4, f - 4);
    rc_reverse_tree(rc, m.distLowTree, 4, d & 15);
  }
}

// ---------------------------------------------------------------- searching

// The finder is always finderState: its position and the bytes available are
// read directly instead of through finderOps.
inline const uint8_t* cur_ptr(LzmaEnc* e) { return e->finderState.scanPtr; }
inline uint32_t avail_bytes(LzmaEnc* e) { return e->finderState.dataEnd - e->finderState.scanPos; }

// Moves the finder over bytes already covered by a chosen symbol. They are passed to Skip rather
// than dropped, so that the finder stays in step with the input.
inline void skip(LzmaEnc* e, uint32_t n) {
  if (n == 0) return;
  e->lookahead += n;
  e->finderOps.Skip(e->finder, n);
}

// Bytes shared by a and b, counted on from `from` (already known equal), up
// to limit; reads nothing of a at or beyond limit.
inline uint32_t common_len(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  if (from >= limit) return from;
  return from + uint32_t(mem::common_prefix(a + from, b + from, a + limit));
}

// Advances the finder by one byte, so the position searched is cur_ptr - 1 afterwards. pairs holds
// length and zero-based distance in turn, longest last. The returned length can exceed the last
// stored one when the match was extended past niceLen.
uint32_t read_match_distances(LzmaEnc* e, uint32_t* numPairs) {
  ++e->lookahead;
  e->availBytes = avail_bytes(e);
  const uint32_t n = e->finderOps.GetMatches(e->finder, e->pairs);
  *numPairs = n;
  if (n == 0) return 0;
  uint32_t len = e->pairs[n - 2];
  if (len == e->niceLen) {
    // The finder stops at niceLen; the match may go on up to 273 bytes.
    const uint8_t* cur = cur_ptr(e) - 1;
    const uint8_t* src = cur - e->pairs[n - 1] - 1;
    const uint32_t limit = e->availBytes < kMatchMaxLen ? e->availBytes : kMatchMaxLen;
    len = common_len(cur, src, len, limit);
  }
  return len;
}

// ---------------------------------------------------------------- fast parser

uint32_t fast_parse(LzmaEnc* e) {
  uint32_t mainLen, numPairs;
  if (e->lookahead == 0) {
    mainLen = read_match_distances(e, &numPairs);
  } else {
    mainLen = e->carriedLen;
    numPairs = e->carriedPairs;
  }
  e->chosenCode = kLiteralCode;
  uint32_t numAvail = e->availBytes;
  if (numAvail < 2) return 1;
  if (numAvail > kMatchMaxLen) numAvail = kMatchMaxLen;
  const uint8_t* data = cur_ptr(e) - 1;

  uint32_t repLen = 0, repIndex = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* src = data - e->m.recentDist[i];
    if (data[0] != src[0] || data[1] != src[1]) continue;
    const uint32_t len = common_len(data, src, 2, numAvail);
    if (len >= e->niceLen) {
      e->chosenCode = i;
      // The search at this position has already moved the finder one byte, so only the rest of the
      // symbol is skipped.
      skip(e, len - 1);
      return len;
    }
    if (len > repLen) {
      repLen = len;
      repIndex = i;
    }
  }
  const uint32_t* pairs = e->pairs;
  if (mainLen >= e->niceLen) {
    e->chosenCode = pairs[numPairs - 1] + 4;
    skip(e, mainLen - 1);
    return mainLen;
  }
  uint32_t mainDist = 0;
  if (mainLen >= 2) {
    mainDist = pairs[numPairs - 1];
    // A pair one byte shorter at a far smaller distance is the better buy.
    while (numPairs > 2) {
      if (mainLen != pairs[numPairs - 4] + 1) break;
      const uint32_t dist2 = pairs[numPairs - 3];
      // A match of 5 at distance 20000 gives way to one of 4 at distance 100, because 100 is below
      // 20000 >> 7, which is 156.
      if (dist2 >= (mainDist >> 7)) break;
      numPairs -= 2;
      mainLen = pairs[numPairs - 2];
      mainDist = dist2;
    }
    // Two bytes at such a distance cost about as much as two literals, so the match is set aside
    // by making its length 1.
    if (mainLen == 2 && mainDist >= 128) mainLen = 1;
  }
  // A repeat needs no distance bits, so it may be shorter than the match: by 1 at any distance, by
  // 2 from distance 512 and by 3 from 32768.
  if (repLen >= 2 && (repLen + 1 >= mainLen || (repLen + 2 >= mainLen && mainDist >= (1u << 9)) ||
                      (repLen + 3 >= mainLen && mainDist >= (1u << 15)))) {
    e->chosenCode = repIndex;
    skip(e, repLen - 1);
    return repLen;
  }
  if (mainLen < 2 || numAvail <= 2) return 1;

  // One position ahead: a better match there makes this byte a literal.
  const uint32_t len1 = read_match_distances(e, &e->carriedPairs);
  e->carriedLen = len1;
  if (len1 >= 2) {
    const uint32_t newDist = pairs[e->carriedPairs - 1];
    // For a current match of 6 at distance 100, a match of 7 at distance 12000 wins: it is one
    // longer, and 12000 >> 7 is 93, not above 100.
    if ((len1 >= mainLen && newDist < mainDist) || (len1 == mainLen + 1 && !((newDist >> 7) > mainDist)) ||
        len1 > mainLen + 1 || (len1 + 1 >= mainLen && mainLen >= 3 && (mainDist >> 7) > newDist))
      return 1;
  }
  data = cur_ptr(e) - 1;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* src = data - e->m.recentDist[i];
    if (data[0] != src[0] || data[1] != src[1]) continue;
    const uint32_t limit = mainLen - 1;
    uint32_t len = 2;
    for (;; ++len) {
      // A repeat from the next byte that covers all but the last byte of the match, or just two
      // bytes for a short match, makes the literal the better choice.
      if (len >= limit) return 1;
      if (data[len] != src[len]) break;
    }
  }
  e->chosenCode = mainDist + 4;
  // Two searches have already moved the finder two bytes, so a match of 2 needs no skip.
  if (mainLen > 2) skip(e, mainLen - 2);
  return mainLen;
}

// ---------------------------------------------------------------- optimum parser

inline void set_cell(ParseCell& c, uint32_t cost, uint32_t len, uint32_t code, uint32_t prefixLen) {
  c.cost = cost;
  c.symLen = len;
  c.symCode = code;
  c.prefixLen = uint16_t(prefixLen);
}

// Reads the cheapest path back from cell `end`, stores every symbol after the
// first as the plan and returns the first.
uint32_t backward(LzmaEnc* e, uint32_t end) {
  ParseCell* cells = e->cells;
  uint32_t w = end + 1, i = end;
  auto put = [&](uint32_t len, uint32_t code) {
    --w;
    cells[w].symLen = len;
    cells[w].symCode = code;
  };
  while (i > 0) {
    const uint32_t len = cells[i].symLen, code = cells[i].symCode, prefix = cells[i].prefixLen;
    if (prefix == 0) {
      put(len, code);
      i -= len;
    } else {
      put(len, 0);
      put(1, kLiteralCode);
      if (prefix > 1) put(prefix - 1, code);
      i -= len + prefix;
    }
  }
  e->planNext = w + 1;
  e->planEnd = end + 1;
  e->chosenCode = cells[w].symCode;
  return cells[w].symLen;
}

// Match or repeat of `len` from cur, then a literal, then a repeat of the same
// distance: priced into the cell where the repeat ends.
inline void try_composite(LzmaEnc* e, const uint8_t* data, const uint8_t* src, uint32_t cur, uint32_t len,
                          uint32_t limit, uint32_t position, uint32_t stateAfter, uint32_t litState,
                          uint32_t firstPrice, uint32_t code, uint32_t& last) {
  // Needs one literal and at least two equal bytes after it, all within limit. Shorter
  // continuations are left to the ordinary steps.
  if (len + 3 > limit || data[len + 1] != src[len + 1] || data[len + 2] != src[len + 2]) return;
  const uint32_t ps2 = (position + cur + len) & e->posMask;
  const Prob* probs = literal_probs(e, position + cur + len, data[len - 1]);
  const uint32_t litPart =
      price0(e, e->m.matchFlag[stateAfter][ps2]) + matched_literal_price(e, probs, data[len], src[len]);
  const uint32_t end = common_len(data, src, len + 3, limit);
  // Length of the closing repeat. Callers set limit to at most len + 1 + niceLen, which keeps m -
  // 2 within the priced lengths.
  const uint32_t m = end - (len + 1);
  const uint32_t ps3 = (position + cur + len + 1) & e->posMask;
  const uint32_t total =
      firstPrice + litPart + repeat0_price(e, litState, ps3) + e->repLenPrices.byPosState[ps3][m - 2];
  const uint32_t offset = cur + len + 1 + m;
  if (last < offset) last = offset;
  if (total < e->cells[offset].cost) set_cell(e->cells[offset], total, m, code, len + 1);
}

// Finds the cheapest symbol sequence over a stretch of input by forward dynamic programming: cell
// k holds the best cost for the first k bytes. Returns the first symbol and leaves the rest as a
// plan for the encoding loop. Costs use the models as they stand at the start, although writing
// the plan will change them.
uint32_t optimum_parse(LzmaEnc* e, uint32_t position) {
  ParseCell* cells = e->cells;
  const LzmaModel& m = e->m;
  e->planNext = e->planEnd = 0;
  uint32_t mainLen, numPairs;
  if (e->lookahead == 0) {
    mainLen = read_match_distances(e, &numPairs);
  } else {
    mainLen = e->carriedLen;
    numPairs = e->carriedPairs;
  }
  uint32_t numAvail = e->availBytes;
  e->chosenCode = kLiteralCode;
  if (numAvail < 2) return 1;
  if (numAvail > kMatchMaxLen) numAvail = kMatchMaxLen;
  const uint8_t* data = cur_ptr(e) - 1;

  uint32_t repLens[4], repMax = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* src = data - m.recentDist[i];
    repLens[i] = data[0] != src[0] || data[1] != src[1] ? 0 : common_len(data, src, 2, numAvail);
    if (repLens[i] > repLens[repMax]) repMax = i;
  }
  if (repLens[repMax] >= e->niceLen) {
    e->chosenCode = repMax;
    skip(e, repLens[repMax] - 1);
    return repLens[repMax];
  }
  const uint32_t* pairs = e->pairs;
  if (mainLen >= e->niceLen) {
    e->chosenCode = pairs[numPairs - 1] + 4;
    skip(e, mainLen - 1);
    return mainLen;
  }

  const uint32_t b = data[0];
  const uint32_t mb = data[-ptrdiff_t(m.recentDist[0])];
  // last is the furthest cell that some candidate reaches. It grows during the parse, and the
  // parse is complete when cur catches up with it.
  uint32_t last = repLens[repMax] > mainLen ? repLens[repMax] : mainLen;
  if (last < 2 && b != mb) return 1;

  const uint32_t s = m.state;
  const uint32_t ps = position & e->posMask;
  cells[0].cost = 0;
  cells[0].cellState = uint16_t(s);
  memcpy(cells[0].cellReps, m.recentDist, sizeof(m.recentDist));
  {
    const Prob* probs = literal_probs(e, position, data[-1]);
    const uint32_t lit = s < 7 ? literal_price(e, probs, b) : matched_literal_price(e, probs, b, mb);
    set_cell(cells[1], price0(e, m.matchFlag[s][ps]) + lit, 1, kLiteralCode, 0);
  }
  const uint32_t matchPrice = price1(e, m.matchFlag[s][ps]);
  const uint32_t repMatchPrice = matchPrice + price1(e, m.repeatFlag[s]);
  // The single-byte repeat is considered only when recentDist[0] does not also match the second
  // byte, where a longer repeat is available.
  if (mb == b && repLens[0] == 0) {
    const uint32_t shortRep = repMatchPrice + short_rep_price(e, s, ps);
    if (shortRep < cells[1].cost) set_cell(cells[1], shortRep, 1, 0, 0);
    if (last < 2) {
      e->chosenCode = cells[1].symCode;
      return 1;
    }
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (repLens[i] < 2) continue;
    const uint32_t price = repMatchPrice + repeat_price(e, i, s, ps);
    for (uint32_t len = repLens[i]; len >= 2; --len) {
      const uint32_t c = price + e->repLenPrices.byPosState[ps][len - 2];
      if (c < cells[len].cost) set_cell(cells[len], c, len, i, 0);
    }
  }
  {
    const uint32_t normalMatchPrice = matchPrice + price0(e, m.repeatFlag[s]);
    // Lengths that recentDist[0] already covers are not tried as new matches, since the repeat
    // sends no distance.
    uint32_t len = repLens[0] + 1 > 2 ? repLens[0] + 1 : 2;
    if (len <= mainLen) {
      uint32_t offs = 0;
      while (len > pairs[offs]) offs += 2;
      for (;; ++len) {
        const uint32_t d = pairs[offs + 1];
        const uint32_t c = normalMatchPrice + e->matchLenPrices.byPosState[ps][len - 2] + dist_price(e, d, len);
        if (c < cells[len].cost) set_cell(cells[len], c, len, d + 4, 0);
        if (len == pairs[offs]) {
          offs += 2;
          if (offs == numPairs) break;
        }
      }
    }
  }

  uint32_t cur = 0, end = 0;
  for (;;) {
    ++cur;
    // No candidate crosses this cell, so all paths meet here and the choice is final. The finder
    // has passed exactly cur bytes, which equals the length of the plan.
    if (cur == last) {
      end = last;
      break;
    }
    if (cur >= kForcedEnd) {
      // The window is full: end at the cheapest reached cell ahead.
      end = cur;
      for (uint32_t j = cur + 1; j <= last; ++j)
        if (cells[j].cost <= cells[end].cost) end = j;
      // Takes the finder to the chosen end, so that lookahead equals the number of bytes in the
      // plan.
      skip(e, end - cur);
      break;
    }
    uint32_t newPairs;
    uint32_t newLen = read_match_distances(e, &newPairs);
    // A match this long is taken without comparison. The plan ends in front of it and its search
    // result is carried, so the next call, with lookahead 1, picks it up.
    if (newLen >= e->niceLen) {
      e->carriedLen = newLen;
      e->carriedPairs = newPairs;
      end = cur;
      break;
    }
    ParseCell& c = cells[cur];
    // A cell no step has reached can lead nowhere cheaper: its prices all
    // start at the unreached cost.
    if (c.cost >= kUnreached) continue;

    uint32_t st;
    uint32_t reps[4];
    if (c.symLen == 1) {
      const ParseCell& pc = cells[cur - 1];
      // Length 1 means a literal or a single-byte repeat. Neither changes the recent distances, so
      // they come straight from the cell before.
      st = c.symCode == 0 ? kShortRepNextStates[pc.cellState] : kLiteralNextStates[pc.cellState];
      memcpy(reps, pc.cellReps, sizeof(reps));
    } else {
      const uint32_t code = c.symCode;
      const ParseCell& sc = cells[cur - c.symLen - c.prefixLen];
      // A composite step ends with a literal and then a repeat. A literal always leads to a state
      // below 7, and a repeat from there gives 8.
      st = c.prefixLen != 0 ? 8 : code < 4 ? kRepNextStates[sc.cellState] : kMatchNextStates[sc.cellState];
      const uint32_t* r = sc.cellReps;
      if (code >= 4) {
        // The code is the zero-based distance plus 4, while recent distances are true distances,
        // hence minus 3.
        reps[0] = code - 3;
        reps[1] = r[0];
        reps[2] = r[1];
        reps[3] = r[2];
      } else {
        // Moves the used entry to the front as write_symbol does. For code 2 the list {a, b, c, d}
        // becomes {c, a, b, d}.
        reps[0] = r[code];
        reps[1] = code == 0 ? r[1] : r[0];
        reps[2] = code <= 1 ? r[2] : r[1];
        reps[3] = code <= 2 ? r[3] : r[2];
      }
    }
    c.cellState = uint16_t(st);
    memcpy(c.cellReps, reps, sizeof(reps));

    const uint8_t* cd = cur_ptr(e) - 1;
    const uint32_t cb = cd[0];
    const uint32_t cmb = cd[-ptrdiff_t(reps[0])];
    const uint32_t cps = (position + cur) & e->posMask;
    const uint32_t curMatchPrice = c.cost + price1(e, m.matchFlag[st][cps]);
    uint32_t litPrice = c.cost + price0(e, m.matchFlag[st][cps]);
    ParseCell& next = cells[cur + 1];
    bool nextIsLit = false;
    if ((next.cost < kUnreached && cmb == cb) || litPrice > next.cost) {
      // Zero marks the literal as not priced, and the test for a literal followed by a repeat
      // relies on it.
      litPrice = 0;
    } else {
      const Prob* probs = literal_probs(e, position + cur, cd[-1]);
      litPrice += st < 7 ? literal_price(e, probs, cb) : matched_literal_price(e, probs, cb, cmb);
      if (litPrice < next.cost) {
        set_cell(next, litPrice, 1, kLiteralCode, 0);
        nextIsLit = true;
      }
    }
    const uint32_t curRepMatchPrice = curMatchPrice + price1(e, m.repeatFlag[st]);
    uint32_t numAvailFull = e->availBytes;
    // Keeps every candidate end at or below cell 2047, the last one in the array.
    if (numAvailFull > kNumCells - 1 - cur) numAvailFull = kNumCells - 1 - cur;

    if (st < 7 && cmb == cb && curRepMatchPrice < next.cost &&
        !(next.cost < kUnreached && next.symCode == 0 && next.symLen >= 2)) {
      const uint32_t shortRep = curRepMatchPrice + short_rep_price(e, st, cps);
      if (shortRep < next.cost) {
        set_cell(next, shortRep, 1, 0, 0);
        nextIsLit = false;
      }
    }
    if (numAvailFull < 2) continue;
    const uint32_t numAvailCur = numAvailFull < e->niceLen ? numAvailFull : e->niceLen;

    // A literal, then a repeat of recentDist[0].
    if (litPrice != 0 && !nextIsLit && cmb != cb && numAvailFull > 2) {
      const uint8_t* src = cd - reps[0];
      if (cd[1] == src[1] && cd[2] == src[2]) {
        const uint32_t limit = e->niceLen < numAvailFull - 1 ? e->niceLen : numAvailFull - 1;
        const uint32_t n = common_len(cd + 1, src + 1, 2, limit);
        const uint32_t s2 = kLiteralNextStates[st];
        const uint32_t ps2 = (position + cur + 1) & e->posMask;
        const uint32_t price = litPrice + repeat0_price(e, s2, ps2) + e->repLenPrices.byPosState[ps2][n - 2];
        const uint32_t offset = cur + 1 + n;
        if (last < offset) last = offset;
        if (price < cells[offset].cost) set_cell(cells[offset], price, n, 0, 1);
      }
    }

    uint32_t startLen = 2;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* src = cd - reps[i];
      if (cd[0] != src[0] || cd[1] != src[1]) continue;
      const uint32_t n = common_len(cd, src, 2, numAvailCur);
      if (last < cur + n) last = cur + n;
      const uint32_t price = curRepMatchPrice + repeat_price(e, i, st, cps);
      for (uint32_t len = n; len >= 2; --len) {
        const uint32_t cc = price + e->repLenPrices.byPosState[cps][len - 2];
        if (cc < cells[cur + len].cost) set_cell(cells[cur + len], cc, len, i, 0);
      }
      // New matches no longer than this repeat are not tried, since the repeat is cheaper at the
      // same length.
      if (i == 0) startLen = n + 1;
      const uint32_t limit = n + 1 + e->niceLen < numAvailFull ? n + 1 + e->niceLen : numAvailFull;
      try_composite(e, cd, src, cur, n, limit, position, kRepNextStates[st], 5,
                    price + e->repLenPrices.byPosState[cps][n - 2], i, last);
    }

    // Lengths beyond niceLen have no price, and those beyond the remaining cells have no place.
    // The list is cut to fit: lengths 3, 8, 20 with a limit of 10 become 3, 8, 10, the last
    // keeping its distance.
    if (newLen > numAvailCur) {
      newLen = numAvailCur;
      uint32_t k = 0;
      while (newLen > e->pairs[k]) k += 2;
      e->pairs[k] = newLen;
      newPairs = k + 2;
    }
    if (newLen >= startLen) {
      const uint32_t normalMatchPrice = curMatchPrice + price0(e, m.repeatFlag[st]);
      if (last < cur + newLen) last = cur + newLen;
      uint32_t offs = 0;
      while (startLen > pairs[offs]) offs += 2;
      for (uint32_t len = startLen;; ++len) {
        const uint32_t d = pairs[offs + 1];
        const uint32_t price =
            normalMatchPrice + e->matchLenPrices.byPosState[cps][len - 2] + dist_price(e, d, len);
        if (price < cells[cur + len].cost) set_cell(cells[cur + len], price, len, d + 4, 0);
        if (len == pairs[offs]) {
          const uint32_t limit = len + 1 + e->niceLen < numAvailFull ? len + 1 + e->niceLen : numAvailFull;
          // Tried only at the full length of each pair, where a differing byte is likely to
          // follow. A match leads to state 7 or 10, and a literal from either gives 4; the repeat
          // case above passes 5 for the same reason.
          try_composite(e, cd, cd - d - 1, cur, len, limit, position, kMatchNextStates[st], 4, price, d + 4,
                        last);
          offs += 2;
          if (offs == newPairs) break;
        }
      }
    }
  }
  // Gives the next parse unreached cells to compare against. No cell beyond last was priced, so
  // the rest of the array needs no reset.
  for (uint32_t j = 1; j <= last; ++j) cells[j].cost = kUnreached;
  return backward(e, end);
}

// ---------------------------------------------------------------- encoding loop

SzResult check_errors(LzmaEnc* e) {
  if (e->status != SZR_OK) return e->status;
  if (e->rangeEnc.writeStatus != SZR_OK) e->status = SZR_WRITE;
  if (e->finderState.readStatus != SZR_OK) e->status = SZR_READ;
  if (e->status != SZR_OK) e->done = 1;
  return e->status;
}

// Ends the range-coded data, after an end marker if one was asked for. It also closes each block,
// so done has to be cleared before another block can be coded.
SzResult flush(LzmaEnc* e, uint32_t position) {
  e->done = 1;
  if (e->terminated) {
    // The end marker: a match of length 2 at coded distance 0xFFFFFFFF.
    RangeEnc* rc = &e->rangeEnc;
    LzmaModel& m = e->m;
    const uint32_t ps = position & e->posMask;
    rc_bit(rc, &m.matchFlag[m.state][ps], 1);
    rc_bit(rc, &m.repeatFlag[m.state], 0);
    m.state = kMatchNextStates[m.state];
    encode_length(rc, m.matchLenCoder, 0, ps);
    rc_tree(rc, m.distSlotTree[0], 6, 63);
    rc_direct_bits(rc, (1u << 26) - 1, 26);
    rc_reverse_tree(rc, m.distLowTree, 4, 15);
  }
  rc_finish(&e->rangeEnc);
  return check_errors(e);
}

// Recomputing after every symbol would cost far more than slightly stale prices lose. Stale tables
// affect the choice of symbols but not the correctness of the output.
void refresh_prices(LzmaEnc* e) {
  const uint32_t posStates = 1u << e->pb;
  if (e->matchCount >= kRefreshCount) {
    fill_align_prices(e);
    fill_distances_prices(e);
    update_length_prices(e, &e->matchLenPrices, posStates, e->m.matchLenCoder);
  }
  if (e->repLenCountdown <= 0) {
    e->repLenCountdown = kRefreshCount;
    update_length_prices(e, &e->repLenPrices, posStates, e->m.repeatLenCoder);
  }
}

// With maxPackSize 0 it codes about 128 KiB and returns with the coder still open, or finishes at
// the end of input. With a nonzero maxPackSize it codes one block within both limits and closes
// the coder.
SzResult encode_step(LzmaEnc* e, uint32_t maxPackSize, uint32_t maxUnpackSize) {
  if (e->initPending) {
    e->finderOps.Init(e->finder);
    e->initPending = 0;
  }
  if (e->done) return e->status;
  SzResult res = check_errors(e);
  if (res != SZR_OK) return res;

  // Only the low bits and differences of position are used, so wrapping after 4 GiB does no harm.
  uint32_t position = uint32_t(e->bytesDone);
  const uint32_t start = position;
  if (e->bytesDone == 0) {
    // Empty input still produces a complete stream: the optional end marker and the final coder
    // bytes.
    if (avail_bytes(e) == 0) return flush(e, 0);
    uint32_t numPairs;
    read_match_distances(e, &numPairs);
    // The first byte: a plain literal in context 0; the state stays 0.
    rc_bit(&e->rangeEnc, &e->m.matchFlag[0][0], 0);
    // No byte precedes it, so the context counts as position 0 after a zero byte, which is the
    // first literal tree. write_symbol would read data[-1].
    encode_literal(&e->rangeEnc, e->literalTrees, cur_ptr(e)[-1]);
    --e->lookahead;
    ++position;
  }
  if (avail_bytes(e) != 0) {
    for (;;) {
      uint32_t len;
      if (e->fastParser) {
        len = fast_parse(e);
      } else if (e->planNext != e->planEnd) {
        len = e->cells[e->planNext].symLen;
        e->chosenCode = e->cells[e->planNext].symCode;
        ++e->planNext;
      } else {
        len = optimum_parse(e, position);
      }
      write_symbol(e, len, e->chosenCode, position, cur_ptr(e) - e->lookahead);
      position += len;
      e->lookahead -= len;
      // Refreshes and limit checks wait until every byte the finder has passed is written, so a
      // stop leaves no half-used plan or carried search behind.
      if (e->lookahead != 0) continue;
      if (!e->fastParser) refresh_prices(e);
      if (avail_bytes(e) == 0) break;
      const uint32_t processed = position - start;
      if (maxPackSize != 0) {
        // Both limits are tested early, as the next parse may add many bytes before this point is
        // reached again. With a limit of 2,097,152 input bytes the block ends once 2,094,804 are
        // processed.
        if (processed + 2348 >= maxUnpackSize || bytes_produced(e) + 16384 >= maxPackSize) break;
      } else if (processed >= kStepBytes) {
        e->bytesDone += processed;
        return check_errors(e);
      }
    }
  }
  e->bytesDone += position - start;
  return flush(e, position);
}

SzResult encode_all(LzmaEnc* e, LzmaProgress* progress) {
  for (;;) {
    const SzResult res = encode_step(e, 0, 0);
    if (res != SZR_OK || e->done) return res;
    // A progress callback that returns anything but SZR_OK stops the run between steps, before the
    // stream is closed.
    if (progress && progress->OnProgress(progress, e->bytesDone, bytes_produced(e)) != SZR_OK) return SZR_PROGRESS;
  }
}

// ---------------------------------------------------------------- allocation

void free_literals(LzmaEnc* e, const ISzAlloc* objAlloc) {
  objAlloc->Free(objAlloc, e->literalTrees);
  objAlloc->Free(objAlloc, e->savedLiteralTrees);
  e->literalTrees = nullptr;
  e->savedLiteralTrees = nullptr;
}

// Buffers from an earlier run are kept when their size still fits. Model, prices and counters are
// reset each time, so an encoder can be used for one input after another.
SzResult allocate_and_reset(LzmaEnc* e, uint32_t keepWindow, const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  uint32_t i = 7;
  while (i < 32 && e->dictBytes > (uint32_t(1) << i)) ++i;
  // Two slots for each distance bit. A dictionary of 1 MiB gives i 20 and 40 slots, and slot 39
  // ends at distance 2^20 - 1. The minimum of 7 keeps the 14 slots that distances below 128 need.
  e->slotCount = i < 32 ? 2 * i : 64;
  e->done = 0;
  e->status = SZR_OK;
  if (!e->rangeEnc.bufStart) {
    e->rangeEnc.bufStart = static_cast<uint8_t*>(objAlloc->Alloc(objAlloc, kStagingBytes));
    if (!e->rangeEnc.bufStart) return SZR_MEMORY;
    e->rangeEnc.bufEnd = e->rangeEnc.bufStart + kStagingBytes;
  }
  const uint32_t lcPlusLp = e->lc + e->lp;
  if (!e->literalTrees || !e->savedLiteralTrees || e->lcPlusLp != lcPlusLp) {
    free_literals(e, objAlloc);
    const uint64_t bytes = uint64_t(kLitCells << lcPlusLp) * sizeof(Prob);
    e->literalTrees = static_cast<Prob*>(objAlloc->Alloc(objAlloc, bytes));
    e->savedLiteralTrees = static_cast<Prob*>(objAlloc->Alloc(objAlloc, bytes));
    if (!e->literalTrees || !e->savedLiteralTrees) {
      // Frees both when either failed. The null pointers then make the next call allocate again
      // instead of trusting lcPlusLp.
      free_literals(e, objAlloc);
      return SZR_MEMORY;
    }
    e->lcPlusLp = lcPlusLp;
  }
  uint32_t extraBefore = 2048;
  // Callers that must still read older input ask for a larger window. A dictionary of 1 MiB with
  // keepWindow at 2 MiB keeps another 1 MiB before it, where 2048 bytes is the least.
  if (keepWindow > e->dictBytes && keepWindow - e->dictBytes > extraBefore) extraBefore = keepWindow - e->dictBytes;
  if (!MatchFinder_Create(&e->finderState, e->dictBytes, extraBefore, e->niceLen, kMatchMaxLen, bigAlloc))
    return SZR_MEMORY;
  e->finder = &e->finderState;
  MatchFinder_CreateVTable(&e->finderState, &e->finderOps);
  LzmaEnc_Init(e);
  LzmaEnc_InitPrices(e);
  e->bytesDone = 0;
  return SZR_OK;
}

// Memory mode reads the caller's buffer in place; a window of stream mode is
// released first.
void set_memory_input(LzmaEnc* e, const uint8_t* src, size_t srcLen, const ISzAlloc* bigAlloc) {
  LzMatchFinder* f = &e->finderState;
  // Only a window of stream mode is freed. One left from an earlier memory run belongs to that
  // caller and is simply replaced.
  if (!f->memoryInput && f->window) {
    bigAlloc->Free(bigAlloc, f->window);
    f->windowBytes = 0;
  }
  f->memoryInput = 1;
  f->window = const_cast<uint8_t*>(src);
  f->memoryLeft = srcLen;
}

void set_stream_input(LzmaEnc* e, LzmaInStream* in) {
  LzMatchFinder* f = &e->finderState;
  if (f->memoryInput) {
    // The pointer belongs to the caller of the earlier memory run. Clearing it makes the finder
    // start without a window.
    f->window = nullptr;
    f->windowBytes = 0;
  }
  f->memoryInput = 0;
  f->source = in;
}

// An output stream over a fixed buffer. vt must stay the first member, because Write gets a
// pointer to it and casts that back to the whole record.
struct SeqOutStreamBuf {
  LzmaOutStream vt;
  uint8_t* cursor;
  uint64_t room;
  bool overflowed;
};

size_t SeqOutStreamBuf_Write(LzmaOutStream* stream, const uint8_t* data, size_t size) {
  SeqOutStreamBuf* p = reinterpret_cast<SeqOutStreamBuf*>(stream);
  // Stores what fits and reports the short count, which the range coder turns into SZR_WRITE. The
  // overflowed flag lets the callers return SZR_OUTPUT_FULL instead.
  if (size > p->room) {
    size = size_t(p->room);
    p->overflowed = true;
  }
  if (size) memcpy(p->cursor, data, size);
  p->cursor += size;
  p->room -= size;
  return size;
}

// Memory from the allocator is not assumed to be zeroed, so pointers are cleared first: the
// allocation and release code decides by null pointers what exists.
void LzmaEnc_Construct(LzmaEnc* e) {
  e->rangeEnc.bufStart = nullptr;
  e->rangeEnc.bufEnd = nullptr;
  e->rangeEnc.output = nullptr;
  MatchFinder_Construct(&e->finderState);
  e->finder = &e->finderState;
  e->literalTrees = nullptr;
  e->savedLiteralTrees = nullptr;
  e->lcPlusLp = 0;
  e->initPending = 0;
  e->done = 0;
  e->status = SZR_OK;
  e->bytesDone = 0;
  e->lookahead = 0;
  e->planNext = e->planEnd = 0;
  e->carriedLen = e->carriedPairs = 0;
  e->availBytes = 0;
  e->matchCount = 0;
  LzmaEncProps props;
  LzmaEncProps_Init(&props);
  LzmaEnc_SetProps(e, &props);

  // fastSlot: 0, 1, then 2^(slot/2 - 1) entries of each slot 2 to 25.
  uint8_t* g = e->fastSlot;
  *g++ = 0;
  *g++ = 1;
  for (uint32_t slot = 2; slot < 26; ++slot) {
    const uint32_t n = uint32_t(1) << ((slot >> 1) - 1);
    memset(g, int(slot), n);
    g += n;
  }
  // bitPrices[i]: -log2((16 i + 8) / 2048) in 1/16 bit, by four squarings.
  for (uint32_t i = 0; i < 128; ++i) {
    // Each squaring doubles the logarithm and c counts the halvings, so c ends near 16 * log2(w) -
    // 15. For i 64, w is 1032 and c reaches 145, giving 161 - 145 = 16, one bit.
    uint32_t w = 16 * i + 8, c = 0;
    for (int j = 0; j < 4; ++j) {
      w *= w;
      c <<= 1;
      while (w >= (1u << 16)) {
        w >>= 1;
        ++c;
      }
    }
    e->bitPrices[i] = 161 - c;
  }
  for (ParseCell& c : e->cells) c = ParseCell{kUnreached, 0, 0, 1, kLiteralCode, {1, 1, 1, 1}};
}

}  // namespace

// ---------------------------------------------------------------- interface

void LzmaEnc_Init(LzmaEnc* e) {
  LzmaModel& m = e->m;
  m.state = 0;
  for (uint32_t& d : m.recentDist) d = 1;
  rc_reset(&e->rangeEnc);
  auto fill = [](Prob* cells, size_t count) {
    for (size_t i = 0; i < count; ++i) cells[i] = 1024;
  };
  fill(m.distLowTree, 16);
  fill(m.repeatFlag, kNumStates);
  fill(m.repeat0Flag, kNumStates);
  fill(m.repeat1Flag, kNumStates);
  fill(m.repeat2Flag, kNumStates);
  fill(&m.matchFlag[0][0], kNumStates * kPosStatesMax);
  fill(&m.repeat0LengthFlag[0][0], kNumStates * kPosStatesMax);
  fill(&m.distSlotTree[0][0], 4 * 64);
  fill(m.distExtraTrees, kFullDistances);
  fill(m.matchLenCoder, kLenCoderCells);
  fill(m.repeatLenCoder, kLenCoderCells);
  fill(e->literalTrees, size_t(kLitCells) << (e->lc + e->lp));
  e->planNext = e->planEnd = 0;
  for (ParseCell& c : e->cells) c.cost = kUnreached;
  e->lookahead = 0;
  e->posMask = (1u << e->pb) - 1;
  e->literalMask = (0x100u << e->lp) - (0x100u >> e->lc);
}

// Builds all tables at once instead of waiting for the refresh counters. It must run after any
// change of the model from outside, such as a reset or a restore. The fast parser never reads
// distance prices, so they are left out for it.
void LzmaEnc_InitPrices(LzmaEnc* e) {
  if (!e->fastParser) {
    fill_distances_prices(e);
    fill_align_prices(e);
  }
  e->matchLenPrices.count = e->repLenPrices.count = e->niceLen - 1;
  e->repLenCountdown = kRefreshCount;
  update_length_prices(e, &e->matchLenPrices, 1u << e->pb, e->m.matchLenCoder);
  update_length_prices(e, &e->repLenPrices, 1u << e->pb, e->m.repeatLenCoder);
}

LzmaEnc* LzmaEnc_Create(const ISzAlloc* objAlloc) {
  LzmaEnc* e = static_cast<LzmaEnc*>(objAlloc->Alloc(objAlloc, sizeof(LzmaEnc)));
  if (e) LzmaEnc_Construct(e);
  return e;
}

static void LzmaEnc_Destruct(LzmaEnc* e, const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  MatchFinder_Free(&e->finderState, bigAlloc);
  free_literals(e, objAlloc);
  objAlloc->Free(objAlloc, e->rangeEnc.bufStart);
  e->rangeEnc.bufStart = nullptr;
}

void LzmaEnc_Destroy(LzmaEnc* e, const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  LzmaEnc_Destruct(e, objAlloc, bigAlloc);
  objAlloc->Free(objAlloc, e);
}

SzResult LzmaEnc_SetProps(LzmaEnc* e, const LzmaEncProps* props) {
  // Works on a copy, so the caller's properties keep their unset or default values. Rejected
  // values leave the encoder as it was.
  LzmaEncProps p = *props;
  LzmaEncProps_Normalize(&p);
  if (p.lc > 8 || p.lp > 4 || p.pb > 4 || p.dictBytes > kMaxDict) return SZR_PARAM;
  e->dictBytes = p.dictBytes;
  // Clamped to 5 to 273, the longest length a match can code.
  uint32_t nice = uint32_t(p.niceLength < 5 ? 5 : p.niceLength);
  e->niceLen = nice > kMatchMaxLen ? kMatchMaxLen : nice;
  e->lc = uint32_t(p.lc);
  e->lp = uint32_t(p.lp);
  e->pb = uint32_t(p.pb);
  e->fastParser = p.parserMode == 0;
  LzMatchFinder* f = &e->finderState;
  f->treeMode = p.treeMode != 0 ? 1 : 0;
  if (f->treeMode)
    f->hashLength = p.hashLength < 2 ? 2 : p.hashLength <= 3 ? uint32_t(p.hashLength) : 4;
  else
    f->hashLength = 4;
  f->searchCycles = p.searchCycles;
  e->terminated = p.terminated != 0;
  return SZR_OK;
}

void LzmaEnc_SetDataSize(LzmaEnc* e, uint64_t expectedSize) { e->finderState.sizeHint = expectedSize; }

// The stored dictionary size is rounded up, never down, so that a decoder's window covers every
// distance used. With lc 3, lp 0 and pb 2 the first byte is 93.
SzResult LzmaEnc_WriteProperties(LzmaEnc* e, uint8_t* props, size_t* size) {
  if (*size < 5) return SZR_PARAM;
  *size = 5;
  props[0] = uint8_t((e->pb * 5 + e->lp) * 9 + e->lc);
  uint32_t dict = e->dictBytes;
  if (dict >= (1u << 22)) {
    const uint32_t mask = (1u << 20) - 1;  // dictBytes <= 0x60000000: no overflow
    dict = (dict + mask) & ~mask;
  } else {
    // Picks the smallest 2^n or 3 * 2^n that fits, starting at 4096. A size of 5000 is above 4096
    // but not above 6144, so 6144 is stored.
    for (unsigned i = 11; i <= 30; ++i) {
      if (dict <= (uint32_t(2) << i)) {
        dict = uint32_t(2) << i;
        break;
      }
      if (dict <= (uint32_t(3) << i)) {
        dict = uint32_t(3) << i;
        break;
      }
    }
  }
  for (int i = 0; i < 4; ++i) props[1 + i] = uint8_t(dict >> (8 * i));
  return SZR_OK;
}

unsigned LzmaEnc_IsWriteEndMark(const LzmaEnc* e) { return e->terminated; }

SzResult LzmaEnc_Encode(LzmaEnc* e, LzmaOutStream* out, LzmaInStream* in, LzmaProgress* progress,
                        const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  set_stream_input(e, in);
  e->rangeEnc.output = out;
  e->initPending = 1;
  const SzResult res = allocate_and_reset(e, 0, objAlloc, bigAlloc);
  return res != SZR_OK ? res : encode_all(e, progress);
}

SzResult LzmaEnc_MemEncode(LzmaEnc* e, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen,
                           int writeEndMark, LzmaProgress* progress, const ISzAlloc* objAlloc,
                           const ISzAlloc* bigAlloc) {
  SeqOutStreamBuf out{{SeqOutStreamBuf_Write}, dest, *destLen, false};
  set_memory_input(e, src, srcLen, bigAlloc);
  e->initPending = 1;
  e->finderState.sizeHint = srcLen;
  // Replaces the setting made through LzmaEnc_SetProps, for this run and for later ones until it
  // is set again.
  e->terminated = writeEndMark != 0;
  e->rangeEnc.output = &out.vt;
  SzResult res = allocate_and_reset(e, 0, objAlloc, bigAlloc);
  if (res == SZR_OK) {
    res = encode_all(e, progress);
    // Success is reported only if the whole source was consumed.
    if (res == SZR_OK && e->bytesDone != srcLen) res = SZR_FAIL;
  }
  *destLen -= size_t(out.room);
  // out lives on this call's stack, so the encoder must not keep a pointer to it.
  e->rangeEnc.output = nullptr;
  return out.overflowed ? SZR_OUTPUT_FULL : res;
}

SzResult LzmaEncode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen, const LzmaEncProps* props,
                    uint8_t* propsEncoded, size_t* propsSize, int writeEndMark, LzmaProgress* progress,
                    const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  LzmaEnc* e = LzmaEnc_Create(objAlloc);
  if (!e) return SZR_MEMORY;
  SzResult res = LzmaEnc_SetProps(e, props);
  if (res == SZR_OK) {
    res = LzmaEnc_WriteProperties(e, propsEncoded, propsSize);
    if (res == SZR_OK) res = LzmaEnc_MemEncode(e, dest, destLen, src, srcLen, writeEndMark, progress, objAlloc, bigAlloc);
  }
  LzmaEnc_Destroy(e, objAlloc, bigAlloc);
  return res;
}

// Sets up the input without coding anything; LzmaEnc_CodeOneMemBlock then takes it block by block.
// LzmaEnc_MemPrepare does the same for input already in memory.
SzResult LzmaEnc_PrepareForLzma2(LzmaEnc* e, LzmaInStream* in, uint32_t keepWindow, const ISzAlloc* objAlloc,
                                 const ISzAlloc* bigAlloc) {
  set_stream_input(e, in);
  e->initPending = 1;
  return allocate_and_reset(e, keepWindow, objAlloc, bigAlloc);
}

SzResult LzmaEnc_MemPrepare(LzmaEnc* e, const uint8_t* src, size_t srcLen, uint32_t keepWindow,
                            const ISzAlloc* objAlloc, const ISzAlloc* bigAlloc) {
  set_memory_input(e, src, srcLen, bigAlloc);
  e->initPending = 1;
  e->finderState.sizeHint = srcLen;
  return allocate_and_reset(e, keepWindow, objAlloc, bigAlloc);
}

// Codes the next stretch of the prepared input as a separate range-coded block without an end
// marker. unpackSize holds the input limit on entry and the bytes consumed on return. Unless
// reInit is set, the model carries on from the previous block.
SzResult LzmaEnc_CodeOneMemBlock(LzmaEnc* e, int reInit, uint8_t* dest, size_t* destLen, uint32_t desiredPackSize,
                                 uint32_t* unpackSize) {
  SeqOutStreamBuf out{{SeqOutStreamBuf_Write}, dest, *destLen, false};
  e->terminated = 0;
  // The previous block set done when it was closed; without this the step would return at once.
  e->done = 0;
  e->status = SZR_OK;
  if (reInit) LzmaEnc_Init(e);
  LzmaEnc_InitPrices(e);
  const uint64_t start = e->bytesDone;
  rc_reset(&e->rangeEnc);
  e->rangeEnc.output = &out.vt;
  // Zero must be turned away because encode_step reads it as the unlimited stream mode. unpackSize
  // and destLen are left unchanged in this case.
  if (desiredPackSize == 0) {
    e->rangeEnc.output = nullptr;
    return SZR_OUTPUT_FULL;
  }
  const SzResult res = encode_step(e, desiredPackSize, *unpackSize);
  *unpackSize = uint32_t(e->bytesDone - start);
  *destLen -= size_t(out.room);
  e->rangeEnc.output = nullptr;
  return out.overflowed ? SZR_OUTPUT_FULL : res;
}

// Saves the model and literal trees only. Finder position and bytesDone are not part of it, so a
// restore undoes what a block taught the model but does not give its input back.
void LzmaEnc_SaveState(LzmaEnc* e) {
  e->savedModel = e->m;
  memcpy(e->savedLiteralTrees, e->literalTrees, (size_t(kLitCells) << (e->lc + e->lp)) * sizeof(Prob));
}

// lc and lp must be the same as at the save, since they set the number of literal cells copied.
void LzmaEnc_RestoreState(LzmaEnc* e) {
  e->m = e->savedModel;
  memcpy(e->literalTrees, e->savedLiteralTrees, (size_t(kLitCells) << (e->lc + e->lp)) * sizeof(Prob));
}

uint32_t LzmaEnc_GetNumAvailableBytes(LzmaEnc* e) { return e->finderOps.GetNumAvailableBytes(e->finder); }

// The first byte not yet coded: the finder may be ahead of it by lookahead bytes.
const uint8_t* LzmaEnc_GetCurBuf(LzmaEnc* e) { return cur_ptr(e) - e->lookahead; }

void LzmaEnc_Finish(LzmaEnc*) {}
