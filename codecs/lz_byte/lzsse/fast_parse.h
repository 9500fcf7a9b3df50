// The fast LZSSE compressor (LZSSE4 and LZSSE8): a greedy parse with one
// candidate per position from a table of the newest position per hash.
// Literals gather into runs as long as a nibble carries and are flushed as
// one shorter run before a match and at the end.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "match_length.h"
#include "stream_writer.h"

namespace lzsse {

constexpr size_t kFastEntries = size_t(1) << 20;
constexpr int32_t kFastMaxOffset = 65534;
constexpr int32_t kFastMinMatch = 4;

struct fast_state {
  int32_t table[kFastEntries];  // newest position per hash, -1 = none
};

// Zero-filled by the allocator (pages are touched only by the first call);
// returns none when there is no memory.
inline fast_state* make_fast_state() { return static_cast<fast_state*>(std::calloc(1, sizeof(fast_state))); }
inline void free_fast_state(fast_state* s) { std::free(s); }

// Compresses `in` into `out`; returns the stream size, `in_len` for the
// stored form (also whenever the output would come within 16 bytes of its
// capacity, or the stream would not be shorter), 0 when the output is smaller
// than the input or the input too long for 32-bit positions.
template <class V>
size_t compress_fast(fast_state* s, const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap) {
  constexpr int32_t group = int32_t(kMaxLiteralRun<V>);
  if (out_cap < in_len || in_len > kMaxInput) return 0;
  auto stored = [&] { return store(in, in_len, out); };
  if (in_len < kMinCompressed) return stored();
  int32_t* const table = s->table;
  std::memset(table, 0xFF, sizeof s->table);  // all -1
  for (int32_t p = 0; p < int32_t(V::kHead); ++p) table[V::hash(in + p)] = p;
  const size_t out_limit = out_cap - kTail;
  stream_writer<V> w(in, out, out_limit);
  const int32_t in_end = int32_t(in_len - kTail);
  int32_t pos = int32_t(V::kHead);
  int32_t pending = 0;
  while (pos < in_end && w.data_cursor() <= out_limit) {
    const uint32_t h = V::hash(in + pos);
    const int32_t candidate = table[h];
    const int32_t offset = pos - candidate;
    const int32_t rem = in_end - pos;
    int32_t length = 0;
    if (candidate >= 0 && offset <= kFastMaxOffset && offset >= int32_t(V::kMinOffset)) {
      const int32_t limit = offset <= 16 ? std::min(rem, offset) : rem;
      length = common_prefix16(in + pos, in + candidate, limit);
    }
    if (length >= kFastMinMatch) {
      if (pending) {
        if (!w.literals(size_t(pos - pending), size_t(pending)) || w.data_cursor() > out_limit) return stored();
        pending = 0;
      }
      if (!w.match(size_t(length), uint32_t(offset))) return stored();
      table[h] = pos;
      for (int32_t q = pos + 1; q < pos + length; ++q) table[V::hash(in + q)] = q;
      pos += length;
    } else {
      if (++pending == group) {
        if (!w.literals(size_t(pos - group + 1), size_t(group)) || w.data_cursor() > out_limit) return stored();
        pending = 0;
      }
      table[h] = pos;
      ++pos;
    }
  }
  if (pos != in_end) return stored();  // the output ran out
  if (w.data_cursor() + size_t(pending) + (w.block_full() ? kBlockBytes : 0) >= in_len - kTail) return stored();
  if (pending && !w.literals(size_t(pos - pending), size_t(pending))) return stored();
  return w.finish(in_len);
}

}  // namespace lzsse
