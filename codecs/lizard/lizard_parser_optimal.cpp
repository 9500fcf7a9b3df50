// Price-optimal parsers: from each parse start they collect the matches of
// the following positions, price every way of reaching each of the next
// 4,096 positions (literal, repeat-offset match or found match), and write
// the cheapest path. Kind 7 finds candidates in hash chains, kind 8 in a
// binary tree kept in the chain table. Both token formats.
#include <cstddef>
#include <cstdint>

#include "common/mem.h"
#include "lizard_context.h"
#include "lizard_optimal.h"
#include "lizard_price.h"

namespace lizard {
namespace {

// Bits of a count field's extension in the LZ4-style format.
inline uint64_t lz4_extension_bits(uint64_t v) { return v <= 253 ? 8 : v <= 65535 ? 24 : 32; }

template <bool Statistical>
inline uint64_t lz4_price(const Lizard_compressState* c, uint64_t L, uint32_t offset, uint64_t M) {
  auto token = [&](uint32_t t) -> uint64_t {
    if constexpr (Statistical)
      return c->tokenTotalLog2 - high_bit(c->tokenCounts[t] + 1);
    else
      return 8;
  };
  uint64_t p = 8 * L;
  uint32_t t;
  if (L >= 15) {
    p += lz4_extension_bits(L - 15);
    t = 15;
  } else {
    t = uint32_t(L);
  }
  if (M == 0) return p + token(t);
  if (M < 4 || offset < 8) return kUnreachable;
  p += 16;
  if (M - 4 < 15) {
    t += uint32_t(M - 4) << 4;
  } else {
    t += 0xF0;
    p += lz4_extension_bits(M - 19);
  }
  if constexpr (Statistical) p += 2;
  return p + token(t);
}

constexpr int kLastCell = kOptimalCells - 1;  // 4,096
constexpr int32_t kUnreachableCost = int32_t(kUnreachable);
constexpr uint32_t kNoChild = 0xFFFFFFFF;

template <int Kind, bool RepeatFormat, bool Statistical>
class optimal_parser {
 public:
  optimal_parser(Lizard_compressState* c, optimal_workspace* w, const uint8_t* end)
      : c_(c),
        cells_(w->cells),
        matches_(w->matches),
        base_(c->indexBase),
        dict_base_(c->extDictBase),
        prefix_index_(c->prefixStartIndex),
        lowest_index_(c->lowestIndex),
        prefix_start_(c->indexBase + c->prefixStartIndex),
        dict_end_(c->extDictBase + c->prefixStartIndex),
        count_limit_(end - 16),
        input_end_(c->inputEnd),
        max_distance_((uint32_t(1) << c->params.windowBits) - 1),
        mask_((uint32_t(1) << c->params.chainBits) - 1),
        heads_(c->hashHeads),
        chain_(c->chainLinks),
        hash_bits_(c->params.hashBits),
        hashed_bytes_(c->params.hashedBytes),
        search_count_(c->params.searchCount),
        min_far_(c->params.minMatchFar),
        enough_(c->params.enoughLength),
        exhaustive_(c->params.exhaustive != 0) {}

  // Parses the block [start, end) (more than 20 bytes); returns the anchor
  // after the last written sequence.
  const uint8_t* run(cursors& k, const uint8_t* start, const uint8_t* end) {
    const uint8_t* const search_limit = end - 20;
    const uint8_t* anchor = start;
    const uint8_t* q = start;
    while (q < search_limit) q = parse(k, anchor, q);
    return anchor;
  }

 private:
  // Minimum reach that makes a forward pass worth running.
  static constexpr int kMinReach = RepeatFormat ? 1 : 4;

  uint64_t price(uint64_t L, const uint8_t* run_end, uint32_t offset, uint64_t M) {
    if constexpr (RepeatFormat)
      return sequence_price<Statistical>(c_, L, run_end, offset, M);
    else
      return lz4_price<Statistical>(c_, L, offset, M);
  }

