#include "lzma2_dec.h"

#include <stdlib.h>
#include <string.h>

#include "common/mem.h"

namespace {

// Probabilities are 11-bit estimates of a 0 bit, kept in 32-bit cells; an
// update moves one 1/32 of the way towards the bit seen.
constexpr uint32_t kTop = uint32_t(1) << 24;
constexpr unsigned kProbBits = 11;
constexpr uint32_t kProbOne = uint32_t(1) << kProbBits;
constexpr unsigned kMoveBits = 5;
constexpr uint32_t kProbInit = kProbOne / 2;

constexpr unsigned kLiteralStates = 7;  // states 0-6 follow a literal
constexpr uint32_t kMinMatch = 2;
// The most input one symbol and the normalisation after it can read.
constexpr size_t kSymbolMaxBytes = 20;
// Before the first symbol after a dictionary reset, a code at or above this
// means a repeat, which has nothing to copy.
constexpr uint32_t kFirstSymbolMaxCode = 0xBFFFFBFF;

// Cells relative to probsMid (cell 1664 of the array).
constexpr size_t kMidCell = 1664;
constexpr ptrdiff_t kDistExtra = 0 - 1664;   // slot s: base(s) + node
constexpr ptrdiff_t kRep0Long = 128 - 1664;  // 16 * posState + state
constexpr ptrdiff_t kRepLen = 384 - 1664;
constexpr ptrdiff_t kMatchLen = 896 - 1664;
constexpr ptrdiff_t kIsMatch = 1408 - 1664;  // 16 * posState + state
constexpr ptrdiff_t kDistLow = 0;            // node 1-15
constexpr ptrdiff_t kIsRep = 1680 - 1664;
constexpr ptrdiff_t kIsRep0 = 1692 - 1664;
constexpr ptrdiff_t kIsRep1 = 1704 - 1664;
constexpr ptrdiff_t kIsRep2 = 1716 - 1664;
constexpr ptrdiff_t kDistSlot = 1728 - 1664;  // 64 * lenState + node
constexpr ptrdiff_t kLiteral = 1984 - 1664;   // 768 * context + cell

// Inside a 512-cell length coder: two selector cells, the short and middle
// 3-bit trees per position state (16 cells each), the long 8-bit tree.
constexpr unsigned kLenChoice = 0;
constexpr unsigned kLenChoice2 = 8;
constexpr unsigned kLenMidTree = 8;
constexpr unsigned kLenHighTree = 256;

constexpr uint8_t kNextAfterLiteral[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

uint64_t corrupt() { return FL2_errorValue(FL2_errCorruptBlock); }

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
  [[gnu::always_inline]] unsigned bit(uint32_t* prob) {
    normalize();
    const uint32_t p = *prob;
    const uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
      range = bound;
      *prob = p + ((kProbOne - p) >> kMoveBits);
      return 0;
    }
    range -= bound;
    code -= bound;
    *prob = p - (p >> kMoveBits);
    return 1;
  }
  // Most significant bit first; the result keeps the leading 1.
  [[gnu::always_inline]] unsigned tree(uint32_t* t, unsigned bits) {
    unsigned m = 1;
    const unsigned end = 1u << bits;
    do m = 2 * m + bit(t + m);
    while (m < end);
    return m;
  }
  [[gnu::always_inline]] uint32_t reverse(uint32_t* t, unsigned bits) {
    unsigned m = 1;
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = bit(t + m);
      m = 2 * m + b;
      v |= b << i;
    }
    return v;
  }
  [[gnu::always_inline]] uint32_t direct(unsigned count) {
    uint32_t v = 0;
    do {
      normalize();
      range >>= 1;
      // code - range wraps below zero exactly for a 0 bit.
      code -= range;
      const uint32_t mask = 0 - (code >> 31);
      code += range & mask;
      v = (v << 1) + (mask + 1);
    } while (--count);
    return v;
  }
  [[gnu::always_inline]] uint32_t length(uint32_t* coder, unsigned posState) {
    if (bit(coder + kLenChoice) == 0) return kMinMatch + tree(coder + (posState << 4), 3) - 8;
    if (bit(coder + kLenChoice2) == 0) return kMinMatch + 8 + tree(coder + kLenMidTree + (posState << 4), 3) - 8;
    return kMinMatch + 16 + tree(coder + kLenHighTree, 8) - 256;
  }
};

