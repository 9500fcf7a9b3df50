// Lizard decoder: frame loop, sequence decoding in both token formats, and the
// dictionary and streaming entry points, which only widen the match window.
//
// Every size read from the input is compared with the bytes that remain
// before any pointer is formed from it, so malformed input never moves a
// position outside the caller's buffers. Runs and matches are copied in
// 16-byte steps; the format's 16-byte margins (runs and matches end 16 bytes
// before the capacity end, runs leave 16 or 18 bytes of the literals stream)
// are what keep those steps inside the buffers.
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "lizard.h"
#include "lizard_huf.h"

namespace {

#define LIZARD_LIKELY(x) __builtin_expect(!!(x), 1)
#define LIZARD_UNLIKELY(x) __builtin_expect(!!(x), 0)

constexpr int kMinLevel = 10;
constexpr int kMaxLevel = 49;
constexpr size_t kStoredFlag = 0x80;
constexpr unsigned kInvalidFlag = 0x10;
// A Huffman-coded stream decodes to at most one block of input.
constexpr size_t kMaxHufStream = 0x20000;
// Work buffer: one region per stream that may be Huffman-coded.
constexpr size_t kWorkSize = 4 * kMaxHufStream;
constexpr size_t kLiteralsRegion = 0;
constexpr size_t kTokensRegion = 0x20000;
constexpr size_t kOffsets24Region = 0x40000;
constexpr size_t kOffsets16Region = 0x60000;
// A detached dictionary longer than the largest offset cannot be overreached.
constexpr size_t kMaxOffset = 0xFFFFFF;

enum token_format { kLz4Style = 0, kRepeatOffset = 1 };

// Token format per level, row level - 10.
constexpr signed char kTokenFormat[kMaxLevel - kMinLevel + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10-19
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 20-29
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 30-39
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 40-49
};

// Where matches may reach: the window start W lies wback bytes before the
// frame's output start; below W come the last dict_size bytes before dict_end.
struct window {
  size_t wback;
  const uint8_t* dict_end;
  size_t dict_size;
};

struct stream {
  const uint8_t* p;
  const uint8_t* end;
};

struct block_streams {
  stream off16, off24, tokens, literals;
};

// Reads a length extension at p: a byte below 254, or 254 then u16, or 255
// then u24. The caller has made sure the bytes it reads exist.
inline size_t extension(const uint8_t*& p) {
  const uint32_t b = p[0];
  if (LIZARD_LIKELY(b < 254)) {
    p += 1;
    return b;
  }
  if (b == 254) {
    const size_t v = mem::load_le16(p + 1);
    p += 3;
    return v;
  }
  const size_t v = mem::load_le24(p + 1);
  p += 4;
  return v;
}

// The repeat-offset format's extension: all its bytes must lie before end.
inline bool extension_inside(const uint8_t*& p, const uint8_t* end, size_t& v) {
  const size_t left = size_t(end - p);
  if (left == 0) return false;
  const size_t need = p[0] < 254 ? 1 : p[0] == 254 ? 3 : 4;
  if (left < need) return false;
  v = extension(p);
  return true;
}

// Literal run: 16-byte steps from the literals stream (which never overlaps
// the output); at least one step, even for n = 0.
inline void copy_run(uint8_t* op, const uint8_t* lp, size_t n) {
  uint8_t* const e = op + n;
  do {
    mem::copy16(op, lp);
    op += 16;
    lp += 16;
  } while (op < e);
}

// Match from the output side: 16-byte steps, each two 8-byte moves in
// increasing address order that read before they write, so offsets of 8 or
// more repeat overlapping data. From 16 on the two moves cannot see each
// other's bytes and one 16-byte move does the same. At least one step is made,
// also for n = 0.
inline void copy_match(uint8_t* op, size_t offset, size_t n) {
  uint8_t* const e = op + n;
  const uint8_t* m = op - offset;
  if (LIZARD_LIKELY(offset >= 16)) {
    do {
      mem::copy16(op, m);
      op += 16;
      m += 16;
    } while (op < e);
  } else {
    do {
      mem::store64(op, mem::load64(m));
      mem::store64(op + 8, mem::load64(m + 8));
      op += 16;
      m += 16;
    } while (op < e);
  }
}

// Match that starts c bytes before the window start w, inside the detached
// dictionary; exact copies. The part after the dictionary continues at w and
// is copied byte by byte when it reads bytes this copy writes.
inline void copy_dict_match(uint8_t* op, size_t c, size_t n, const window& win, const uint8_t* w) {
  const uint8_t* src = win.dict_end - c;
  if (n <= c) {
    std::memmove(op, src, n);
    return;
  }
  std::memmove(op, src, c);
  uint8_t* d = op + c;
  const size_t rest = n - c;
  if (rest <= size_t(d - w)) {
    std::memcpy(d, w, rest);
  } else {
    for (size_t i = 0; i < rest; ++i) d[i] = w[i];
  }
}

// Decodes one sequence block into [op, cend). out0 is the frame's output
// start (the window is measured from it). Returns the bytes written, 0, -1 or
// -(k + 1) after the k-th token. With Partial, stops once target bytes of
// this block are written.
template <int Format, bool Partial>
int decode_sequences(const block_streams& s, uint8_t* const out0, uint8_t* op, uint8_t* const cend,
                     const window& win, size_t target) {
  uint8_t* const ostart = op;
  const uint8_t* tp = s.tokens.p;
  const uint8_t* const tstart = tp;
  const uint8_t* const tend = s.tokens.end;
  const uint8_t* lp = s.literals.p;
  const uint8_t* const lend = s.literals.end;

  if (op == cend) return (tend - tp == 1 && tp[0] == 0) ? 0 : -1;

  // Checks a match's window and capacity, then copies it. Returns false on a
  // failed check.
  auto match = [&](size_t offset, size_t len) -> bool {
    if (LIZARD_UNLIKELY(len > size_t(cend - op) || size_t(cend - op) - len < 16)) return false;
    const size_t back = size_t(op - out0) + win.wback;  // bytes from W to op
    if (LIZARD_LIKELY(offset <= back)) {
      copy_match(op, offset, len);
    } else {
      const size_t c = offset - back;
      if (c > win.dict_size) return false;
      copy_dict_match(op, c, len, win, out0 - win.wback);
    }
    op += len;
    return true;
  };
  auto reached = [&]() { return size_t(op - ostart) >= target; };

  if (Format == kLz4Style) {
    while (tp < tend) {
      const unsigned t = *tp++;
      size_t lit = t & 15;
      if (lit == 15) {
        if (LIZARD_UNLIKELY(lend - lp < 5)) goto fail;
        lit += extension(lp);
      }
      {
        const size_t room = size_t(cend - op), left = size_t(lend - lp);
        if (LIZARD_UNLIKELY(room < 16 || lit > room - 16 || left < 18 || lit > left - 18)) goto fail;
      }
      copy_run(op, lp, lit);
      op += lit;
      lp += lit;
      if (Partial && reached()) return int(op - ostart);
      const size_t offset = mem::load_le16(lp);
      lp += 2;
      size_t len = (t >> 4) + 4;
      if (len == 19) {
        if (LIZARD_UNLIKELY(lend - lp < 5)) goto fail;
        len += extension(lp);
      }
      if (LIZARD_UNLIKELY(!match(offset, len))) goto fail;
      if (Partial && reached()) return int(op - ostart);
    }
  } else {
    if (Partial && tp < tend && reached()) return 0;
    const uint8_t* o16 = s.off16.p;
    const uint8_t* o24 = s.off24.p;
    size_t last = 0;
    while (tp < tend) {
      const unsigned t = *tp++;
      size_t offset, len;
      if (t < 32) {
        len = t + 16;
        if (t == 31) {
          size_t v;
          if (LIZARD_UNLIKELY(!extension_inside(lp, lend, v))) goto fail;
          len = 47 + v;
        }
        if (LIZARD_UNLIKELY(s.off24.end - o24 < 3)) goto fail;
        offset = last = mem::load_le24(o24);
        o24 += 3;
      } else {
        size_t lit = t & 7;
        if (lit == 7) {
          size_t v;
          if (LIZARD_UNLIKELY(!extension_inside(lp, lend, v))) goto fail;
          lit += v;
        }
        {
          const size_t room = size_t(cend - op), left = size_t(lend - lp);
          if (LIZARD_UNLIKELY(room < 16 || lit > room - 16 || left < 16 || lit > left - 16)) goto fail;
        }
        copy_run(op, lp, lit);
        op += lit;
        lp += lit;
        if (t & 0x80) {
          offset = last;
        } else {
          if (LIZARD_UNLIKELY(s.off16.end - o16 < 2)) goto fail;
          offset = last = mem::load_le16(o16);
          o16 += 2;
        }
        len = (t >> 3) & 15;
        if (len == 15) {
          size_t v;
          if (LIZARD_UNLIKELY(!extension_inside(lp, lend, v))) goto fail;
          len += v;
        }
      }
      if (LIZARD_UNLIKELY(!match(offset, len))) goto fail;
      if (Partial && tp < tend && reached()) return int(op - ostart);
    }
  }

  {
    // Final literals: exactly the rest of the literals stream.
    const size_t n = size_t(lend - lp);
    if (LIZARD_UNLIKELY(n > size_t(cend - op))) goto fail;
    // An empty output may have no buffer at all: copy only something.
    if (n) std::memcpy(op, lp, n);
    op += n;
  }
  return int(op - ostart);

fail:
  return -int(tp - tstart) - 1;
}

// Reads one stream header at q (plain, or Huffman-coded into region when
// huffman is set). Returns false when it does not fit in the input or does not
// decode.
bool read_stream(const uint8_t*& q, const uint8_t* iend, bool huffman, uint8_t* region, stream& out) {
  const size_t left = size_t(iend - q);
  if (huffman) {
    if (left < 6) return false;
    const size_t r = mem::load_le24(q), c = mem::load_le24(q + 3);
    if (r > kMaxHufStream || c > left - 6) return false;
    const size_t got = lizard::huf::decompress(region, r, q + 6, c);
    if (lizard::huf::is_error(got) || got != r) return false;
    out = {region, region + r};
    q += 6 + c;
  } else {
    if (left < 3) return false;
    const size_t s = mem::load_le24(q);
    if (s > left - 3) return false;
    out = {q + 3, q + 3 + s};
    q += 3 + s;
  }
  return true;
}

// The frame loop from the first block on. With Partial, stops once target
// bytes are written; each sequence block gets the same target, counted from
// its own start.
template <int Format, bool Partial>
int decode_blocks(const uint8_t* p, const uint8_t* const iend, uint8_t* const out0, uint8_t* const cend,
                  const window& win, size_t target, uint8_t* work) {
  uint8_t* op = out0;
  while (p < iend) {
    const unsigned flag = *p;
    const size_t left = size_t(iend - p);
    if (flag == kStoredFlag) {
      if (left < 4) return -1;
      const size_t n = mem::load_le24(p + 1);
      if (n > left - 4 || n > size_t(cend - op)) return -1;
      if (n) std::memcpy(op, p + 4, n);
      op += n;
      p += 4 + n;
    } else {
      if (flag & kInvalidFlag) return -1;
      if (left < 16) return -1;
      // The lengths stream is never used: its bytes are skipped.
      const size_t skip = mem::load_le24(p + 1);
      if (skip > left - 7) return -1;
      const uint8_t* q = p + 4 + skip;
      block_streams s;
      if (!read_stream(q, iend, flag & 0x04, work + kOffsets16Region, s.off16) ||
          !read_stream(q, iend, flag & 0x08, work + kOffsets24Region, s.off24) ||
          !read_stream(q, iend, flag & 0x02, work + kTokensRegion, s.tokens) ||
          !read_stream(q, iend, flag & 0x01, work + kLiteralsRegion, s.literals))
        return -1;
      p = q;
      const int r = decode_sequences<Format, Partial>(s, out0, op, cend, win, target);
      if (r <= 0) return r;
      op += r;
    }
    if (Partial && size_t(op - out0) >= target) break;
  }
  return int(op - out0);
}

int decode_frame(const uint8_t* in, int in_size, uint8_t* out, int capacity, const window& win, bool partial,
                 int target) {
  if (in_size <= 0) return 0;
  const int level = in[0];
  if (level < kMinLevel || level > kMaxLevel) return -1;
  // A negative capacity would put the capacity end before the output.
  if (capacity < 0) return -1;
  const int format = kTokenFormat[level - kMinLevel];
  uint8_t* work = static_cast<uint8_t*>(std::malloc(kWorkSize));
  if (!work) return -1;
  int r = 0;
  if (in_size > 1) {
    const uint8_t* const iend = in + in_size;
    uint8_t* const cend = out + capacity;
    const size_t t = target > 0 ? size_t(target) : 0;
    if (!partial)
      r = format == kLz4Style ? decode_blocks<kLz4Style, false>(in + 1, iend, out, cend, win, 0, work)
                              : decode_blocks<kRepeatOffset, false>(in + 1, iend, out, cend, win, 0, work);
    else
      r = format == kLz4Style ? decode_blocks<kLz4Style, true>(in + 1, iend, out, cend, win, t, work)
                              : decode_blocks<kRepeatOffset, true>(in + 1, iend, out, cend, win, t, work);
  }
  std::free(work);
  return r;
}

const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

constexpr window kNoWindow = {0, nullptr, 0};

}  // namespace

