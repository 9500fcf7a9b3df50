// Tornado test and fuzz helpers: memory callbacks, streams made by the coders
// from item lists or a plain greedy match search, and decoding through the
// streaming interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tor_datatables.h"
#include "tor_lz77coder.h"
#include "tornado.h"

namespace tor_test {

using bytes = std::vector<uint8_t>;

// A callback over memory: "read" hands out at most `piece` bytes per call,
// "write" appends (or refuses past `room`), everything else answers 0.
struct memory_io {
  const uint8_t* in = nullptr;
  size_t insize = 0, inpos = 0;
  size_t piece = SIZE_MAX;
  bytes out;
  size_t room = SIZE_MAX;
  int writes = 0, progress = 0;

  static int callback(const char* what, void* buf, int size, void* aux) {
    memory_io& m = *static_cast<memory_io*>(aux);
    if (!std::strcmp(what, "read")) {
      const size_t n = std::min({size_t(size), m.insize - m.inpos, m.piece});
      if (n) std::memcpy(buf, m.in + m.inpos, n);
      m.inpos += n;
      return int(n);
    }
    if (!std::strcmp(what, "write")) {
      if (m.out.size() + size_t(size) > m.room) return -9;
      const uint8_t* b = static_cast<const uint8_t*>(buf);
      m.out.insert(m.out.end(), b, b + size);
      ++m.writes;
      return size;
    }
    if (!std::strcmp(what, "progress")) ++m.progress;
    return 0;
  }
};

struct decoded {
  int result;
  bytes out;
  int writes, progress;
};

// The streaming decompressor over `stream`, fed `piece` bytes per "read".
inline decoded stream_decode(const bytes& stream, size_t piece = SIZE_MAX) {
  memory_io m;
  m.in = stream.data();
  m.insize = stream.size();
  m.piece = piece;
  const int r = tor_decompress(memory_io::callback, &m, nullptr, -1);
  return {r, std::move(m.out), m.writes, m.progress};
}

// The one-shot decompressor with an output of exactly `capacity` bytes.
inline bytes oneshot_decode(const bytes& stream, size_t capacity, uint32_t* written = nullptr) {
  bytes out(capacity);
  const uint32_t n = tor_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()));
  if (written) *written = n;
  out.resize(std::min<size_t>(n, capacity));
  return out;
}

// One coding item: a literal (len 0), a match (len, dist), a table record of
// `table` byte elements (count in dist) or the end marker.
struct item {
  enum kind_t { literal, match, table, end } kind;
  uint32_t len = 0, dist = 0;
  uint8_t byte = 0;
};

// A coder with the stream it writes into a byte vector.
template <class Coder>
struct coder_sink {
  memory_io io;
  Coder coder;
  coder_sink(int method, uint32_t chunk = 262144, uint32_t reserve = 524288)
      : coder(method, memory_io::callback, &io, chunk, reserve) {}
};

// Header bytes: encoding, minimum length, buffer size.
template <class Coder>
void put_header(Coder& c, int encoding, int min, uint32_t bufsize) {
  c.put8(unsigned(encoding));
  c.put8(unsigned(min));
  c.put32(bufsize);
}

// Greedy compression by a plain hash-chain search, the way the compressor
// drives its coder: header, the first bytes as literals, matches of at least
// `min` bytes not reaching into the last `tail` bytes, flushes every 256 KiB,
// optional data-table records, the end marker, finish.
template <class Coder>
bytes naive_stream(int method, int encoding, int min, const bytes& input, uint32_t bufsize, bool tables = false,
                   size_t max_dist = 0) {
  bytes window(input);
  window.resize(input.size() + 64);  // slack for the 8-byte comparisons and table triggers
  uint8_t* const buf = window.data();
  const size_t n = input.size();
  if (!max_dist) max_dist = bufsize;
  coder_sink<Coder> s(method);
  Coder& c = s.coder;
  put_header(c, encoding, min, bufsize);
  constexpr int kHashBits = 16;
  std::vector<int64_t> head(size_t(1) << kHashBits, -1), prev(n + 1, -1);
  auto hash = [&](size_t p) { return (mem::load32(buf + p) * 2654435761u) >> (32 - kHashBits); };
  auto insert = [&](size_t p) {
    if (p + 4 > n) return;
    const uint32_t h = hash(p);
    prev[p] = head[h];
    head[h] = int64_t(p);
  };
  uint8_t* last_checked[64][64];
  for (auto& row : last_checked)
    for (auto& e : row) e = buf;
  uint8_t* next_check = tables ? buf : buf + n + 1;
  const size_t limit = n - std::min<size_t>(n, 600);
  size_t p = 0, next_flush = 262144;
  for (; p < std::min<size_t>(n, 4); ++p) c.encode(0, buf + p, buf + p, min);
  while (p < n) {
    if (p >= next_flush) {
      c.flush();
      next_flush += 262144;
    }
    if (buf + p > next_check && p >= 4 && p + 12 <= n) {
      int type = 0, items = 0;
      uint8_t* table_end = nullptr;
      bool found = false;
      if (data_table_trigger2(buf + p))
        found = check_for_data_table<2>(type, items, buf + p, buf + n, table_end, buf, last_checked);
      if (!found && data_table_trigger4(buf + p))
        found = check_for_data_table<4>(type, items, buf + p, buf + n, table_end, buf, last_checked);
      if (found) {
        c.encode_table(type, items);
        next_check = table_end;
      }
    }
    size_t best = 0, best_pos = 0;
    if (p + min <= limit && p + 4 <= n) {
      int chain = 32;
      for (int64_t q = head[hash(p)]; q >= 0 && chain-- && p - size_t(q) <= max_dist; q = prev[size_t(q)]) {
        size_t l = 0;
        while (p + l < limit && l < bufsize && buf[size_t(q) + l] == buf[p + l]) ++l;
        if (l > best) best = l, best_pos = size_t(q);
      }
    }
    insert(p);
    if (best >= size_t(min) && best >= 4) {
      c.encode(int(best), buf + p, buf + best_pos, min);
      for (size_t k = 1; k < best; ++k) insert(p + k);
      p += best;
    } else {
      c.encode(0, buf + p, buf + p, min);
      ++p;
    }
  }
  c.encode(0x3FFFFFFF, buf + p, buf + p - 0x3FFFFFFF, min);
  c.finish();
  return s.io.out;
}

// The stream of `input` for each encoding as the presets write it: byte and
// bit coder with min 4, Huffman with min 4, arithmetic with min 2 (tables on
// for the last two).
inline bytes naive_encode(int encoding, const bytes& input, uint32_t bufsize = 1 << 20) {
  switch (encoding) {
    case 1: return naive_stream<LZ77_ByteCoder>(1, 1, 4, input, bufsize);
    case 2: return naive_stream<LZ77_BitCoder>(2, 2, 4, input, bufsize);
    case 3: return naive_stream<LZ77_Coder<HuffmanEncoder<832>>>(3, 3, 4, input, bufsize, true);
    default: return naive_stream<LZ77_Coder<ArithCoder<832>>>(4, 4, 2, input, bufsize, true);
  }
}

}  // namespace tor_test
