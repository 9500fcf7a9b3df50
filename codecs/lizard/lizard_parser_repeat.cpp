// Parser kinds 5 and 6, which favour the repeat offset and write the
// repeat-offset token format. Kind 5 tries the repeat offset, then one hash
// candidate, and looks ahead once per match. Kind 6 searches hash chains,
// compares candidates by their price, and cuts each match where it and the
// next overlapping match cost least together.
#include <cstddef>
#include <cstdint>

#include "common/mem.h"
#include "lizard_context.h"
#include "lizard_match.h"
#include "lizard_parsers.h"
#include "lizard_price.h"

namespace lizard {
namespace {

struct match_t {
  const uint8_t* s;
  size_t len;
  uint32_t off;  // distance back; a match at the repeat offset is written with 0
};

// ---- Kind 5 ----

template <int Bytes>
class repeat_first_parser {
 public:
  repeat_first_parser(Lizard_compressState* c, const uint8_t* end)
      : c_(c), w_(c, end), heads_(c->hashHeads), bits_(c->params.hashBits), min_far_(size_t(c->params.minMatchFar)) {}

  void run(const uint8_t* start, const uint8_t* end);

 private:
  // The hash candidate at q (len 0: none); the head becomes q.
  size_t hash_candidate(const uint8_t* q, uint32_t i, uint32_t h, uint32_t m, uint32_t* off) {
    size_t len = 0;
    if (m < i && m >= w_.lowest(i) && i - m >= 8) {
      len = w_.match4(q, m);
      if (i - m > 0xFFFF && len < min_far_) len = 0;
    }
    match::set_head(heads_, h, m, i);
    *off = i - m;
    return len;
  }

  // The repeat offset first, then the hash candidate.
  size_t search(const uint8_t* q, uint32_t* off) {
    const uint32_t i = w_.index(q);
    const uint32_t h = match::hash<Bytes>(q, bits_);
    const uint32_t m = heads_[h];
    const uint32_t rep = c_->repeatOffset;
    if (int32_t(rep) >= 8 && i - rep >= w_.lowest(i)) {
      const size_t len = w_.match4(q, i - rep);
      if (len) {
        match::set_head(heads_, h, m, i);
        *off = rep;
        return len;
      }
    }
    return hash_candidate(q, i, h, m, off);
  }

  // Extends a match at q backwards within the prefix, not before `low`.
  match_t extend_back(const uint8_t* q, size_t len, uint32_t off, const uint8_t* low) const {
    const uint32_t m = w_.index(q) - off;
    const size_t b = m >= w_.prefix_index ? w_.count_back(q, m, low, 0) : 0;
    return {q - b, len + b, off};
  }

  void emit(const match_t& m, uint32_t off) {
    emit_repeat_offset(c_, anchor_, m.s, m.len, off);
    anchor_ = m.s + m.len;
  }

  Lizard_compressState* const c_;
  const match::window w_;
  uint32_t* const heads_;
  const int bits_;
  const size_t min_far_;
  const uint8_t* anchor_ = nullptr;
};

template <int Bytes>
void repeat_first_parser<Bytes>::run(const uint8_t* const start, const uint8_t* const end) {
  const uint8_t* const limit = w_.search_limit;
  anchor_ = start;
  const uint8_t* q = start + 1;  // no search at the block's first byte
  while (q < limit) {
    uint32_t off;
    const size_t len = search(q, &off);
    if (!len) {
      ++q;
      continue;
    }
    if (off == c_->repeatOffset) {
      // Written at once: the repeat form carries no offset.
      emit({q, len, off}, 0);
      q = anchor_;
      continue;
    }
    match_t cur = extend_back(q, len, off, anchor_);
    for (;;) {
      if (cur.s + cur.len >= limit) {
        emit(cur, cur.off);
        break;
      }
      // One look-ahead near the end of the current match.
      const uint8_t* const t = cur.s + cur.len - 2;
      const uint32_t ti = w_.index(t);
      const uint32_t h = match::hash<Bytes>(t, bits_);
      uint32_t off2;
      const size_t len2 = hash_candidate(t, ti, h, heads_[h], &off2);
      if (!len2) {
        emit(cur, cur.off);
        break;
      }
      const match_t next = extend_back(t, len2, off2, cur.s);
      if (next.len <= cur.len) {
        emit(cur, cur.off);
        break;
      }
      if (next.s == cur.s) {
        emit(next, next.off);
        break;
      }
      if (next.s - cur.s <= 2) {
        cur = next;
        continue;
      }
      // Overlapping: the current match as it is, then the rest of the next.
      const size_t v = size_t(cur.s + cur.len - next.s);
      emit(cur, cur.off);
      cur = {anchor_, next.len - v, next.off};
      if (cur.len < min_far_ && cur.off > 0xFFFF) break;  // dropped
    }
    q = anchor_;
  }
  emit_final_literals(c_, anchor_, end);
}

// ---- Kind 6 ----

template <int Bytes>
class priced_parser {
 public:
  priced_parser(Lizard_compressState* c, const uint8_t* end)
      : c_(c),
        w_(c, end),
        heads_(c->hashHeads),
        bits_(c->params.hashBits),
        tries_(c->params.searchCount),
        min_far_(size_t(c->params.minMatchFar)),
        enough_(size_t(c->params.enoughLength)) {}

