// Builds varnholde token streams for the decoder's tests, its fuzz seeds and
// speed checks: literal runs, every match form, repeat bytes, and a small
// greedy matcher that turns any input into a valid stream using all forms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace token_stream {

using bytes = std::vector<uint8_t>;

// One match token form: the bytes it produces, its size, the largest offset
// it can hold, whether 0x83 may repeat it, and how its bytes are formed.
struct Form {
  const char* name;
  unsigned length;
  unsigned size;
  uint64_t max_offset;
  bool repeatable;
  uint64_t (*encode)(uint64_t offset);
};

inline uint64_t bits(unsigned n) { return (uint64_t(1) << n) - 1; }

// Every form the format has, longest match first, then smallest token.
inline const std::vector<Form>& forms() {
  static const std::vector<Form> table = {
      {"F3", 512, 4, bits(24), false, [](uint64_t o) { return 0xF3 | o << 8; }},
      {"93", 64, 6, bits(40), true, [](uint64_t o) { return 0x93 | o << 8; }},
      {"7C", 30, 2, bits(9), true, [](uint64_t o) { return 0x7C | o << 7; }},
      {"3C", 30, 3, bits(17), true, [](uint64_t o) { return 0x3C | o << 7; }},
      {"03/3 long", 28, 3, bits(13), true, [](uint64_t o) { return 0x0703 | o << 11; }},
      {"03/2 long", 28, 4, bits(21), true, [](uint64_t o) { return 0x0603 | o << 11; }},
      {"03/1 long", 28, 5, bits(29), true, [](uint64_t o) { return 0x0503 | o << 11; }},
      {"03/0 long", 28, 6, bits(37), true, [](uint64_t o) { return 0x0403 | o << 11; }},
      {"t8", 24, 2, bits(12), true, [](uint64_t o) { return 0x8 | o << 4; }},
      {"t4", 24, 3, bits(20), true, [](uint64_t o) { return 0x4 | o << 4; }},
      {"t0", 24, 4, bits(28), true, [](uint64_t o) { return 0x0 | o << 4; }},
      {"6C", 22, 2, bits(9), true, [](uint64_t o) { return 0x6C | o << 7; }},
      {"2C", 22, 3, bits(17), true, [](uint64_t o) { return 0x2C | o << 7; }},
      {"03/3", 18, 3, bits(13), true, [](uint64_t o) { return 0x0303 | o << 11; }},
      {"03/2", 18, 4, bits(21), true, [](uint64_t o) { return 0x0203 | o << 11; }},
      {"03/1", 18, 5, bits(29), true, [](uint64_t o) { return 0x0103 | o << 11; }},
      {"03/0", 18, 6, bits(37), true, [](uint64_t o) { return 0x0003 | o << 11; }},
      {"t2", 16, 2, bits(12), false, [](uint64_t o) { return 0x2 | o << 4; }},
      {"t1", 16, 3, bits(20), false, [](uint64_t o) { return 0x1 | o << 4; }},
      {"A3", 16, 4, bits(24), false, [](uint64_t o) { return 0xA3 | o << 8; }},
      {"5C", 14, 2, bits(9), true, [](uint64_t o) { return 0x5C | o << 7; }},
      {"1C", 14, 3, bits(17), true, [](uint64_t o) { return 0x1C | o << 7; }},
      {"B3", 14, 4, bits(24), false, [](uint64_t o) { return 0xB3 | o << 8; }},
      {"t7", 12, 1, bits(4), false, [](uint64_t o) { return 0x7 | o << 4; }},
      {"t6", 12, 2, bits(12), false, [](uint64_t o) { return 0x6 | o << 4; }},
      {"t5", 12, 3, bits(20), false, [](uint64_t o) { return 0x5 | o << 4; }},
      {"C3", 12, 4, bits(24), false, [](uint64_t o) { return 0xC3 | o << 8; }},
      {"D3", 10, 4, bits(24), false, [](uint64_t o) { return 0xD3 | o << 8; }},
      {"tB", 8, 1, bits(4), false, [](uint64_t o) { return 0xB | o << 4; }},
      {"tA", 8, 2, bits(12), false, [](uint64_t o) { return 0xA | o << 4; }},
      {"t9", 8, 3, bits(20), false, [](uint64_t o) { return 0x9 | o << 4; }},
      {"E3", 8, 4, bits(24), false, [](uint64_t o) { return 0xE3 | o << 8; }},
      {"4C", 6, 2, bits(9), true, [](uint64_t o) { return 0x4C | o << 7; }},
      {"0C", 6, 3, bits(17), true, [](uint64_t o) { return 0x0C | o << 7; }},
      {"tF", 4, 1, bits(4), false, [](uint64_t o) { return 0xF | o << 4; }},
      {"tE", 4, 2, bits(12), false, [](uint64_t o) { return 0xE | o << 4; }},
      {"tD", 4, 3, bits(20), false, [](uint64_t o) { return 0xD | o << 4; }},
  };
  return table;
}

