// The greedy and lazy compressors: one compiled instance per combination of
// match finder and coder. An instance reads the input through "read" into
// the window, keeps it 1,200 bytes ahead of the parsing position, moves the
// window by a large step when it fills, delta-codes numeric tables when the
// method asks, and ends the stream with the end marker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "tor_datatables.h"
#include "tor_lz77coder.h"
#include "tor_matchfinders.h"
#include "tor_memory.h"
#include "tornado.h"

namespace tornado {

// Largest read and the bytes kept ahead of the parser; no match reaches into
// the last 600 bytes held.
constexpr uint32_t kReadChunk = 262144;
constexpr ptrdiff_t kLookAhead = 1200;
constexpr ptrdiff_t kTailLiterals = 600;
constexpr int kEndMarker = 0x3FFFFFFF;

// ---- Positions entered into a finder after a match of length L at p ----
// (p and, for the lazy parser, p + 1 are already entered by the searches.)

inline void update_after_match(MatchFinder1&, uint8_t*, int, int) {}

inline void update_after_match(MatchFinder2& mf, uint8_t* p, int L, int) {
  mf.update_hash(p + 1);
  mf.update_hash(p + L - 2);
  mf.update_hash(p + L - 1);
}

inline void update_after_match(CachingMatchFinder<4>& mf, uint8_t* p, int L, int step) {
  mf.update_hash1(p + 1);
  if (L > 3) {
    for (uint8_t* q = p + 2; q < p + L - 1; q += step) mf.update_hash1(q);
    mf.update_hash1(p + L - 1);
  }
}

using LazyCaching4 = Hash3<CachingMatchFinder<4>, 14, 10, false>;
using LazyCycled5 = Hash3<CombineMF<CycledCachingMatchFinder<5>, ExactMatchFinder<4, true>>, 16, 12, true>;
using LazyCycled7 = Hash3<CombineMF<CycledCachingMatchFinder<7>, CycledCachingMatchFinder<4>>, 16, 12, true>;

inline void update_after_match(LazyCaching4& mf, uint8_t* p, int L, int step) {
  if (L > 2) {
    mf.update_hash1(p + 2);
    mf.update_3(p + 2);
  }
  if (L > 4) {
    for (uint8_t* q = p + 3; q < p + L - 1; q += step) mf.update_hash1(q);
    mf.update_hash1(p + L - 1);
    mf.update_3(p + L - 1);
  }
}

inline void update_after_match(LazyCycled5& mf, uint8_t* p, int L, int step) {
  if (L <= 2) return;
  for (uint8_t* q = p + 2; q < p + L; ++q) {
    mf.update_hash(q);
    mf.update_short(q);
  }
  mf.aux.update_hash(p + 2);
  if (L > 4) {
    for (uint8_t* q = p + 3; q < p + L - 1; q += step) mf.aux.update_hash(q);
    mf.aux.update_hash(p + L - 1);
  }
}

inline void update_after_match(LazyCycled7& mf, uint8_t* p, int L, int) {
  for (uint8_t* q = p + 2; q < p + L; ++q) {
    mf.update_hash(q);
    mf.aux.update_hash(q);
    mf.update_short(q);
  }
}

// The lazy parser over a finder: a match at p is coded only when the match
// at p + 1 (extended back over p when the byte before its source agrees)
// is not better; the look-ahead found is reused at p + 1 after a literal.
template <class MF>
struct LazyMatching : MF {
  using MF::MF;
  using base_type = MF;
  bool cached = false;  // a look-ahead result for the current position
  int cached_len = 0;
  const uint8_t* cached_src = nullptr;

