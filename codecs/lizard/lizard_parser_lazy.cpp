// Parser kinds 3 and 4: for each match found, look ahead for a longer one
// starting inside or just after it, and for one more after that; overlapping
// matches are trimmed or dropped before they are written. Kind 3 keeps one
// candidate per hash value, kind 4 follows hash chains for up to searchCount
// candidates. Both write the LZ4-style token format (offsets 8 to 65,535).
#include <cstddef>
#include <cstdint>

#include "common/mem.h"
#include "lizard_context.h"
#include "lizard_match.h"
#include "lizard_parsers.h"

namespace lizard {
namespace {

// A match: its start, length and offset (start minus the position it copies).
struct match_t {
  const uint8_t* s;
  size_t len;
  uint32_t off;
};

template <bool Chained, int Bytes>
class lazy_parser {
 public:
  lazy_parser(Lizard_compressState* c, const uint8_t* end)
      : c_(c),
        w_(c, end),
        heads_(c->hashHeads),
        bits_(c->params.hashBits),
        tries_(Chained ? c->params.searchCount : 1) {}

  void run(const uint8_t* start, const uint8_t* end);

 private:
  void insert_until(const uint8_t* q) { match::insert_until<Bytes, Chained>(c_, w_, w_.index(q)); }

  // Visits the candidates of q (after entering every position before it).
  template <class Visit>
  void candidates(const uint8_t* q, Visit&& visit) {
    insert_until(q);
    const uint32_t i = w_.index(q);
    const uint32_t first = heads_[match::hash<Bytes>(q, bits_)];
    match::walk_chain(c_, first, i, w_.lowest(i), tries_, visit);
  }

  // The longest match at q (len 0: none).
  match_t best_at(const uint8_t* q) {
    const uint32_t i = w_.index(q);
    const size_t most = size_t(w_.count_limit - q);
    match_t best = {q, 0, 0};
    candidates(q, [&](uint32_t m) {
      const uint32_t off = i - m;
      if (off < 8 || best.len == most) return;
      size_t len;
      if (m >= w_.prefix_index) {
        const uint8_t* r = w_.base + m;
        // One byte at the length to beat first: most candidates fail there.
        if (r[best.len] != q[best.len] || mem::load32(r) != mem::load32(q)) return;
        len = 4 + w_.count(q + 4, r + 4);
      } else {
        len = w_.match4(q, m);
      }
      if (len > best.len) best = {q, len, off};
    });
    return best;
  }

  // A match longer than `longest` that covers q, starting no earlier than
  // `low`: replaces *found and returns true when there is one.
  bool look_ahead(const uint8_t* q, const uint8_t* low, match_t* found) {
    const uint32_t i = w_.index(q);
    const uint32_t lowest = w_.lowest(i);
    const ptrdiff_t delta = q - low;
    size_t longest = found->len;
    bool better = false;
    candidates(q, [&](uint32_t m) {
      const uint32_t off = i - m;
      if (off < 8) return;
      size_t f;
      if (m >= w_.prefix_index) {
        const uint8_t* r = w_.base + m;
        // The byte just past a match of `longest` bytes from the low limit.
        if (low[longest] != r[ptrdiff_t(longest) - delta] || mem::load32(r) != mem::load32(q)) return;
        f = 4 + w_.count(q + 4, r + 4);
      } else {
        f = w_.match4(q, m);
        if (!f) return;
      }
      const size_t b = w_.count_back(q, m, low, lowest);
      if (f + b > longest) {
        longest = f + b;
        *found = {q - b, longest, off};
        better = true;
      }
    });
    return better;
  }

  void emit(const match_t& m) {
    emit_lz4(c_, anchor_, m.s, m.len, m.off);
    anchor_ = m.s + m.len;
  }