  void run(const uint8_t* start, const uint8_t* end);

 private:
  void insert_until(const uint8_t* p) { match::insert_until<Bytes, true>(c_, w_, w_.index(p)); }

  // Every price of this parser is in fixed mode.
  uint64_t price(uint64_t L, const uint8_t* run_end, uint32_t off, uint64_t M) {
    return sequence_price<false>(c_, L, run_end, off, M);
  }
  // The offset as priced and written: 0 for the repeat offset.
  uint32_t coded(uint32_t off) const { return off == c_->repeatOffset ? 0 : off; }

  match_t best_at(const uint8_t* q);
  bool wider_at(const uint8_t* p, match_t* found);

  Lizard_compressState* const c_;
  const match::window w_;
  uint32_t* const heads_;
  const int bits_;
  const int tries_;
  const size_t min_far_;
  const size_t enough_;
  const uint8_t* anchor_ = nullptr;
};

// The repeat offset when it gives 2 bytes or more, else the chain's best
// candidate by length and price (len 0: none).
template <int Bytes>
match_t priced_parser<Bytes>::best_at(const uint8_t* q) {
  const uint32_t i = w_.index(q);
  insert_until(q);
  const uint32_t low = w_.lowest(i);
  const uint32_t rep = c_->repeatOffset;
  if (int32_t(rep) >= 8 && i - rep >= low) {
    const uint32_t r = i - rep;
    size_t len = 0;
    if (r >= w_.prefix_index)
      len = w_.count(q, q - rep);
    else if (w_.dict_usable(r))
      len = w_.count_dict(q, r);
    if (len >= 2) return {q, len, rep};
  }
  match_t best = {q, 0, 0};
  match::walk_chain(c_, heads_[match::hash<Bytes>(q, bits_)], i, low, tries_, [&](uint32_t m) {
    const uint32_t off = i - m;
    if (off < 8) return;
    size_t len;
    if (m >= w_.prefix_index) {
      const uint8_t* r = w_.base + m;
      if (r[best.len] != q[best.len] || mem::load32(r) != mem::load32(q)) return;
      len = 4 + w_.count(q + 4, r + 4);
    } else {
      len = w_.match4(q, m);
      if (!len) return;
    }
    if (off > 0xFFFF && len < min_far_) return;
    if (!best.len ||
        (len > best.len && price(0, q, coded(off), len) < price(len - best.len, q, coded(best.off), best.len)))
      best = {q, len, off};
  });
  return best;
}

// A match covering p, extended backwards as far as the anchor: the repeat
// offset first, then the chain, a longer candidate replacing the one found
// when it costs less. False when there is none.
template <int Bytes>
bool priced_parser<Bytes>::wider_at(const uint8_t* p, match_t* found) {
  const uint32_t i = w_.index(p);
  const uint32_t low = w_.lowest(i);
  bool have = false;
  auto consider = [&](uint32_t m, bool from_repeat) {
    const size_t f = w_.match4(p, m);
    if (!f) return;
    const size_t b = w_.count_back(p, m, anchor_, low);
    const size_t len = f + b;
    const uint32_t off = i - m;
    if (from_repeat) {
      if (len < min_far_ && off > 0xFFFF) return;
    } else if (off > 0xFFFF && len < min_far_) {
      return;
    }
    if (!have ||
        (len > found->len && price(0, p, coded(off), len) < price(len - found->len, found->s, coded(found->off),
                                                                      found->len))) {
      *found = {p - b, len, off};
      have = true;
    }
  };
  const uint32_t rep = c_->repeatOffset;
  if (int32_t(rep) >= 8 && i - rep >= low) consider(i - rep, true);
  match::walk_chain(c_, heads_[match::hash<Bytes>(p, bits_)], i, low, tries_, [&](uint32_t m) {
    if (i - m >= 8) consider(m, false);
  });
  return have;
}

template <int Bytes>
void priced_parser<Bytes>::run(const uint8_t* const start, const uint8_t* const end) {
  const uint8_t* const limit = w_.search_limit;
  anchor_ = start;
  const uint8_t* q = start;  // earlier blocks of the call may match the first byte
  while (q < limit) {
    match_t cur = best_at(q);
    if (!cur.len) {
      ++q;
      continue;
    }
    {
      // Backwards within the prefix, not before the anchor.
      const uint32_t m = w_.index(q) - cur.off;
      if (m >= w_.prefix_index) {
        const size_t b = w_.count_back(q, m, anchor_, 0);
        cur.s -= b;
        cur.len += b;
      }
    }
    const match_t saved = cur;
    // Widen: a match covering the end of the current one, and the cut
    // between the two that costs least.
    while (cur.s + cur.len < limit && cur.len < enough_) {
      insert_until(cur.s);
      match_t next;
      if (!wider_at(cur.s + cur.len - 2, &next)) break;
      if (cur.len > 3) {
        const uint8_t* const e2 = next.s + next.len;
        const uint32_t d0 = coded(cur.off);
        const uint32_t d1 = next.off == cur.off ? 0 : next.off;
        const uint64_t literals = uint64_t(cur.s - anchor_);
        uint64_t best = ~uint64_t(0);
        const uint8_t* cut = cur.s + cur.len;
        const uint8_t* x = cur.s + cur.len;
        for (; x >= next.s && x >= cur.s + 4; --x) {
          const uint64_t rest = uint64_t(e2 - x);
          const uint64_t cost =
              price(literals, cur.s, d0, uint64_t(x - cur.s)) + (rest < 4 ? 8 * rest : price(0, x, d1, rest));
          if (cost < best) {
            best = cost;
            cut = x;
          }
        }
        if (next.s <= cur.s + 3 &&
            price(uint64_t(next.s - anchor_), cur.s, coded(next.off), next.len) < best)
          cut = cur.s + 3;
        const size_t k = size_t(cut - cur.s);
        if (k > 3 && (k >= min_far_ || cur.off <= 0xFFFF)) {
          cur.len = k;
          break;
        }
      }
      cur = next;
    }
    // Encode: the saved match instead of the one that replaced it when it
    // costs no more over the same span.
    if (saved.s < cur.s) {
      const uint64_t gap = uint64_t(saved.s - cur.s) - uint64_t(saved.off) + uint64_t(cur.off);
      const uint64_t total = gap == 0 ? (saved.len > cur.len ? saved.len : cur.len)
                                      : (gap + saved.len > cur.len ? gap + saved.len : cur.len);
      const uint64_t a = price(total - saved.len, saved.s, coded(saved.off), saved.len);
      const uint64_t b = price(total - cur.len, cur.s, coded(cur.off), cur.len);
      if (a <= b) cur = saved;
    }
    emit_repeat_offset(c_, anchor_, cur.s, cur.len, coded(cur.off));
    q = anchor_ = cur.s + cur.len;
  }
  emit_final_literals(c_, anchor_, end);
}

template <template <int> class Parser>
void run_by_hash(Lizard_compressState* c, const uint8_t* start, const uint8_t* end) {
  switch (c->params.hashedBytes) {
    case 5: return Parser<5>(c, end).run(start, end);
    case 6: return Parser<6>(c, end).run(start, end);
    case 7: return Parser<7>(c, end).run(start, end);
    default: return Parser<4>(c, end).run(start, end);
  }
}

}  // namespace

void parse_repeat_first(Lizard_compressState* c, const uint8_t* start, const uint8_t* end) {
  if (end - start <= 21) return emit_final_literals(c, start, end);
  run_by_hash<repeat_first_parser>(c, start, end);
}

void parse_priced(Lizard_compressState* c, const uint8_t* start, const uint8_t* end) {
  if (end - start <= 20) return emit_final_literals(c, start, end);
  run_by_hash<priced_parser>(c, start, end);
}

}  // namespace lizard