int Lizard_decompress_safe(const char* source, char* dest, int compressedSize, int maxDecompressedSize) {
  return decode_frame(bytes(source), compressedSize, bytes(dest), maxDecompressedSize, kNoWindow, false, 0);
}

int Lizard_decompress_safe_partial(const char* source, char* dest, int compressedSize, int targetOutputSize,
                                   int maxDecompressedSize) {
  return decode_frame(bytes(source), compressedSize, bytes(dest), maxDecompressedSize, kNoWindow, true,
                      targetOutputSize);
}

Lizard_decodeState* Lizard_createStreamDecode() {
  return static_cast<Lizard_decodeState*>(std::calloc(1, sizeof(Lizard_decodeState)));
}

int Lizard_freeStreamDecode(Lizard_decodeState* state) {
  std::free(state);
  return 0;
}

int Lizard_setStreamDecode(Lizard_decodeState* state, const char* dictionary, int dictionaryLength) {
  if (dictionaryLength < 0) return 0;
  state->detachedDict = nullptr;
  state->detachedDictSize = 0;
  state->historyEnd = bytes(dictionary) + dictionaryLength;
  state->historySize = uint64_t(dictionaryLength);
  return 1;
}

int Lizard_decompress_safe_continue(Lizard_decodeState* state, const char* source, char* dest, int compressedSize,
                                    int maxDecompressedSize) {
  uint8_t* const out = bytes(dest);
  if (state->historyEnd != out) {
    // A new buffer: the previous output becomes the detached dictionary.
    state->detachedDictSize = state->historySize;
    state->detachedDict = state->historyEnd - state->historySize;
    const window win = {0, state->historyEnd, size_t(state->detachedDictSize)};
    const int r = decode_frame(bytes(source), compressedSize, out, maxDecompressedSize, win, false, 0);
    if (r > 0) {
      state->historySize = uint64_t(r);
      state->historyEnd = out + r;
    }
    return r;
  }
  const window win = {size_t(state->historySize), state->detachedDict + state->detachedDictSize,
                      size_t(state->detachedDictSize)};
  const int r = decode_frame(bytes(source), compressedSize, out, maxDecompressedSize, win, false, 0);
  if (r > 0) {
    state->historySize += uint64_t(r);
    state->historyEnd += r;
  }
  return r;
}

