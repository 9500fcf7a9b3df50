#include "LzmaDec.h"

#include <string.h>

#include "common/mem.h"

namespace {

// Every probability is an 11-bit estimate of a 0 bit; an update moves it 1/32
// of the way towards the bit seen.
constexpr uint32_t kTop = uint32_t(1) << 24;
constexpr unsigned kProbBits = 11;
constexpr uint32_t kProbOne = uint32_t(1) << kProbBits;
constexpr unsigned kMoveBits = 5;
constexpr uint16_t kProbInit = kProbOne / 2;

constexpr unsigned kStates = 12;
constexpr unsigned kLiteralStates = 7;  // states 0..6 follow a literal
constexpr uint32_t kMatchMinLen = 2;
constexpr size_t kMaxSymbolInput = 20;  // the most input bytes one symbol can need
constexpr uint32_t kEndMarkerDist = 0xFFFFFFFF;
// A code at or above this before the first symbol of a fresh model means a
// repeat, which has nothing to copy.
constexpr uint32_t kFirstSymbolMaxCode = 0xBFFFFBFF;

// Cell offsets from probsMid (cell 1664 of probs).
constexpr int kDistExtra = 0 - 1664;        // slot s: base(s) + node
constexpr int kRep0Long = 128 - 1664;       // 16 * posState + state
constexpr int kRepLenCoder = 384 - 1664;
constexpr int kMatchLenCoder = 896 - 1664;
constexpr int kMatchFlag = 1408 - 1664;     // 16 * posState + state
constexpr int kDistLow = 1664 - 1664;       // node 1..15
constexpr int kRepFlag = 1680 - 1664;
constexpr int kRep0Flag = 1692 - 1664;
constexpr int kRep1Flag = 1704 - 1664;
constexpr int kRep2Flag = 1716 - 1664;
constexpr int kDistSlot = 1728 - 1664;      // 64 * lenState + node
constexpr int kLiteral = 1984 - 1664;       // 768 * context + cell
constexpr uint32_t kProbsMidIndex = 1664;

// Inside a 512-cell length coder.
constexpr unsigned kLenSelect1 = 0;
constexpr unsigned kLenSelect2 = 8;
constexpr unsigned kLenMid = 8;      // + 16 * posState
constexpr unsigned kLenLong = 256;
constexpr unsigned kLenShortSymbols = 8;
constexpr unsigned kLenMidSymbols = 8;

constexpr uint8_t kLiteralNextState[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  [[gnu::always_inline]] void normalize() {
    if (range < kTop) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }
  [[gnu::always_inline]] unsigned bit(uint16_t* prob) {
    normalize();
    const uint32_t p = *prob;
    const uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
      range = bound;
      *prob = uint16_t(p + ((kProbOne - p) >> kMoveBits));
      return 0;
    }
    range -= bound;
    code -= bound;
    *prob = uint16_t(p - (p >> kMoveBits));
    return 1;
  }
  // Most significant bit first; returns the value with the leading 1 (1 << bits .. 2 << bits).
  [[gnu::always_inline]] unsigned tree(uint16_t* t, unsigned bits) {
    unsigned m = 1;
    const unsigned end = 1u << bits;
    do m = 2 * m + bit(t + m);
    while (m < end);
    return m;
  }
  [[gnu::always_inline]] unsigned reverse_tree(uint16_t* t, unsigned bits) {
    unsigned m = 1, v = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = bit(t + m);
      m = 2 * m + b;
      v |= b << i;
    }
    return v;
  }
  [[gnu::always_inline]] uint32_t direct_bits(unsigned count) {
    uint32_t v = 0;
    do {
      normalize();
      range >>= 1;
      // Branch-free: code - range wraps negative exactly for a 0 bit.
      code -= range;
      const uint32_t mask = 0 - (code >> 31);
      code += range & mask;
      v = (v << 1) + (mask + 1);
    } while (--count);
    return v;
  }
  // Length 2..273 from a length coder.
  [[gnu::always_inline]] uint32_t length(uint16_t* coder, unsigned posState) {
    if (bit(coder + kLenSelect1) == 0)
      return kMatchMinLen + tree(coder + (posState << 4), 3) - kLenShortSymbols;
    if (bit(coder + kLenSelect2) == 0)
      return kMatchMinLen + kLenShortSymbols + tree(coder + kLenMid + (posState << 4), 3) - kLenMidSymbols;
    return kMatchMinLen + kLenShortSymbols + kLenMidSymbols + tree(coder + kLenLong, 8) - 256;
  }
};