  void emit(cursors& k, const uint8_t*& anchor, const uint8_t* p, size_t len, uint32_t offset) {
    if constexpr (RepeatFormat)
      emit_repeat_offset(c_, k, anchor, p, len, offset);
    else
      emit_lz4(c_, k, anchor, p, len, offset);
    anchor = p + len;
  }

  uint32_t index(const uint8_t* p) const { return uint32_t(p - base_); }
  uint32_t lowest(uint32_t i) const { return i > lowest_index_ + max_distance_ ? i - max_distance_ : lowest_index_; }

  uint32_t hash(const uint8_t* p) const {
    switch (hashed_bytes_) {
      case 5: return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBB000000ull) >> (64 - hash_bits_));
      case 6: return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBF9B0000ull) >> (64 - hash_bits_));
      case 7: return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBFA56300ull) >> (64 - hash_bits_));
      default: return (mem::load_le32(p) * 0x9E3779B1u) >> (32 - hash_bits_);
    }
  }

  // Bytes matching at x against the same bytes dist earlier, counted from x
  // itself: 0 unless dist is at least 8 and lies within the window.
  size_t repeat_length(const uint8_t* x, uint32_t dist) const {
    if (dist < 8 || dist > max_distance_) return 0;
    const uint32_t r = index(x) - dist;
    if (r < lowest_index_) return 0;
    if (r >= prefix_index_) return mem::common_prefix(x, base_ + r, count_limit_);
    return Lizard_countAcrossSegments(x, dict_base_ + r, count_limit_, dict_end_, prefix_start_);
  }

  // Offers a way to reach cell x. A cell beyond reach takes it at once (the
  // cells skipped over become unreachable); otherwise the tie rule decides.
  template <bool Inclusive>
  void offer(int x, int64_t cost, int32_t dist, int32_t len, int32_t run) {
    optimal_cell& cell = cells_[x];
    if (x > reach_) {
      for (int y = reach_ + 1; y < x; ++y) cells_[y].cost = kUnreachableCost;
      reach_ = x;
    } else if (Inclusive ? cost > cell.cost : cost >= cell.cost) {
      return;
    }
    cell.cost = int32_t(cost);
    cell.dist = dist;
    cell.stepLen = len;
    cell.runLen = run;
  }

  // Offers a match of M bytes at offset starting at cell y, found at x (the
  // end of the literal run that its price covers).
  template <bool Inclusive>
  void offer_from(int y, const uint8_t* x, uint32_t offset, int M, int pending) {
    const optimal_cell& from = cells_[y];
    if (from.dist == -1) {
      const int u = from.runLen;
      const int64_t cost = u == y ? int64_t(price(uint64_t(pending + y), x, offset, uint64_t(M)))
                                  : cells_[y - u].cost + int64_t(price(uint64_t(u), x, offset, uint64_t(M)));
      offer<Inclusive>(y + M, cost, int32_t(offset), M, u);
    } else {
      offer<Inclusive>(y + M, from.cost + int64_t(price(0, x, offset, uint64_t(M))), int32_t(offset), M, 0);
    }
  }

  void append(int& n, uint32_t offset, size_t length, size_t ext) {
    matches_[n++] = {int32_t(offset), int32_t(length), int32_t(ext)};
  }

  // Kind 7: catch-up insertion, then the hash chain of x; matches found away
  // from the parse start q are extended backwards.
  int search_chain(const uint8_t* x, const uint8_t* q, size_t best) {
    const uint32_t i = index(x);
    for (uint32_t n = c_->insertCursor; n < i; ++n) {
      const uint32_t h = hash(base_ + n);
      const uint32_t old = heads_[h];
      const uint32_t delta = n - old;
      chain_[n & mask_] = delta < max_distance_ ? delta : max_distance_;
      if (!(old < n && n < old + 8)) heads_[h] = n;
    }
    c_->insertCursor = i;
    if (x + 4 > count_limit_) return 0;
    const uint32_t h = hash(x);
    uint32_t m = heads_[h];
    chain_[i & mask_] = i - m;
    heads_[h] = i;
    c_->insertCursor = i + 1;

    const uint32_t low = lowest(i);
    int n = 0;
    for (int tries = 0; m < i && m >= low && tries < search_count_; ++tries) {
      const uint32_t offset = i - m;
      if (offset >= 8) {
        size_t len = 0, ext = 0;
        if (m >= prefix_index_) {
          const uint8_t* mp = base_ + m;
          // The byte at the best length is a quick pre-test; a best length
          // grown by backward extension may reach past the input, where
          // the test is left to the 4-byte comparison and the count.
          if ((x + best >= input_end_ || mp[best] == x[best]) && mem::load32(mp) == mem::load32(x)) {
            len = 4 + mem::common_prefix(x + 4, mp + 4, count_limit_);
            if (x > q)
              while (x - ext > q && mp - ext > prefix_start_ && x[-1 - ptrdiff_t(ext)] == mp[-1 - ptrdiff_t(ext)]) ++ext;
          }
        } else if (prefix_index_ - 1 - m > 2) {
          const uint8_t* mp = dict_base_ + m;
          if (mem::load32(mp) == mem::load32(x)) {
            len = 4 + Lizard_countAcrossSegments(x + 4, mp + 4, count_limit_, dict_end_, prefix_start_);
            if (x > q)
              while (x - ext > q && m - ext > low && x[-1 - ptrdiff_t(ext)] == mp[-1 - ptrdiff_t(ext)]) ++ext;
          }
        }
        len += ext;
        if (len > best && (offset <= 0xFFFF || len >= size_t(min_far_))) {
          append(n, offset, len, ext);
          if (len > size_t(kLastCell)) break;
          best = len;
        }
      }
      const uint32_t link = chain_[m & mask_];
      if (link == 0) break;  // an empty slot of a zero-filled table
      m -= link;
    }
    return n;
  }

  // Kind 8: x becomes the root of its hash's tree; the walk from the old
  // root splits the tree into x's smaller and larger subtrees.
  int search_tree(const uint8_t* x, size_t best) {
    if (x + 4 > count_limit_) return 0;
    const uint32_t i = index(x);
    const uint32_t h = hash(x);
    // The forward pass searches the next position next: its head is
    // fetched while this walk runs.
    __builtin_prefetch(&heads_[hash(x + 1)]);
    uint32_t m = heads_[h];
    heads_[h] = i;
    c_->insertCursor += 1;
    uint32_t smaller = (2 * i) & mask_, larger = (2 * i + 1) & mask_;
    uint32_t d_smaller = i - m, d_larger = i - m;
    const uint32_t low = lowest(i);
    int n = 0;
    for (int tries = 0; m < i && m >= low && tries < search_count_; ++tries) {
      const uint8_t* mp;
      size_t l;
      if (m >= prefix_index_) {
        mp = base_ + m;
        l = mem::common_prefix(x, mp, count_limit_);
      } else {
        l = Lizard_countAcrossSegments(x, dict_base_ + m, count_limit_, dict_end_, prefix_start_);
        mp = m + l >= prefix_index_ ? base_ + m : dict_base_ + m;
      }
      const uint32_t offset = i - m;
      if (offset >= 8) {
        if (l > best && (offset <= 0xFFFF || l >= size_t(min_far_))) {
          append(n, offset, l, 0);
          if (l > size_t(kLastCell) || x + l >= count_limit_) break;
          best = l;
        }
      } else {
        // A period below 8 repeats at its first multiple of at least 8.
        const uint32_t k = (7 / offset + 1) * offset;
        if (i - k >= prefix_index_) {
          const size_t l2 = mem::common_prefix(x, x - k, count_limit_);
          if (l2 >= size_t(min_far_) && l2 > best) {
            append(n, k, l2, 0);
            if (l2 > size_t(kLastCell) || x + l2 >= count_limit_) break;
            best = l2;
          }
        }
      }
      uint32_t step;
      if (x[l] < mp[l]) {
        chain_[larger] = d_larger;
        larger = (2 * m) & mask_;
        step = chain_[larger];
        if (step == kNoChild || step == 0) break;
        d_larger = step;
        d_smaller += step;
      } else {
        chain_[smaller] = d_smaller;
        smaller = (2 * m + 1) & mask_;
        step = chain_[smaller];
        if (step == kNoChild || step == 0) break;
        d_smaller = step;
        d_larger += step;
      }
      m -= step;
    }
    chain_[smaller] = kNoChild;
    chain_[larger] = kNoChild;
    return n;
  }

  int search(const uint8_t* x, const uint8_t* q, size_t best) {
    if constexpr (Kind == 7)
      return search_chain(x, q, best);
    else
      return search_tree(x, best);
  }

  // One parse from q; returns the next parse start.
  const uint8_t* parse(cursors& k, const uint8_t*& anchor, const uint8_t* q) {
    optimal_cell* const cells = cells_;
    cells[0] = {0, 0, 0, 0, 0};
    reach_ = 0;
    const int pending = int(q - anchor);

    // A repeat-offset match at the start.
    size_t n0 = 0;
    if constexpr (RepeatFormat) {
      n0 = repeat_length(q, c_->repeatOffset);
      if (n0 > size_t(enough_) || n0 > size_t(kLastCell - 1)) {
        emit(k, anchor, q, n0, 0);
        return q + n0;
      }
      for (int M = int(n0); M >= 1; --M) offer<false>(M, int64_t(price(uint64_t(pending), q, 0, uint64_t(M))), 0, M, 0);
    }

    int found = 0;
    if (reach_ == 0 || exhaustive_) found = search(q, q, n0 > 3 ? n0 : 3);
    if (found == 0) {
      if (reach_ < kMinReach) return q + 1;
    } else {
      const optimal_match& last = matches_[found - 1];
      if (last.length > enough_) {
        emit(k, anchor, q, size_t(last.length), uint32_t(last.offset));
        return q + last.length;
      }
      int M = reach_ > 4 ? reach_ : 4;
      for (int t = 0; t < found; ++t) {
        const optimal_match& mt = matches_[t];
        const uint32_t o = uint32_t(mt.offset);
        const int top = mt.length < kLastCell ? mt.length : kLastCell;
        for (; M <= top; ++M) {
          if (M < min_far_ && o > 0xFFFF) continue;
          offer<false>(M, int64_t(price(uint64_t(pending), q, o, uint64_t(M))), int32_t(o), M, 0);
        }
        M = mt.length + 1;
      }
      if (reach_ < kMinReach) return q + 1;
    }

    // Forward pass.
    cells[0] = {0, -1, 1, 0, int32_t(c_->repeatOffset)};
    int skip = 0;
    int final_start, final_len, final_dist;
    for (int j = 1;; ++j) {
      const uint8_t* const x = q + j;
      {
        const optimal_cell& prev = cells[j - 1];
        const int run = prev.dist == -1 ? prev.runLen + 1 : 1;
        const int64_t cost = run == j ? int64_t(price(uint64_t(pending + j), x, 0, 0))
                                      : cells[j - run].cost + int64_t(price(uint64_t(run), x, 0, 0));
        offer<true>(j, cost, -1, 1, run);
      }
      optimal_cell& cell = cells[j];
      if (j == reach_) {
        final_start = j - cell.stepLen;
        final_len = cell.stepLen;
        final_dist = cell.dist;
        break;
      }
      cell.repDist = cell.dist == -1  ? cells[j - 1].repDist
                     : cell.dist == 0 ? cells[j - cell.stepLen].repDist
                                      : cell.dist;
      int R = 0;
      if constexpr (RepeatFormat) {
        R = int(repeat_length(x, uint32_t(cell.repDist)));
        if (R > enough_ || j + R > kLastCell - 1) {
          final_start = j;
          final_len = R;
          final_dist = 0;
          break;
        }
        if (!exhaustive_) skip = R;
        for (int M = R; M >= 1; --M) offer_from<true>(j, x, 0, M, pending);
      }
      if (skip > 0 && !exhaustive_) {
        --skip;
        continue;
      }
      const int found_here = search(x, q, size_t(R > 3 ? R : 3));
      if (found_here == 0) continue;
      const optimal_match& last = matches_[found_here - 1];
      if (last.length > enough_) {
        final_start = j - last.ext;
        final_len = last.length;
        final_dist = last.offset;
        break;
      }
      int M0 = R > 4 ? R : 4;
      for (int t = 0; t < found_here; ++t) {
        const optimal_match& mt = matches_[t];
        const uint32_t o = uint32_t(mt.offset);
        const int y = j - mt.ext;
        const int top = y + mt.length < kLastCell ? mt.length : kLastCell - y;
        for (int M = M0 > mt.ext + 1 ? M0 : mt.ext + 1; M <= top; ++M) {
          if (M < min_far_ && o > 0xFFFF) continue;
          offer_from<false>(y, x, o, M, pending);
        }
        M0 = mt.length + 1;
      }
    }

    // Trace: store each step of the path at the cell where it starts.
    cells[0].stepLen = 1;
    int at = final_start, len = final_len, dist = final_dist;
    for (;;) {
      const int old_len = cells[at].stepLen, old_dist = cells[at].dist;
      cells[at].stepLen = len;
      cells[at].dist = dist;
      if (old_len > at) break;
      len = old_len;
      dist = old_dist;
      at -= old_len;
    }
    // Write the matches; literal steps after the last one stay pending.
    const int path_end = final_start + final_len;
    for (int t = 0; t < path_end;) {
      const optimal_cell& step = cells[t];
      if (step.dist == -1) {
        ++t;
        continue;
      }
      emit(k, anchor, q + t, size_t(step.stepLen), uint32_t(step.dist));
      t += step.stepLen;
    }
    return q + path_end;
  }

  Lizard_compressState* const c_;
  optimal_cell* const cells_;
  optimal_match* const matches_;
  const uint8_t* const base_;
  const uint8_t* const dict_base_;
  const uint32_t prefix_index_;
  const uint32_t lowest_index_;
  const uint8_t* const prefix_start_;
  const uint8_t* const dict_end_;
  const uint8_t* const count_limit_;
  const uint8_t* const input_end_;
  const uint32_t max_distance_;
  const uint32_t mask_;
  uint32_t* const heads_;
  uint32_t* const chain_;
  const int hash_bits_;
  const int hashed_bytes_;
  const int search_count_;
  const int min_far_;
  const int enough_;
  const bool exhaustive_;
  int reach_ = 0;
};