  Lizard_compressState* const c_;
  const match::window w_;
  uint32_t* const heads_;
  const int bits_;
  const int tries_;
  const uint8_t* anchor_ = nullptr;
};

// Matches 0 (saved), 1 (current), 2 and 3 (look-aheads) as m0 to m3.
template <bool Chained, int Bytes>
void lazy_parser<Chained, Bytes>::run(const uint8_t* const start, const uint8_t* const end) {
  const uint8_t* const limit = w_.search_limit;
  anchor_ = start;
  // The first byte of a block always starts a literal run.
  const uint8_t* q = start + 1;
  while (q < limit) {
    match_t m1 = best_at(q);
    if (!m1.len) {
      ++q;
      continue;
    }
    match_t m0 = m1, m2, m3;
  search2:
    m2 = m1;
    if (!(m1.s + m1.len < limit && look_ahead(m1.s + m1.len - 2, m1.s + 1, &m2))) {
      emit(m1);
      q = anchor_;
      continue;
    }
    // A saved match that the current one replaced comes back when match 2
    // starts inside it.
    if (m0.s < m1.s && m2.s < m1.s + m0.len) m1 = m0;
    // Match 1 would be shorter than 3 bytes: match 2 takes its place.
    if (m2.s - m1.s < 3) {
      m1 = m2;
      goto search2;
    }
  search3:
    // Match 2 starts within 18 bytes: match 1 keeps up to 18 bytes (and
    // leaves match 2 at least 4), match 2 gives up what overlaps.
    if (m2.s - m1.s < 18) {
      const size_t gap = size_t(m2.s - m1.s);
      size_t n = m1.len < 18 ? m1.len : 18;
      if (m1.s + n > m2.s + m2.len - 4) n = gap + m2.len - 4;
      if (n > gap) {
        const size_t k = n - gap;
        m2.s += k;
        m2.len -= k;
      }
    }
    m3 = m2;
    if (!(m2.s + m2.len < limit && look_ahead(m2.s + m2.len - 3, m2.s, &m3))) {
      // Two matches: match 1 stops where match 2 starts.
      if (m2.s < m1.s + m1.len) m1.len = size_t(m2.s - m1.s);
      emit(m1);
      emit(m2);
      q = anchor_;
      continue;
    }
    if (m3.s < m1.s + m1.len + 3) {
      if (m3.s >= m1.s + m1.len) {
        // Match 2 has no room between matches 1 and 3: it is saved for
        // the next round, match 3 becomes the current match.
        if (m2.s < m1.s + m1.len) {
          const size_t k = size_t(m1.s + m1.len - m2.s);
          m2.s += k;
          m2.len -= k;
          if (m2.len < 4) m2 = m3;
        }
        emit(m1);
        m1 = m3;
        m0 = m2;
        goto search2;
      }
      // Match 3 starts inside match 1: it replaces match 2.
      m2 = m3;
      goto search3;
    }
    // Three matches in order: match 1 is written, cut where match 2 starts.
    if (m2.s < m1.s + m1.len) {
      const size_t gap = size_t(m2.s - m1.s);
      if (gap < 15) {
        if (m1.len > 18) m1.len = 18;
        if (m1.s + m1.len > m2.s + m2.len - 4) m1.len = gap + m2.len - 4;
        if (m1.len > gap) {
          const size_t k = m1.len - gap;
          m2.s += k;
          m2.len -= k;
        }
      } else {
        m1.len = gap;
      }
    }
    emit(m1);
    m1 = m2;
    m2 = m3;
    goto search3;
  }
  emit_final_literals(c_, anchor_, end);
}

template <bool Chained, int Bytes>
void run_lazy(Lizard_compressState* c, const uint8_t* start, const uint8_t* end) {
  lazy_parser<Chained, Bytes>(c, end).run(start, end);
}

}  // namespace

void parse_lazy(Lizard_compressState* c, const uint8_t* start, const uint8_t* end) {
  if (end - start <= 21) {
    emit_final_literals(c, start, end);
    return;
  }
  if (c->params.parserKind == 3) return run_lazy<false, 5>(c, start, end);
  switch (c->params.hashedBytes) {
    case 5: return run_lazy<true, 5>(c, start, end);
    case 6: return run_lazy<true, 6>(c, start, end);
    case 7: return run_lazy<true, 7>(c, start, end);
    default: return run_lazy<true, 4>(c, start, end);
  }
}

}  // namespace lizard