// Copies n bytes from s to d (n <= 16) when the two do not overlap: two
// loads of a width that covers n from both ends, then the two stores.
[[gnu::always_inline]] inline void copy_apart(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8) {
    const uint64_t x = mem::load64(s), y = mem::load64(s + n - 8);
    mem::store64(d, x);
    mem::store64(d + n - 8, y);
  } else if (n >= 4) {
    const uint32_t x = mem::load32(s), y = mem::load32(s + n - 4);
    mem::store32(d, x);
    mem::store32(d + n - 4, y);
  } else if (n >= 2) {
    const uint16_t x = mem::load16(s), y = mem::load16(s + n - 2);
    mem::store16(d, x);
    mem::store16(d + n - 2, y);
  } else {
    *d = *s;
  }
}

// Copies an LZ match of n bytes (n >= 1) from `dist` bytes behind d, as a
// front-to-back byte copy would (a short distance repeats its pattern), in
// whole words and without writing past d + n: the last word of a long copy is
// placed to end at d + n, over bytes that are already final. Nothing beyond
// the match may be touched, since the output past the last decoded byte
// belongs to the caller.
[[gnu::always_inline]] inline void copy_exact(uint8_t* d, size_t dist, size_t n) {
  if (dist >= n && n <= 16) {
    copy_apart(d, d - dist, n);
    return;
  }
  if (dist == 1) {
    memset(d, d[-1], n);
    return;
  }
  // Below 8, widen the distance: after `dist` more bytes the output repeats
  // with period 2 * dist as well.
  while (dist < 8) {
    const uint8_t* from = d - dist;
    for (size_t i = 0; i < dist; ++i) d[i] = from[i];
    d += dist;
    n -= dist;
    dist *= 2;
    if (n <= dist) {
      if (n) copy_apart(d, d - dist, n);
      return;
    }
  }
  const uint8_t* s = d - dist;
  uint8_t* const end = d + n;
  if (dist >= 16) {
    for (; n > 16; n -= 16, d += 16, s += 16) mem::copy16(d, s);
    mem::copy16(end - 16, end - 16 - dist);
    return;
  }
  for (; n > 8; n -= 8, d += 8, s += 8) mem::copy8(d, s);
  mem::copy8(end - 8, end - 8 - dist);
}

// Copies n match bytes from `dist` back through a window that is circular
// when the decoder owns it.
[[gnu::always_inline]] inline void copy_match(uint8_t* dic, uint64_t dicSize, uint64_t pos, uint32_t dist, uint64_t n) {
  if (n == 0) return;
  if (pos >= dist) {
    copy_exact(dic + pos, dist, size_t(n));
    return;
  }
  uint8_t* d = dic + pos;
  uint64_t src = pos - dist + dicSize;
  for (; n; --n) {
    *d++ = dic[src];
    if (++src == dicSize) src = 0;
  }
}