template <int Kind, bool RepeatFormat, bool Statistical>
void parse_with(Lizard_compressState* c, optimal_workspace* w, const uint8_t* start, const uint8_t* end) {
  cursors k(c);
  const uint8_t* anchor = start;
  if (end - start > 20) {
    optimal_parser<Kind, RepeatFormat, Statistical> parser(c, w, end);
    anchor = parser.run(k, start, end);
  }
  emit_final_literals(k, anchor, end);
  k.store(c);
}

template <int Kind>
void parse_kind(Lizard_compressState* c, optimal_workspace* w, const uint8_t* start, const uint8_t* end) {
  const bool statistical = c->huffmanMask != 0;
  if (c->params.tokenFormat == 0) {
    if (statistical)
      parse_with<Kind, false, true>(c, w, start, end);
    else
      parse_with<Kind, false, false>(c, w, start, end);
  } else {
    if (statistical)
      parse_with<Kind, true, true>(c, w, start, end);
    else
      parse_with<Kind, true, false>(c, w, start, end);
  }
}

}  // namespace

void parse_optimal(Lizard_compressState* c, optimal_workspace* w, const uint8_t* start, const uint8_t* end) {
  if (c->params.parserKind == 7)
    parse_kind<7>(c, w, start, end);
  else
    parse_kind<8>(c, w, start, end);
}

}  // namespace lizard

uint64_t Lizard_sequencePriceLZ4(const Lizard_compressState* c, uint64_t L, uint32_t offset, uint64_t M) {
  if (c->huffmanMask != 0) return lizard::lz4_price<true>(c, L, offset, M);
  return lizard::lz4_price<false>(c, L, offset, M);
}