inline void put_le(bytes& s, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s.push_back(uint8_t(v >> (8 * i)));
}

// Literal runs of up to 7 bytes, each behind its header 16 * n + 3.
inline void put_literals(bytes& s, const uint8_t* p, size_t n) {
  while (n) {
    const size_t run = std::min<size_t>(n, 7);
    s.push_back(uint8_t(16 * run + 3));
    s.insert(s.end(), p, p + run);
    p += run;
    n -= run;
  }
}

inline void put_match(bytes& s, const Form& f, uint64_t offset, unsigned repeats = 0) {
  put_le(s, f.encode(offset), f.size);
  s.insert(s.end(), repeats, uint8_t(0x83));
}

// The form that produces the most bytes for a match of `avail` bytes at
// `offset` (repeats included, while the offset covers everything produced),
// or null. Sets *repeats.
inline const Form* best_form(size_t avail, size_t offset, unsigned* repeats) {
  const Form* best = nullptr;
  size_t best_bytes = 0;
  for (const Form& f : forms()) {
    if (f.length > avail || f.length > offset || offset > f.max_offset) continue;
    const unsigned r = f.repeatable ? unsigned(std::min<size_t>(200, std::min(avail, offset) / f.length - 1)) : 0;
    const size_t produced = size_t(f.length) * (r + 1);
    if (produced > best_bytes) {
      best = &f;
      best_bytes = produced;
      *repeats = r;
    }
  }
  return best;
}

// Greedy matcher: at each position up to `depth` earlier occurrences of its
// 4 bytes (hash chains) give candidates; the one whose best form produces the
// most bytes is written, else the byte becomes a literal.
inline bytes greedy_encode(const bytes& in, unsigned depth = 1) {
  bytes s;
  const size_t n = in.size();
  std::vector<uint32_t> head(1 << 16, UINT32_MAX), chain(n, UINT32_MAX);
  size_t i = 0, lit = 0, inserted = 0;
  auto hash = [&](size_t p) {
    uint32_t v;
    std::memcpy(&v, &in[p], 4);
    return (v * 2654435761u) >> 16;
  };
  auto insert_up_to = [&](size_t end) {
    for (; inserted < end && inserted + 4 <= n; ++inserted) {
      const uint32_t h = hash(inserted);
      chain[inserted] = head[h];
      head[h] = uint32_t(inserted);
    }
  };
  while (i < n) {
    const Form* best = nullptr;
    size_t best_offset = 0, best_bytes = 0;
    unsigned best_repeats = 0;
    if (i + 4 <= n) {
      insert_up_to(i);
      uint32_t c = head[hash(i)];
      for (unsigned d = 0; d < depth && c != UINT32_MAX; ++d, c = chain[c]) {
        // No form with its repeats produces more than 201 copies of the offset
        // or 201 x 64 bytes.
        const size_t useful = std::min<size_t>(201 * 64, 201 * (i - c));
        size_t avail = 0;
        while (i + avail < n && avail < useful && in[c + avail] == in[i + avail]) ++avail;
        unsigned r = 0;
        const Form* f = best_form(avail, i - c, &r);
        if (f && size_t(f->length) * (r + 1) > best_bytes) {
          best = f;
          best_offset = i - c;
          best_bytes = size_t(f->length) * (r + 1);
          best_repeats = r;
        }
      }
    }
    if (!best) {
      ++i;
      ++lit;
      continue;
    }
    put_literals(s, in.data() + i - lit, lit);
    lit = 0;
    put_match(s, *best, best_offset, best_repeats);
    i += best_bytes;
  }
  put_literals(s, in.data() + n - lit, lit);
  return s;
}

}  // namespace token_stream