// Decodes symbols until pos reaches runLimit or the input passes inputLimit
// (at least one symbol), then normalises once more. Returns 1 for corrupt data.
// kCommon builds the loop for lc 3, lp 0, pb 2 with the literal and position
// masks as constants, which leaves the registers to the range decoder.
template <bool kCommon>
int decode_run(LzmaDec* p, uint64_t runLimit, const uint8_t* inputLimit) {
  uint16_t* const probs = p->probsMid;
  uint8_t* const dic = p->window;
  const uint64_t dicSize = p->windowSize;
  const unsigned lc = kCommon ? 3 : p->props.lc;
  const uint32_t lpMask = kCommon ? 0 : (uint32_t(1) << p->props.lp) - 1;
  const uint32_t pbMask = kCommon ? 3 : (uint32_t(1) << p->props.pb) - 1;
  const uint32_t dictFull = p->dictFull;

  RangeDecoder rc{p->range, p->code, p->inCursor};
  uint64_t pos = p->windowPos;
  // The bytes since the dictionary reset advance with pos (a run never
  // wraps the window), so they are kept as a difference from it.
  const uint32_t sinceBias = p->sinceReset - uint32_t(pos);
  uint32_t state = p->state;
  uint32_t rep0 = p->recentDist[0], rep1 = p->recentDist[1], rep2 = p->recentDist[2], rep3 = p->recentDist[3];
  uint32_t pending = 0;
  int result = 0;

  do {
    const uint32_t processed = uint32_t(pos) + sinceBias;
    const unsigned posState = processed & pbMask;
    if (rc.bit(probs + kMatchFlag + (posState << 4) + state) == 0) {
      uint16_t* t = probs + kLiteral;
      if (processed != 0 || dictFull != 0) {
        const unsigned prev = dic[(pos == 0 ? dicSize : pos) - 1];
        t += 768 * ((((processed & lpMask) << lc) + (prev >> (8 - lc))));
      }
      unsigned m;
      if (state < kLiteralStates) {
        m = rc.tree(t, 8);
      } else {
        // Matched literal: while the bits agree with the byte at rep0, a
        // second pair of cell sets (by the match bit) is used.
        unsigned matchByte = dic[pos >= rep0 ? pos - rep0 : pos - rep0 + dicSize];
        unsigned offs = 0x100;
        m = 1;
        do {
          matchByte <<= 1;
          const unsigned matchBit = matchByte & offs;
          const unsigned b = rc.bit(t + offs + matchBit + m);
          m = 2 * m + b;
          offs = b ? matchBit : offs ^ matchBit;
        } while (m < 0x100);
      }
      dic[pos++] = uint8_t(m);
      state = kLiteralNextState[state];
      continue;
    }

    uint32_t len;
    if (rc.bit(probs + kRepFlag + state) == 0) {
      // New distance.
      len = rc.length(probs + kMatchLenCoder, posState);
      const unsigned lenState = len - kMatchMinLen < 3 ? len - kMatchMinLen : 3;
      const unsigned slot = rc.tree(probs + kDistSlot + (lenState << 6), 6) - 64;
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        const unsigned n = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << n;
        if (slot < 14) {
          dist += rc.reverse_tree(probs + kDistExtra + dist, n);
        } else {
          dist += rc.direct_bits(n - 4) << 4;
          dist += rc.reverse_tree(probs + kDistLow, 4);
          if (dist == kEndMarkerDist) {
            pending = LZMA_PENDING_END;
            break;
          }
        }
      }
      if (dist >= (dictFull ? dictFull : processed)) {
        result = 1;
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist + 1;
      state = state < kLiteralStates ? 7 : 10;
    } else {
      if (rc.bit(probs + kRep0Flag + state) == 0) {
        if (rc.bit(probs + kRep0Long + (posState << 4) + state) == 0) {
          // Single-byte repeat.
          dic[pos] = dic[pos >= rep0 ? pos - rep0 : pos - rep0 + dicSize];
          ++pos;
          state = state < kLiteralStates ? 9 : 11;
          continue;
        }
      } else {
        uint32_t dist;
        if (rc.bit(probs + kRep1Flag + state) == 0) {
          dist = rep1;
        } else {
          if (rc.bit(probs + kRep2Flag + state) == 0) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = rc.length(probs + kRepLenCoder, posState);
      state = state < kLiteralStates ? 8 : 11;
    }

    // Only the end check (a limit already reached) gets here with no room.
    if (pos == runLimit) {
      result = 1;
      break;
    }
    const uint64_t room = runLimit - pos;
    const uint32_t now = room < len ? uint32_t(room) : len;
    pending = len - now;
    copy_match(dic, dicSize, pos, rep0, now);
    pos += now;
  } while (pos < runLimit && rc.in < inputLimit);

  if (result == 0) rc.normalize();
  p->range = rc.range;
  p->code = rc.code;
  p->inCursor = rc.in;
  p->windowPos = pos;
  p->sinceReset = uint32_t(pos) + sinceBias;
  p->state = state;
  p->recentDist[0] = rep0;
  p->recentDist[1] = rep1;
  p->recentDist[2] = rep2;
  p->recentDist[3] = rep3;
  p->pendingLen = pending;
  return result;
}

// Copies the bytes of a match cut by an earlier limit, up to limit.
void copy_pending(LzmaDec* p, uint64_t limit) {
  const uint32_t len = p->pendingLen;
  if (len == 0 || len >= LZMA_PENDING_END || p->windowPos >= limit) return;
  const uint64_t room = limit - p->windowPos;
  const uint32_t n = room < len ? uint32_t(room) : len;
  if (p->dictFull == 0 && p->props.dictBytes - p->sinceReset <= n) p->dictFull = p->props.dictBytes;
  p->sinceReset += n;
  p->pendingLen -= n;
  copy_match(p->window, p->windowSize, p->windowPos, p->recentDist[0], n);
  p->windowPos += n;
}

void reset_model(LzmaDec* p) {
  const uint32_t count = LzmaProps_ProbCount(p->props.lc, p->props.lp);
  for (uint32_t i = 0; i < count; ++i) p->probs[i] = kProbInit;
  p->recentDist[0] = p->recentDist[1] = p->recentDist[2] = p->recentDist[3] = 1;
  p->state = 0;
}

}  // namespace

int LzmaDec_DecodeCore(LzmaDec* p, uint64_t limit, const uint8_t* inputLimit) {
  do {
    uint64_t runLimit = limit;
    if (p->dictFull == 0) {
      // Stop the run where the dictionary first fills, so that distances are
      // never tested against more bytes than it keeps.
      const uint32_t rem = p->props.dictBytes - p->sinceReset;
      if (limit - p->windowPos > rem) runLimit = p->windowPos + rem;
      if (p->sinceReset == 0 && p->code > kFirstSymbolMaxCode) return 1;
    }
    const bool common = p->props.lc == 3 && p->props.lp == 0 && p->props.pb == 2;
    if (common ? decode_run<true>(p, runLimit, inputLimit) : decode_run<false>(p, runLimit, inputLimit)) return 1;
    if (p->dictFull == 0 && p->sinceReset >= p->props.dictBytes) p->dictFull = p->props.dictBytes;
    copy_pending(p, limit);
  } while (p->windowPos < limit && p->inCursor < inputLimit && p->pendingLen < LZMA_PENDING_END);
  return 0;
}

// The trial decoder: the same symbol syntax on copies of the registers, with
// every input byte checked against the end and no probability updated.
namespace {

struct TrialDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  const uint8_t* end;
  bool short_input = false;

  bool normalize() {
    if (range < kTop) {
      if (in >= end) {
        short_input = true;
        return false;
      }
      range <<= 8;
      code = (code << 8) | *in++;
    }
    return true;
  }
  // Returns the bit, or 0 with short_input set.
  unsigned bit(const uint16_t* prob) {
    if (!normalize()) return 0;
    const uint32_t bound = (range >> kProbBits) * *prob;
    if (code < bound) {
      range = bound;
      return 0;
    }
    range -= bound;
    code -= bound;
    return 1;
  }
  unsigned tree(const uint16_t* t, unsigned bits) {
    unsigned m = 1;
    for (unsigned i = 0; i < bits && !short_input; ++i) m = 2 * m + bit(t + m);
    return m;
  }
  unsigned length(const uint16_t* coder, unsigned posState) {
    if (bit(coder + kLenSelect1) == 0) return kMatchMinLen + tree(coder + (posState << 4), 3) - 8;
    if (bit(coder + kLenSelect2) == 0) return kMatchMinLen + 8 + tree(coder + kLenMid + (posState << 4), 3) - 8;
    return kMatchMinLen + 16 + tree(coder + kLenLong, 8) - 256;
  }
};

}  // namespace