  // The finder lost its positions: p is searched afresh.
  void drop() { cached = false; }
  // p, already entered by the look-ahead, continues with no current match.
  void no_match() {
    cached = true;
    cached_len = 1;
  }
  // After the window moved down by n bytes: a look-ahead whose source left
  // the window counts as no match.
  void moved(uint8_t* buf, uint32_t n) {
    if (!cached || cached_len < 2) return;
    if (cached_src - buf < ptrdiff_t(n) + 1) cached_len = 1;
    else cached_src -= n;
  }
};

// The lazy parser's decision at p between the current match (length m,
// distance t; m = 1: none), the look-ahead match at p + 1 (W, o; W = 1:
// none) taken one byte earlier when it extends back over p, and a literal.
// Divisions and comparisons are unsigned.
enum class LazyChoice { kExtended, kLiteral, kCurrent };

inline LazyChoice lazy_choice(uint32_t m, uint32_t t, uint32_t W, uint32_t o, bool extends) {
  if (extends) {
    const uint32_t W1 = W + 1;
    if ((W1 >= m && o < t) || (W1 == m + 1 && o / 64 <= t) || W1 > m + 1 || (W + 2 >= m && m > 1 && o < t / 64))
      return LazyChoice::kExtended;
  }
  if ((W >= m && o < t / 4) || (W == m + 1 && o / 64 <= t) || W > m + 1 || (W + 1 >= m && m > 1 && o < t / 64) ||
      m < 2)
    return LazyChoice::kLiteral;
  return LazyChoice::kCurrent;
}

template <class T>
struct is_lazy : std::false_type {
  using base_type = T;
};
template <class MF>
struct is_lazy<LazyMatching<MF>> : std::true_type {
  using base_type = MF;
};

// Whether a coder carries table records (the byte and bit coders cannot).
template <class Coder>
constexpr bool kCarriesTables = !std::is_same_v<Coder, LZ77_ByteCoder> && !std::is_same_v<Coder, LZ77_BitCoder>;

// The output buffer: one refill's worth when reading, else room for the
// whole input at 1.25 bytes per byte. In 64 bits: an in-memory input above
// 1.6 GiB must not wrap it.
inline uint64_t compressor_outbuf(uint32_t buffer, int bytes) {
  return bytes == -1 ? std::min<uint64_t>(uint64_t(buffer) + 512, kReadChunk)
                     : uint64_t(bytes) + uint64_t(bytes) / 4 + 512;
}

template <class MatchFinder>
MatchFinder* make_finder(uint8_t* buf, const PackMethod& m) {
  const uint32_t hs = uint32_t(m.hash_size), ahs = uint32_t(m.aux_hash_size);
  if constexpr (std::is_constructible_v<MatchFinder, uint8_t*, uint32_t, int, uint32_t, int>)
    return new MatchFinder(buf, hs, m.hash_row_width, ahs, m.aux_hash_row_width);
  else
    return new MatchFinder(buf, hs, m.hash_row_width);
}

// Compresses the input into one stream (see the file comment). With
// bytes >= 0 the input is already in buf; else buf holds buffer + 1,200
// bytes and the input arrives through "read". Returns 0 or a negative code.
template <class MatchFinder, class Coder, int kMinLen>
int tor_compress_chunk(PackMethod& m, tor_callback callback, void* auxdata, uint8_t* buf, int bytes) {
  constexpr bool kLazy = is_lazy<MatchFinder>::value;
  const uint32_t buffer = uint32_t(m.buffer);
  const uint32_t r = std::min<uint32_t>(m.shift > 0 ? uint32_t(m.shift) : buffer, kReadChunk);

  uint8_t* data_end;
  uint8_t* refill;
  int last_read = 1;
  if (bytes == -1) {
    const int got = callback("read", buf, int(r), auxdata);
    if (got < 0) return got;
    last_read = got;
    data_end = buf + got;
    refill = data_end - std::min(got, int(kLookAhead));
  } else {
    if (bytes < 0) return bytes;
    data_end = refill = buf + bytes;
  }

  std::unique_ptr<MatchFinder> mf(make_finder<MatchFinder>(buf, m));
  if (mf->error()) return TOR_ERROR_MEMORY;

  const uint64_t outbuf = compressor_outbuf(buffer, bytes);
  if (outbuf > 0xFFFFFFFFu - 2 * uint64_t(r) - 4608) return TOR_ERROR_MEMORY;
  Coder coder(m.encoding, callback, auxdata, uint32_t(outbuf), 2 * r);
  if (coder.error()) return coder.error();

  const bool tables = kCarriesTables<Coder> && (m.table_detection & 0xFF) != 0;
  // Without tables no check ever runs.
  uint8_t* next_check = buf;
  uint8_t* last_table_end = buf;
  // How far tables of each element size and alignment have been scanned.
  uint8_t* last_checked[64][64];
  auto reset_checked = [&] {
    for (auto& row : last_checked) std::fill(std::begin(row), std::end(row), buf);
  };
  if (tables) reset_checked();

  coder.put8(unsigned(m.encoding));
  coder.put8(unsigned(kMinLen));
  coder.put32(buffer);

  uint8_t* p = buf;
  for (; p < buf + 4 && p < data_end; ++p) coder.encode(0, p, p, kMinLen);

  uint64_t shifted = 0;
  int64_t last_in = 0;
  int64_t last_out = 0;
  auto progress = [&] {
    const int64_t in = int64_t(p - buf) + int64_t(shifted);
    const int64_t out = int64_t(coder.outsize());
    int64_t rec[2] = {in - last_in, out - last_out};
    callback("progress", rec, 0, auxdata);
    last_in = in;
    last_out = out;
  };
  last_in = 0;
  last_out = 0;
  uint8_t* next_progress = buf;
  uint8_t* limit = data_end - std::min(data_end - buf, kTailLiterals);
  const int step = std::max(m.update_step, 1);

  {
    for (;;) {
      if (p >= refill) {
        if (bytes >= 0 || last_read == 0) break;
        const ptrdiff_t held = data_end - buf;
        if (held > ptrdiff_t(buffer) - kLookAhead) {
          ptrdiff_t n = m.shift == -1 ? p - buf - 2 : m.shift > 0 ? ptrdiff_t(m.shift) : held + m.shift;
          // A custom shift never moves the window past the parser.
          n = std::clamp<ptrdiff_t>(n, 1, p - buf - 2);
          std::memmove(buf, buf + n, size_t(held - n));
          if (m.shift == -1) {
            mf->clear_hash(buf);
            if constexpr (kLazy) mf->drop();
          } else {
            mf->shift(buf, uint32_t(n));
            if constexpr (kLazy) mf->moved(buf, uint32_t(n));
          }
          p -= n;
          data_end -= n;
          shifted += uint64_t(n);
          if (tables) {
            next_check = next_check - buf < n ? buf : next_check - n;
            last_table_end = last_table_end - buf < n ? buf : last_table_end - n;
            reset_checked();
          }
          coder.after_shift(buf);
        }
        const int want = int(std::min<ptrdiff_t>(r, buf + buffer - data_end));
        const int got = callback("read", data_end, want, auxdata);
        if (got < 0) return got;
        last_read = got;
        data_end += got;
        refill = got > 0 ? data_end - std::min<ptrdiff_t>(data_end - buf, kLookAhead) : data_end;
        coder.flush();
        // Short reads: read on until 1,200 bytes lie ahead of p again.
        if (got > 0 && p >= refill) continue;
        if (p >= data_end) break;
        limit = data_end - std::min(data_end - buf, kTailLiterals);
        next_progress = p;
      }
      if (p >= data_end) break;
      if (p < buf + 4) {
        // The first four bytes are literals, as when the first read brings them.
        coder.encode(0, p, p, kMinLen);
        ++p;
        continue;
      }
      if (p >= next_progress) {
        progress();
        next_progress += 65536;
      }
      if (tables && p > next_check) {
        int type = 0, count = 0;
        bool found = false;
        if (kLazy && data_table_trigger2(p))
          found = check_for_data_table<2>(type, count, p, data_end, last_table_end, buf, last_checked);
        if (!found && data_table_trigger4(p))
          found = check_for_data_table<4>(type, count, p, data_end, last_table_end, buf, last_checked);
        if (found) {
          coder.encode_table(type, count);
          next_check = last_table_end = p + ptrdiff_t(type) * count;
          if constexpr (kLazy) mf->no_match();
        } else if (p - last_table_end > 262144) {
          next_check = p + 128;
        }
      }
      if constexpr (kLazy) {
        // Current match: the look-ahead of the previous step, or a search.
        int len;
        const uint8_t* src;
        if (mf->cached) {
          len = mf->cached_len;
          src = mf->cached_src;
        } else {
          len = mf->find_matchlen(p, limit);
          src = mf->last_match;
        }
        const uint32_t mlen = len >= 2 ? uint32_t(len) : 1;
        const uint32_t t = mlen >= 2 ? uint32_t(p - src) : 0;
        int wl = mf->find_matchlen(p + 1, limit);
        const uint8_t* wsrc = mf->last_match;
        if (wl < 2) wl = 1;
        mf->cached = true;
        mf->cached_len = wl;
        mf->cached_src = wsrc;
        const uint32_t W = uint32_t(wl);
        const uint32_t o = W >= 2 ? uint32_t(p + 1 - wsrc) : 0;
        const bool extends = W >= 2 && wsrc > buf && wsrc[-1] == p[0];
        const LazyChoice choice = lazy_choice(mlen, t, W, o, extends);
        if (choice == LazyChoice::kLiteral) {
          coder.encode(0, p, p, kMinLen);
          ++p;
          continue;
        }
        const uint32_t L = choice == LazyChoice::kExtended ? W + 1 : mlen;
        coder.encode(int(L), p, choice == LazyChoice::kExtended ? p - o : src, kMinLen);
        update_after_match(static_cast<typename is_lazy<MatchFinder>::base_type&>(*mf), p, int(L), step);
        mf->cached = false;
        p += L;
      } else {
        const int len = mf->find_matchlen(p, limit);
        if (len >= 4) {
          coder.encode(len, p, mf->last_match, kMinLen);
          update_after_match(*mf, p, len, step);
          p += len;
        } else {
          coder.encode(0, p, p, kMinLen);
          ++p;
        }
      }
    }
  }

  if (mf->error()) return TOR_ERROR_MEMORY;
  if (coder.error()) return coder.error();
  coder.encode(kEndMarker, p, p - kEndMarker, kMinLen);
  const int result = coder.finish();
  progress();
  return result;
}

}  // namespace tornado