// Copies n match bytes from dist back, front to back (a short distance
// repeats the last bytes). Words are used where the source is in one piece
// and `wideEnd` (the end of what may be overwritten) leaves 15 spare bytes.
[[gnu::always_inline]] inline void copy_match(uint8_t* window, uint64_t windowSize, uint64_t pos, uint32_t dist,
                                              uint32_t n, uint64_t wideEnd) {
  uint8_t* d = window + pos;
  if (pos >= dist) {
    if (dist == 1) {
      memset(d, d[-1], n);
      return;
    }
    if (pos + n + 15 <= wideEnd) {
      mem::match_copy_wild(d, dist, n);
      return;
    }
    mem::match_copy_exact(d, dist, n);
    return;
  }
  uint64_t src = pos + windowSize - dist;
  for (; n; --n) {
    *d++ = window[src];
    if (++src == windowSize) src = 0;
  }
}

// Decodes symbols while the position is below runLimit and the input below
// inputLimit (at least one), then normalises once more. 1 for corrupt data.
int decode_run(LZMA2_DCtx* p, uint64_t runLimit, const uint8_t* inputLimit, uint64_t wideEnd) {
  uint32_t* const probs = p->probsMid;
  uint8_t* const window = p->window;
  const uint64_t windowSize = p->windowSize;
  const unsigned lc = p->lc;
  const uint32_t lpMask = (uint32_t(1) << p->lp) - 1;
  const uint32_t pbMask = (uint32_t(1) << p->pb) - 1;
  const uint32_t dictFull = p->dictFull;

  RangeDecoder rc{p->range, p->code, p->inCursor};
  uint64_t pos = p->windowPos;
  uint32_t processed = p->sinceReset;
  uint32_t state = p->state;
  uint32_t rep0 = p->recentDist[0], rep1 = p->recentDist[1], rep2 = p->recentDist[2], rep3 = p->recentDist[3];
  uint32_t pending = 0;
  int bad = 0;

  do {
    const unsigned posState = processed & pbMask;
    if (rc.bit(probs + kIsMatch + (posState << 4) + state) == 0) {
      uint32_t* t = probs + kLiteral;
      // The first byte after a dictionary reset has no predecessor.
      if (processed != 0 || dictFull != 0) {
        const unsigned prev = window[(pos == 0 ? windowSize : pos) - 1];
        t += 768 * (((processed & lpMask) << lc) + (prev >> (8 - lc)));
      }
      unsigned m;
      if (state < kLiteralStates) {
        m = rc.tree(t, 8);
      } else {
        // Matched literal: while its bits agree with the byte at rep0, each
        // bit has cells of its own for a 0 and a 1 match bit.
        unsigned matchByte = window[pos >= rep0 ? pos - rep0 : pos + windowSize - rep0];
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
      window[pos++] = uint8_t(m);
      ++processed;
      state = kNextAfterLiteral[state];
      continue;
    }

    uint32_t len;
    if (rc.bit(probs + kIsRep + state) == 0) {
      len = rc.length(probs + kMatchLen, posState);
      const unsigned lenState = len - kMinMatch < 3 ? len - kMinMatch : 3;
      const unsigned slot = rc.tree(probs + kDistSlot + (lenState << 6), 6) - 64;
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        const unsigned n = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << n;
        if (slot < 14) {
          dist += rc.reverse(probs + kDistExtra + dist, n);
        } else {
          dist += rc.direct(n - 4) << 4;
          dist += rc.reverse(probs + kDistLow, 4);
        }
      }
      // No end marker in a chunk: all bits set fails here like any distance
      // beyond the bytes available. A window smaller than the distance (a
      // caller's window used circularly) cannot serve it either.
      if (dist >= (dictFull ? dictFull : processed) || dist >= windowSize) {
        bad = 1;
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist + 1;
      state = state < kLiteralStates ? 7 : 10;
    } else {
      if (rc.bit(probs + kIsRep0 + state) == 0) {
        if (rc.bit(probs + kRep0Long + (posState << 4) + state) == 0) {
          window[pos] = window[pos >= rep0 ? pos - rep0 : pos + windowSize - rep0];
          ++pos;
          ++processed;
          state = state < kLiteralStates ? 9 : 11;
          continue;
        }
      } else {
        uint32_t dist;
        if (rc.bit(probs + kIsRep1 + state) == 0) {
          dist = rep1;
        } else {
          if (rc.bit(probs + kIsRep2 + state) == 0) {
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
      len = rc.length(probs + kRepLen, posState);
      state = state < kLiteralStates ? 8 : 11;
    }

    const uint64_t room = runLimit - pos;
    const uint32_t now = room < len ? uint32_t(room) : len;
    pending = len - now;
    copy_match(window, windowSize, pos, rep0, now, wideEnd);
    pos += now;
    processed += now;
  } while (pos < runLimit && rc.in < inputLimit);

  if (!bad) rc.normalize();
  p->range = rc.range;
  p->code = rc.code;
  p->inCursor = rc.in;
  p->windowPos = pos;
  p->sinceReset = processed;
  p->state = state;
  p->recentDist[0] = rep0;
  p->recentDist[1] = rep1;
  p->recentDist[2] = rep2;
  p->recentDist[3] = rep3;
  p->pendingLen = pending;
  return bad;
}

// Copies the bytes of a match that an earlier limit cut, up to limit.
void copy_pending(LZMA2_DCtx* p, uint64_t limit, uint64_t wideEnd) {
  const uint32_t len = p->pendingLen;
  if (len == 0 || p->windowPos >= limit) return;
  const uint64_t room = limit - p->windowPos;
  const uint32_t n = room < len ? uint32_t(room) : len;
  if (p->dictFull == 0 && p->dictBytes - p->sinceReset <= n) p->dictFull = p->dictBytes;
  p->sinceReset += n;
  p->pendingLen -= n;
  copy_match(p->window, p->windowSize, p->windowPos, p->recentDist[0], n, wideEnd);
  p->windowPos += n;
}

// Decodes symbols up to limit, cutting runs where the dictionary first
// fills so that distances are never tested against more than it keeps.
int decode_core(LZMA2_DCtx* p, uint64_t limit, const uint8_t* inputLimit, uint64_t wideEnd) {
  do {
    uint64_t runLimit = limit;
    if (p->dictFull == 0) {
      const uint32_t rest = p->dictBytes - p->sinceReset;
      if (limit - p->windowPos > rest) runLimit = p->windowPos + rest;
      if (p->sinceReset == 0 && p->code > kFirstSymbolMaxCode) return 1;
    }
    if (decode_run(p, runLimit, inputLimit, wideEnd)) return 1;
    if (p->dictFull == 0 && p->sinceReset >= p->dictBytes) p->dictFull = p->dictBytes;
    copy_pending(p, limit, wideEnd);
  } while (p->windowPos < limit && p->inCursor < inputLimit);
  return 0;
}

// The trial decoder: the next symbol's syntax on copies of the registers,
// every byte checked against the end, no probability changed.
struct TrialDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  const uint8_t* end;
  bool short_input;

  bool normalize() {
    if (range < kTop) {
      if (in == end) {
        short_input = true;
        return false;
      }
      range <<= 8;
      code = (code << 8) | *in++;
    }
    return true;
  }
  unsigned bit(const uint32_t* prob) {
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
  unsigned tree(const uint32_t* t, unsigned bits) {
    unsigned m = 1;
    for (unsigned i = 0; i < bits && !short_input; ++i) m = 2 * m + bit(t + m);
    return m;
  }
  unsigned length(const uint32_t* coder, unsigned posState) {
    if (bit(coder + kLenChoice) == 0) return kMinMatch + tree(coder + (posState << 4), 3) - 8;
    if (bit(coder + kLenChoice2) == 0) return kMinMatch + 8 + tree(coder + kLenMidTree + (posState << 4), 3) - 8;
    return kMinMatch + 16 + tree(coder + kLenHighTree, 8) - 256;
  }
};

// True when the next symbol, with the normalisation after it, reads no more
// than `size` bytes from in.
bool symbol_fits(const LZMA2_DCtx* p, const uint8_t* in, size_t size) {
  TrialDecoder rc{p->range, p->code, in, in + size, false};
  const uint32_t* const probs = p->probsMid;
  const uint32_t state = p->state;
  const uint32_t processed = p->sinceReset;
  const unsigned posState = processed & ((uint32_t(1) << p->pb) - 1);

  if (rc.bit(probs + kIsMatch + (posState << 4) + state) == 0) {
    const uint32_t* t = probs + kLiteral;
    const uint8_t* window = p->window;
    const uint64_t pos = p->windowPos, windowSize = p->windowSize;
    if (processed != 0 || p->dictFull != 0) {
      const unsigned prev = window[(pos == 0 ? windowSize : pos) - 1];
      const uint32_t lpMask = (uint32_t(1) << p->lp) - 1;
      t += 768 * (((processed & lpMask) << p->lc) + (prev >> (8 - p->lc)));
    }
    if (state < kLiteralStates) {
      rc.tree(t, 8);
    } else {
      const uint32_t rep0 = p->recentDist[0];
      unsigned matchByte = window[pos >= rep0 ? pos - rep0 : pos + windowSize - rep0];
      unsigned offs = 0x100, m = 1;
      do {
        matchByte <<= 1;
        const unsigned matchBit = matchByte & offs;
        const unsigned b = rc.bit(t + offs + matchBit + m);
        m = 2 * m + b;
        offs = b ? matchBit : offs ^ matchBit;
      } while (m < 0x100 && !rc.short_input);
    }
  } else if (rc.bit(probs + kIsRep + state) == 0) {
    const unsigned len = rc.length(probs + kMatchLen, posState);
    const unsigned lenState = len - kMinMatch < 3 ? len - kMinMatch : 3;
    const unsigned slot = rc.tree(probs + kDistSlot + (lenState << 6), 6) - 64;
    if (!rc.short_input && slot >= 4) {
      const unsigned n = (slot >> 1) - 1;
      unsigned m = 1;
      if (slot < 14) {
        const unsigned base = (2 | (slot & 1)) << n;
        for (unsigned i = 0; i < n && !rc.short_input; ++i) m = 2 * m + rc.bit(probs + kDistExtra + base + m);
      } else {
        for (unsigned i = 0; i < n - 4 && rc.normalize(); ++i) {
          rc.range >>= 1;
          if (rc.code >= rc.range) rc.code -= rc.range;
        }
        for (unsigned i = 0; i < 4 && !rc.short_input; ++i) m = 2 * m + rc.bit(probs + kDistLow + m);
      }
    }
  } else {
    if (rc.bit(probs + kIsRep0 + state) == 0) {
      if (rc.bit(probs + kRep0Long + (posState << 4) + state) == 0) {
        rc.normalize();
        return !rc.short_input;
      }
    } else if (rc.bit(probs + kIsRep1 + state) != 0) {
      rc.bit(probs + kIsRep2 + state);
    }
    rc.length(probs + kRepLen, posState);
  }
  rc.normalize();
  return !rc.short_input;
}

void reset_model(LZMA2_DCtx* p) {
  const size_t cells = 1984 + (size_t(768) << (p->lc + p->lp));
  for (size_t i = 0; i < cells; ++i) p->probs[i] = kProbInit;
  p->recentDist[0] = p->recentDist[1] = p->recentDist[2] = p->recentDist[3] = 1;
  p->state = 0;
}

uint64_t window_for_dict(uint64_t dict) {
  const uint64_t step = dict < (uint64_t(1) << 22) ? (uint64_t(1) << 12)
                        : dict < (uint64_t(1) << 30) ? (uint64_t(1) << 20)
                                                     : (uint64_t(1) << 22);
  return (dict + step - 1) & ~(step - 1);
}

// Chunk header sizes: 3 for stored chunks, 5 for LZMA chunks, 6 with properties.
size_t header_size(uint8_t control) {
  if (control < 0x80) return 3;
  return control >= 0xC0 ? 6 : 5;
}

uint64_t fail(LZMA2_DCtx* p, uint64_t err) {
  p->chunkState = L2CS_ERROR;
  return err;
}

// Reads and applies the header of the chunk at src (which holds at least its
// header). 0 or an error value.
uint64_t start_chunk(LZMA2_DCtx* p, const uint8_t* src) {
  const uint8_t c = src[0];
  p->control = c;
  if (c < 0x80) {
    if (c > 0x02) return fail(p, corrupt());
    if (c == 0x02 && p->dictResetRequired) return fail(p, corrupt());
    p->unpackLeft = uint64_t(mem::load_be16(src + 1)) + 1;
    if (c == 0x01) {
      p->sinceReset = 0;
      p->dictFull = 0;
      p->dictResetRequired = 0;
      p->stateResetRequired = 1;
      p->modelResetPending = 1;
    }
  } else {
    const unsigned kind = (c >> 5) & 3;
    if (kind == 0 && (p->dictResetRequired || p->stateResetRequired)) return fail(p, corrupt());
    if ((kind == 1 || kind == 2) && p->dictResetRequired) return fail(p, corrupt());
    p->unpackLeft = (uint64_t(c & 0x1F) << 16) + mem::load_be16(src + 1) + 1;
    p->packLeft = uint64_t(mem::load_be16(src + 3)) + 1;
    if (kind >= 2) {
      unsigned b = src[5];
      if (b > 224) return fail(p, corrupt());
      const unsigned lc = b % 9;
      b /= 9;
      const unsigned lp = b % 5, pb = b / 5;
      if (lc + lp > 4) return fail(p, corrupt());
      p->lc = uint8_t(lc);
      p->lp = uint8_t(lp);
      p->pb = uint8_t(pb);
    }
    if (kind == 3) {
      p->sinceReset = 0;
      p->dictFull = 0;
    }
    if (kind >= 1) p->modelResetPending = 1;
    p->dictResetRequired = 0;
    p->stateResetRequired = 0;
  }
  p->chunkState = L2CS_DATA;
  p->rangeInitPending = 1;
  p->pendingLen = 0;
  return 0;
}

uint64_t decode_chunks(LZMA2_DCtx* p, uint64_t limit, const uint8_t* src, size_t* srcLen, LZMA2_finishMode finishMode,
                       bool wide) {
  const size_t inSize = *srcLen;
  size_t used = 0;
  const uint64_t wideEnd = wide ? limit : 0;
  for (;;) {
    if (p->chunkState == L2CS_FINISHED) {
      *srcLen = inSize;
      return L2S_FINISHED;
    }
    if (p->chunkState == L2CS_CONTROL) {
      const size_t avail = inSize - used;
      if (avail == 0) break;
      if (src[used] == 0x00) {
        p->chunkState = L2CS_FINISHED;
        *srcLen = used + 1;
        return L2S_FINISHED;
      }
      if (avail < 3 || avail < header_size(src[used])) break;
      const uint64_t err = start_chunk(p, src + used);
      if (err) {
        *srcLen = used;
        return err;
      }
      used += header_size(src[used]);
    }

    // Inside a chunk.
    if (p->windowPos == limit) {
      *srcLen = used;
      if (finishMode == L2F_PARTIAL_OK) return L2S_OUTPUT_FULL;
      return fail(p, FL2_errorValue(FL2_errDstTooSmall));
    }
    const uint64_t out = limit - p->windowPos < p->unpackLeft ? limit - p->windowPos : p->unpackLeft;
    const size_t avail = inSize - used;

    if (p->control < 0x80) {
      if (avail == 0) break;
      const size_t n = avail < out ? avail : size_t(out);
      memcpy(p->window + p->windowPos, src + used, n);
      if (p->dictFull == 0 && p->dictBytes - p->sinceReset <= n) p->dictFull = p->dictBytes;
      p->sinceReset += uint32_t(n);
      p->windowPos += n;
      p->unpackLeft -= n;
      used += n;
      if (p->unpackLeft == 0) p->chunkState = L2CS_CONTROL;
      continue;
    }

    // An LZMA chunk: either the rest of its data is all here ("whole") and
    // decoding may run to its last byte, or only a part is, and decoding
    // keeps kSymbolMaxBytes in hand so that no symbol reads past the input.
    const bool whole = avail >= p->packLeft;
    if (!whole && avail < kSymbolMaxBytes) break;
    const uint8_t* const begin = src + used;
    const uint8_t* const end = begin + (whole ? size_t(p->packLeft) : avail);
    const uint8_t* cur = begin;
    const uint64_t startPos = p->windowPos;
    const uint64_t chunkLimit = startPos + out;
    bool needInput = false;

    copy_pending(p, chunkLimit, wideEnd);
    if (p->rangeInitPending) {
      if (end - cur < 5) {
        needInput = true;
      } else {
        if (cur[0] != 0) return *srcLen = used, fail(p, corrupt());
        p->code = mem::load_be32(cur + 1);
        p->range = 0xFFFFFFFF;
        cur += 5;
        p->rangeInitPending = 0;
      }
    }
    while (!needInput && p->windowPos < chunkLimit) {
      if (p->modelResetPending) {
        reset_model(p);
        p->modelResetPending = 0;
      }
      const size_t left = size_t(end - cur);
      const uint8_t* inputLimit;
      if (left > kSymbolMaxBytes) {
        inputLimit = end - kSymbolMaxBytes;
      } else if (!whole) {
        needInput = true;
        break;
      } else if (left == kSymbolMaxBytes) {
        inputLimit = cur;
      } else {
        // The chunk's last bytes: a symbol is decoded only once a trial shows
        // it fits in them; one that does not is a damaged chunk, and reading
        // on would leave the chunk (and, after the last one, the input).
        if (!symbol_fits(p, cur, left)) return *srcLen = size_t(cur - src), fail(p, corrupt());
        inputLimit = cur;
      }
      p->inCursor = cur;
      const int bad = decode_core(p, chunkLimit, inputLimit, wideEnd);
      cur = p->inCursor;
      if (bad) return *srcLen = size_t(cur - src), fail(p, corrupt());
    }

    const size_t read = size_t(cur - begin);
    used += read;
    p->packLeft -= read;
    p->unpackLeft -= p->windowPos - startPos;
    if (needInput) {
      if (p->packLeft == 0 || p->unpackLeft == 0) return *srcLen = used, fail(p, corrupt());
      break;
    }
    if (p->unpackLeft == 0) {
      // A chunk's data end with the range decoder flushed and no match cut.
      if (p->pendingLen != 0 || p->code != 0) return *srcLen = used, fail(p, corrupt());
      p->chunkState = L2CS_CONTROL;
    }
  }
  *srcLen = used;
  return L2S_NEED_INPUT;
}

}  // namespace

uint64_t LZMA2_getDictSizeFromProp(uint8_t prop) {
  if (prop > 40) return corrupt();
  if (prop == 40) return FL2_errorValue(FL2_errGeneric);
  return uint64_t(2 | (prop & 1)) << (prop / 2 + 11);
}

uint64_t LZMA2_getUnpackSize(const uint8_t* buf, size_t size) {
  const uint64_t unknown = ~uint64_t(0);
  uint64_t total = 0;
  size_t pos = 1;
  for (;;) {
    if (pos >= size) return unknown;
    const uint8_t c = buf[pos];
    if (c == 0) return total;
    if (size - pos < 3 || (c > 0x02 && c < 0x80)) return unknown;
    const size_t header = header_size(c);
    if (size - pos < header) return unknown;
    uint64_t step;
    if (c < 0x80) {
      step = uint64_t(mem::load_be16(buf + pos + 1)) + 1;
      total += step;
    } else {
      total += (uint64_t(c & 0x1F) << 16) + mem::load_be16(buf + pos + 1) + 1;
      step = uint64_t(mem::load_be16(buf + pos + 3)) + 1;
    }
    step += header;
    if (step >= size - pos) return unknown;
    pos += size_t(step);
  }
}

LZMA2_parseRes LZMA2_parseInput(const uint8_t* buf, size_t offset, int64_t available, LZMA2_chunkInfo* info) {
  info->chunkBytes = 0;
  info->unpackedBytes = 0;
  if (available <= 0) return L2C_ERROR;
  const uint8_t* h = buf + offset;
  const uint8_t c = h[0];
  if (c == 0) {
    info->chunkBytes = 1;
    return L2C_END;
  }
  if (c > 0x02 && c < 0x80) return L2C_ERROR;
  const size_t header = header_size(c);
  if (uint64_t(available) < header) return L2C_NEED_MORE;
  if (c < 0x80) {
    info->unpackedBytes = uint64_t(mem::load_be16(h + 1)) + 1;
    info->chunkBytes = header + info->unpackedBytes;
    return L2C_CHUNK;
  }
  info->unpackedBytes = (uint64_t(c & 0x1F) << 16) + mem::load_be16(h + 1) + 1;
  info->chunkBytes = header + uint64_t(mem::load_be16(h + 3)) + 1;
  return c >= 0xE0 ? L2C_DICT_RESET : L2C_CHUNK;
}

void LZMA_constructDCtx(LZMA2_DCtx* dec) {
  dec->window = nullptr;
  dec->windowPos = 0;
  dec->windowSize = 0;
  dec->windowIsExternal = 1;
  dec->chunkState = L2CS_FINISHED;
  dec->probsMid = dec->probs + kMidCell;
}

void LZMA_destructDCtx(LZMA2_DCtx* dec) {
  if (!dec->windowIsExternal) free(dec->window);
  dec->window = nullptr;
}

uint64_t LZMA2_decMemoryUsage(uint64_t dictSize) { return window_for_dict(dictSize) + sizeof(LZMA2_DCtx); }

uint64_t LZMA2_initDecoder(LZMA2_DCtx* dec, uint8_t dictProp, uint8_t* window, size_t windowSize) {
  const uint64_t size = LZMA2_getDictSizeFromProp(dictProp);
  if (FL2_isError(size)) return size;
  if (window) {
    if (!dec->windowIsExternal) free(dec->window);
    dec->window = window;
    dec->windowIsExternal = 1;
    dec->windowSize = windowSize;
  } else {
    const uint64_t n = window_for_dict(size);
    if (dec->windowIsExternal || !dec->window || dec->windowSize != n) {
      if (!dec->windowIsExternal) free(dec->window);
      dec->window = static_cast<uint8_t*>(malloc(size_t(n)));
      dec->windowIsExternal = 0;
      dec->windowSize = dec->window ? n : 0;
      if (!dec->window) {
        // Nothing to decode into: every later call fails until a new start.
        dec->chunkState = L2CS_ERROR;
        return FL2_errorValue(FL2_errOutOfMemory);
      }
    }
  }
  dec->dictBytes = uint32_t(size);
  // A stream may begin with a stored chunk 0x01 and a kind-1 chunk, which
  // resets the model without giving properties: it decodes with these.
  dec->lc = 2;
  dec->lp = 0;
  dec->pb = 2;
  dec->chunkState = L2CS_CONTROL;
  dec->dictResetRequired = 1;
  dec->stateResetRequired = 1;
  dec->rangeInitPending = 1;
  dec->modelResetPending = 1;
  dec->windowPos = 0;
  dec->pendingLen = 0;
  dec->sinceReset = 0;
  dec->dictFull = 0;
  return 0;
}

uint64_t LZMA2_decodeToDic(LZMA2_DCtx* dec, size_t limit, const uint8_t* src, size_t* srcLen,
                           LZMA2_finishMode finishMode) {
  if (dec->chunkState == L2CS_ERROR) return corrupt();
  if (limit > dec->windowSize) limit = size_t(dec->windowSize);
  return decode_chunks(dec, limit, src, srcLen, finishMode, dec->windowIsExternal != 0);
}

uint64_t LZMA2_decodeToBuf(LZMA2_DCtx* dec, uint8_t* dst, size_t* dstLen, const uint8_t* src, size_t* srcLen,
                           LZMA2_finishMode finishMode) {
  size_t wanted = *dstLen, inLeft = *srcLen;
  *dstLen = 0;
  *srcLen = 0;
  for (;;) {
    if (dec->windowPos == dec->windowSize) dec->windowPos = 0;
    const uint64_t start = dec->windowPos;
    uint64_t limit;
    LZMA2_finishMode mode;
    if (wanted > dec->windowSize - start) {
      limit = dec->windowSize;
      mode = L2F_PARTIAL_OK;
    } else {
      limit = start + wanted;
      mode = finishMode;
    }
    size_t used = inLeft;
    // The window is reused circularly here, so no copy may write past its
    // own bytes.
    const uint64_t res =
        dec->chunkState == L2CS_ERROR ? corrupt() : decode_chunks(dec, limit, src, &used, mode, false);
    src += used;
    inLeft -= used;
    *srcLen += used;
    const size_t produced = size_t(dec->windowPos - start);
    if (produced) memcpy(dst, dec->window + start, produced);
    dst += produced;
    wanted -= produced;
    *dstLen += produced;
    if (FL2_isError(res)) return res;
    if (res == L2S_FINISHED) return 1;
    if (produced == 0 || wanted == 0) return 0;
  }
}