LzmaTrial LzmaDec_CheckNextSymbol(const LzmaDec* p, const uint8_t* in, size_t size) {
  TrialDecoder rc{p->range, p->code, in, in + size};
  const uint16_t* const probs = p->probsMid;
  const uint32_t state = p->state;
  const uint32_t processed = p->sinceReset;
  const unsigned posState = processed & ((uint32_t(1) << p->props.pb) - 1);
  LzmaTrial kind;

  if (rc.bit(probs + kMatchFlag + (posState << 4) + state) == 0) {
    if (rc.short_input) return LZT_NEED_INPUT;
    const uint16_t* t = probs + kLiteral;
    const uint8_t* dic = p->window;
    const uint64_t pos = p->windowPos, dicSize = p->windowSize;
    if (processed != 0 || p->dictFull != 0) {
      const unsigned prev = dic[(pos == 0 ? dicSize : pos) - 1];
      const uint32_t lpMask = (uint32_t(1) << p->props.lp) - 1;
      t += 768 * ((((processed & lpMask) << p->props.lc) + (prev >> (8 - p->props.lc))));
    }
    if (state < kLiteralStates) {
      rc.tree(t, 8);
    } else {
      const uint32_t rep0 = p->recentDist[0];
      unsigned matchByte = dic[pos >= rep0 ? pos - rep0 : pos - rep0 + dicSize];
      unsigned offs = 0x100, m = 1;
      do {
        matchByte <<= 1;
        const unsigned matchBit = matchByte & offs;
        const unsigned b = rc.bit(t + offs + matchBit + m);
        m = 2 * m + b;
        offs = b ? matchBit : offs ^ matchBit;
      } while (m < 0x100 && !rc.short_input);
    }
    kind = LZT_LITERAL;
  } else if (rc.bit(probs + kRepFlag + state) == 0) {
    const unsigned len = rc.length(probs + kMatchLenCoder, posState);
    const unsigned lenState = len - kMatchMinLen < 3 ? len - kMatchMinLen : 3;
    const unsigned slot = rc.tree(probs + kDistSlot + (lenState << 6), 6) - 64;
    if (!rc.short_input && slot >= 4) {
      const unsigned n = (slot >> 1) - 1;
      if (slot < 14) {
        const unsigned base = (2 | (slot & 1)) << n;
        unsigned m = 1;
        for (unsigned i = 0; i < n && !rc.short_input; ++i) m = 2 * m + rc.bit(probs + kDistExtra + base + m);
      } else {
        for (unsigned i = 0; i < n - 4 && rc.normalize(); ++i) {
          rc.range >>= 1;
          if (rc.code >= rc.range) rc.code -= rc.range;
        }
        unsigned m = 1;
        for (unsigned i = 0; i < 4 && !rc.short_input; ++i) m = 2 * m + rc.bit(probs + kDistLow + m);
      }
    }
    kind = LZT_MATCH;
  } else {
    if (rc.bit(probs + kRep0Flag + state) == 0) {
      if (rc.bit(probs + kRep0Long + (posState << 4) + state) == 0) {
        rc.normalize();
        return rc.short_input ? LZT_NEED_INPUT : LZT_REPEAT;
      }
    } else if (rc.bit(probs + kRep1Flag + state) != 0) {
      rc.bit(probs + kRep2Flag + state);
    }
    rc.length(probs + kRepLenCoder, posState);
    kind = LZT_REPEAT;
  }
  rc.normalize();
  return rc.short_input ? LZT_NEED_INPUT : kind;
}