int Lizard_decompress_safe_usingDict(const char* source, char* dest, int compressedSize, int maxDecompressedSize,
                                     const char* dictionary, int dictionaryLength) {
  if (dictionaryLength < 0) return -1;
  if (dictionaryLength == 0) return Lizard_decompress_safe(source, dest, compressedSize, maxDecompressedSize);
  window win;
  if (dictionary + dictionaryLength == dest) {
    // A prefix: the window reaches back over it (from 16 MiB - 1 on, as far
    // as any offset can).
    const size_t n = size_t(dictionaryLength);
    win = {n < kMaxOffset ? n : kMaxOffset + 1, nullptr, 0};
  } else {
    win = {0, bytes(dictionary) + dictionaryLength, size_t(dictionaryLength)};
  }
  return decode_frame(bytes(source), compressedSize, bytes(dest), maxDecompressedSize, win, false, 0);
}

int Lizard_decompress_safe_forceExtDict(const char* source, char* dest, int compressedSize, int maxDecompressedSize,
                                        const char* dictionary, int dictionaryLength) {
  if (dictionaryLength < 0) return -1;
  const window win = {0, bytes(dictionary) + dictionaryLength, size_t(dictionaryLength)};
  return decode_frame(bytes(source), compressedSize, bytes(dest), maxDecompressedSize, win, false, 0);
}