SzResult LzmaProps_Decode(LzmaProps* props, const uint8_t* data, uint32_t size) {
  if (size < 5) return SZR_UNSUPPORTED;
  uint32_t dict = mem::load_le32(data + 1);
  if (dict < 4096) dict = 4096;
  props->dictBytes = dict;
  unsigned b = data[0];
  if (b >= 9 * 5 * 5) return SZR_UNSUPPORTED;
  props->lc = uint8_t(b % 9);
  b /= 9;
  props->lp = uint8_t(b % 5);
  props->pb = uint8_t(b / 5);
  return SZR_OK;
}

namespace {

SzResult allocate_probs(LzmaDec* p, const LzmaProps* props, const ISzAlloc* alloc) {
  const uint32_t count = LzmaProps_ProbCount(props->lc, props->lp);
  if (!p->probs || count != p->probCount) {
    alloc->Free(alloc, p->probs);
    p->probs = static_cast<uint16_t*>(alloc->Alloc(alloc, uint64_t(count) * sizeof(uint16_t)));
    if (!p->probs) return SZR_MEMORY;
    p->probsMid = p->probs + kProbsMidIndex;
    p->probCount = count;
  }
  return SZR_OK;
}

}  // namespace

SzResult LzmaDec_AllocateProbs(LzmaDec* p, const uint8_t* props, uint32_t propsSize, const ISzAlloc* alloc) {
  LzmaProps decoded;
  SzResult res = LzmaProps_Decode(&decoded, props, propsSize);
  if (res != SZR_OK) return res;
  res = allocate_probs(p, &decoded, alloc);
  if (res != SZR_OK) return res;
  p->props = decoded;
  return SZR_OK;
}

SzResult LzmaDec_Allocate(LzmaDec* p, const uint8_t* props, uint32_t propsSize, const ISzAlloc* alloc) {
  LzmaProps decoded;
  SzResult res = LzmaProps_Decode(&decoded, props, propsSize);
  if (res != SZR_OK) return res;
  res = allocate_probs(p, &decoded, alloc);
  if (res != SZR_OK) return res;
  // Rounded in 64 bits: a dictionary near 4 GiB must not round to 0.
  const uint64_t dict = decoded.dictBytes;
  const uint64_t step = dict < (uint64_t(1) << 22) ? (uint64_t(1) << 12)
                        : dict < (uint64_t(1) << 30) ? (uint64_t(1) << 20)
                                                     : (uint64_t(1) << 22);
  const uint64_t size = (dict + step - 1) & ~(step - 1);
  if (!p->window || size != p->windowSize) {
    alloc->Free(alloc, p->window);
    p->window = static_cast<uint8_t*>(alloc->Alloc(alloc, size));
    if (!p->window) {
      LzmaDec_FreeProbs(p, alloc);
      return SZR_MEMORY;
    }
  }
  p->windowSize = size;
  p->props = decoded;
  return SZR_OK;
}

void LzmaDec_FreeProbs(LzmaDec* p, const ISzAlloc* alloc) {
  alloc->Free(alloc, p->probs);
  p->probs = nullptr;
  p->probsMid = nullptr;
}

void LzmaDec_Free(LzmaDec* p, const ISzAlloc* alloc) {
  LzmaDec_FreeProbs(p, alloc);
  alloc->Free(alloc, p->window);
  p->window = nullptr;
}

void LzmaDec_InitDicAndState(LzmaDec* p, bool resetDictionary, bool resetModel) {
  p->pendingLen = LZMA_PENDING_START;
  p->tailCount = 0;
  if (resetDictionary) {
    p->sinceReset = 0;
    p->dictFull = 0;
    p->pendingLen = LZMA_PENDING_START_RESET;
  }
  if (resetModel) p->pendingLen = LZMA_PENDING_START_RESET;
}

void LzmaDec_Init(LzmaDec* p) {
  p->windowPos = 0;
  LzmaDec_InitDicAndState(p, true, true);
}

SzResult LzmaDec_DecodeToDic(LzmaDec* p, uint64_t limit, const uint8_t* in, size_t* inSize,
                             LzmaFinishMode finishMode, LzmaStatus* status) {
  size_t left = *inSize;
  *inSize = 0;
  *status = LZS_NONE;

  if (p->pendingLen > LZMA_PENDING_END) {
    // The range decoder's five start bytes: a 0, then the code, big-endian.
    for (; left > 0 && p->tailCount < 5; --left, ++*inSize) p->tailBytes[p->tailCount++] = *in++;
    if (p->tailCount != 0 && p->tailBytes[0] != 0) return SZR_DATA;
    if (p->tailCount < 5) {
      *status = LZS_NEED_INPUT;
      return SZR_OK;
    }
    p->code = mem::load_be32(p->tailBytes + 1);
    p->range = 0xFFFFFFFF;
    p->tailCount = 0;
    if (p->pendingLen == LZMA_PENDING_START_RESET) reset_model(p);
    p->pendingLen = 0;
  }

  copy_pending(p, limit);

  bool endCheck = false;
  while (p->pendingLen != LZMA_PENDING_END) {
    if (p->windowPos >= limit) {
      if (p->pendingLen != 0) {
        *status = LZS_UNFINISHED;
        return finishMode == LZF_MUST_END ? SZR_DATA : SZR_OK;
      }
      if (p->code == 0) {
        *status = LZS_END_NO_MARKER;
        return SZR_OK;
      }
      if (finishMode == LZF_PARTIAL_OK) {
        *status = LZS_UNFINISHED;
        return SZR_OK;
      }
      // Only the end marker may follow.
      endCheck = true;
    }

    if (p->tailCount == 0) {
      const uint8_t* inputLimit;
      if (left < kMaxSymbolInput || endCheck) {
        const LzmaTrial trial = LzmaDec_CheckNextSymbol(p, in, left);
        if (trial == LZT_NEED_INPUT) {
          // No symbol needs more than the held bytes can take.
          if (left > sizeof p->tailBytes) return SZR_FAIL;
          memcpy(p->tailBytes, in, left);
          p->tailCount = uint32_t(left);
          *inSize += left;
          *status = LZS_NEED_INPUT;
          return SZR_OK;
        }
        if (endCheck && trial != LZT_MATCH) {
          *status = LZS_UNFINISHED;
          return SZR_DATA;
        }
        inputLimit = in;  // exactly one symbol
      } else {
        inputLimit = in + left - kMaxSymbolInput;
      }
      p->inCursor = in;
      if (LzmaDec_DecodeCore(p, limit, inputLimit) != 0) return SZR_DATA;
      const size_t used = size_t(p->inCursor - in);
      *inSize += used;
      in += used;
      left -= used;
    } else {
      uint32_t total = p->tailCount;
      size_t lookAhead = 0;
      while (total < kMaxSymbolInput && lookAhead < left) p->tailBytes[total++] = in[lookAhead++];
      p->tailCount = total;
      if (total < kMaxSymbolInput || endCheck) {
        const LzmaTrial trial = LzmaDec_CheckNextSymbol(p, p->tailBytes, total);
        if (trial == LZT_NEED_INPUT) {
          *inSize += lookAhead;
          *status = LZS_NEED_INPUT;
          return SZR_OK;
        }
        if (endCheck && trial != LZT_MATCH) {
          *status = LZS_UNFINISHED;
          return SZR_DATA;
        }
      }
      p->inCursor = p->tailBytes;
      if (LzmaDec_DecodeCore(p, limit, p->tailBytes) != 0) return SZR_DATA;
      const size_t read = size_t(p->inCursor - p->tailBytes);
      // The bytes held before this call were too few for a symbol, so the
      // symbol must have read into the look-ahead, and no further than it.
      if (read > total || total - read > lookAhead) return SZR_FAIL;
      const size_t used = lookAhead - (total - read);
      *inSize += used;
      in += used;
      left -= used;
      p->tailCount = 0;
    }
  }

  if (p->code != 0) return SZR_DATA;
  *status = LZS_END_MARKER;
  return SZR_OK;
}

SzResult LzmaDec_DecodeToBuf(LzmaDec* p, uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize,
                             LzmaFinishMode finishMode, LzmaStatus* status) {
  size_t outWanted = *outSize, inLeft = *inSize;
  *outSize = 0;
  *inSize = 0;
  for (;;) {
    if (p->windowPos == p->windowSize) p->windowPos = 0;
    const uint64_t start = p->windowPos;
    uint64_t limit;
    LzmaFinishMode mode;
    if (outWanted > p->windowSize - start) {
      limit = p->windowSize;
      mode = LZF_PARTIAL_OK;
    } else {
      limit = start + outWanted;
      mode = finishMode;
    }
    size_t used = inLeft;
    const SzResult res = LzmaDec_DecodeToDic(p, limit, in, &used, mode, status);
    in += used;
    inLeft -= used;
    *inSize += used;
    const size_t produced = size_t(p->windowPos - start);
    // A call for no output may come without a buffer.
    if (produced) memcpy(out, p->window + start, produced);
    out += produced;
    outWanted -= produced;
    *outSize += produced;
    if (res != SZR_OK) return res;
    if (produced == 0 || outWanted == 0) return SZR_OK;
  }
}

SzResult LzmaDecode(uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize, const uint8_t* props,
                    uint32_t propsSize, LzmaFinishMode finishMode, LzmaStatus* status, const ISzAlloc* alloc) {
  const size_t outCap = *outSize, inCap = *inSize;
  *outSize = 0;
  *inSize = 0;
  *status = LZS_NONE;
  if (inCap < 5) return SZR_INPUT_END;

  LzmaDec p{};
  SzResult res = LzmaDec_AllocateProbs(&p, props, propsSize, alloc);
  if (res != SZR_OK) return res;
  p.window = out;
  p.windowSize = outCap;
  LzmaDec_Init(&p);

  size_t used = inCap;
  res = LzmaDec_DecodeToDic(&p, outCap, in, &used, finishMode, status);
  *inSize = used;
  *outSize = size_t(p.windowPos);
  if (res == SZR_OK && *status == LZS_NEED_INPUT) res = SZR_INPUT_END;
  LzmaDec_FreeProbs(&p, alloc);
  return res;
}
