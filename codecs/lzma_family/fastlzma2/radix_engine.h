// The build of the radix match table, written once over an entry layout
// (radix_layout.h) and instantiated for each layout by radix_bitpack.cpp and
// radix_struct.cpp.
//
// A list is sorted in a buffer of 12-byte entries whose `peek` caches the
// next 4 data bytes, so most levels touch only the buffer; entries of a list
// are chained by `next`, which also carries the length of the link. Sorting by
// one byte links every entry to the previous entry with the same byte (one
// level deeper) and pushes the first of each byte value as a sub-list on the
// pending stack; sub-lists are popped and split again until the depth limit.
#pragma once

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "common/mem.h"
#include "radix_layout.h"
#include "radix_mf.h"

namespace rmf {

inline constexpr uint32_t kIndexMask = 0xFFFFFF;
inline constexpr unsigned kLengthShift = 24;
// Score of the run detector: a step of distance 1 adds 2, of distance 2 adds 1;
// above this the stretch is handed to a run handler.
inline constexpr unsigned kMaxRunScore = 21;
inline constexpr uint32_t kOneByteRunSteps = 11;
inline constexpr uint32_t kTwoByteRunSteps = 22;
inline constexpr uint32_t kPendingGuard = RMF_PENDING_SIZE - 256;
inline constexpr uint32_t kPendingGuard16 = 131072;
inline constexpr size_t kBruteForceMax = 5;

inline uint32_t linkNext(uint32_t index, uint32_t length) { return index | length << kLengthShift; }
inline uint32_t nextIndex(uint32_t next) { return next & kIndexMask; }
inline uint32_t nextLength(uint32_t next) { return next >> kLengthShift; }
inline uint32_t peekByte(uint32_t peek, uint32_t slot) { return (peek >> (slot * 8)) & 0xFF; }

// D: the radix depth with its lowest bit cleared, at most 254.
inline uint32_t maxDepthOf(const RMF_Params& p) { return std::min(p.radixDepth, 255u) & ~1u; }

template <class Layout>
struct Builder {
  RMF_Worker* w;
  const uint8_t* data;
  size_t start;
  size_t end;
  void* links;
  // Walkers run along the lists after the current one (or ahead in the
  // current one) while a list is copied into the buffer, so the cache misses
  // of several link chains overlap. They only read; a position past the block
  // end stops a walker.
  static constexpr int kWalkers = 2;
  long curList = -1;
  long lastAssigned = -1;
  long aheadList[kWalkers] = {-1, -1};
  size_t aheadPos[kWalkers] = {};
  size_t aheadLeft[kWalkers] = {};

  void startAhead(const RMF_MatchTable* tbl, long list) {
    curList = list;
    for (int k = 0; k < kWalkers; ++k) {
      if (aheadLeft[k] != 0 && aheadList[k] >= list) continue;
      aheadLeft[k] = 0;
      const long next = std::max(lastAssigned + 1, list + 1);
      if (next >= tbl->listCount) continue;
      lastAssigned = next;
      aheadList[k] = next;
      const RMF_ListHead& h = tbl->heads[tbl->activeHeads[next]];
      if (h.first >= end) continue;
      aheadPos[k] = h.first;
      aheadLeft[k] = h.count;
      __builtin_prefetch(data + h.first);
    }
  }

  void stepAhead(size_t pos) {
    for (int k = 0; k < kWalkers; ++k) {
      if (aheadLeft[k] == 0) continue;
      // Overtaken by the walk (it skipped a run): no use any more.
      if (aheadList[k] == curList && aheadPos[k] >= pos) {
        aheadLeft[k] = 0;
        continue;
      }
      if (--aheadLeft[k] == 0) continue;
      const size_t p = Layout::listLink(links, aheadPos[k]);
      if (p >= end) {
        aheadLeft[k] = 0;
        continue;
      }
      aheadPos[k] = p;
      __builtin_prefetch(data + p);
    }
  }

  // The length of the common prefix of a and b from len on, at most limit:
  // eight bytes at a time, then single bytes (nothing past limit is read).
  static uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
    while (len + 8 <= limit) {
      const uint64_t x = mem::load64(a + len) ^ mem::load64(b + len);
      if (x != 0) return len + uint32_t(__builtin_ctzll(x) >> 3);
      len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
  }

  // ---- brute force on small sub-lists in the buffer ----
  // Entries from head along `next`; each of them (the first always, later ones
  // while at or above start, never the last) is linked to the later entry
  // that shares the most bytes from depth d on (the nearer one on a tie).
  void bruteForceBuffered(uint32_t head, uint32_t n, uint32_t slot, uint32_t d, uint32_t maxDepth) {
    RMF_BufEntry* const buf = w->buf;
    uint32_t idx[kBruteForceMax + 1];
    idx[0] = head;
    for (uint32_t i = 1; i < n; ++i) idx[i] = nextIndex(buf[idx[i - 1]].next);
    const uint32_t limit = maxDepth - d;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const RMF_BufEntry& a = buf[idx[i]];
      if (i > 0 && a.pos < start) break;
      uint32_t best = 0;
      uint32_t bestJ = 0;
      for (uint32_t j = i + 1; j < n; ++j) {
        const RMF_BufEntry& b = buf[idx[j]];
        uint32_t len = 0;
        for (uint32_t s = slot; s < 4 && len < limit && peekByte(a.peek, s) == peekByte(b.peek, s); ++s) ++len;
        if (len == 4 - slot) len = matchLength(data + a.pos + d, data + b.pos + d, len, limit);
        if (len > best) {
          best = len;
          bestJ = j;
          if (best == limit) break;
        }
      }
      if (best > 0) buf[idx[i]].next = linkNext(idx[bestJ], d + best);
    }
  }

  // ---- one sorting pass ----
  // Links entry i from the previous entry of the same byte (length `len`);
  // the first entry of a byte value is pushed when `push` is set. Returns
  // whether i was linked.
  bool sortOne(uint32_t i, uint32_t byte, uint32_t len, uint32_t& st, bool push) {
    RMF_Tail& t = w->byteTails[byte];
    if (t.prev != RMF_NULL_LINK) {
      w->buf[t.prev].next = linkNext(i, len);
      ++t.count;
      t.prev = i;
      return true;
    }
    t.prev = i;
    t.count = 1;
    if (push) {
      w->pending[st].head = i;
      w->pending[st].count = byte;
      ++st;
    }
    return false;
  }

  // Gives the sub-lists pushed from `from` their counts and clears the tails.
  void finishPass(uint32_t from, uint32_t st) {
    for (uint32_t j = from; j < st; ++j) {
      RMF_Tail& t = w->byteTails[w->pending[j].count];
      w->pending[j].count = t.count;
      t.prev = RMF_NULL_LINK;
    }
  }

  void reload(RMF_BufEntry& e, uint32_t depth) { e.peek = mem::load32(data + e.pos + depth); }

  // A level that reloads every peek reads the data at random over the whole
  // block; this walker runs kDistance entries ahead along `next` and fetches
  // those bytes early, so the misses overlap. Entries ahead of the sort are
  // not relinked yet, so their `next` still leads along the sub-list.
  struct ReloadAhead {
    static constexpr uint32_t kDistance = 32;
    const Builder& b;
    uint32_t at;
    uint32_t count;
    uint32_t depth;
    ReloadAhead(const Builder& builder, uint32_t head, uint32_t n, uint32_t dep)
        : b(builder), at(head), count(n), depth(dep) {
      for (uint32_t j = 0; j < kDistance && j < count; ++j) fetch();
    }
    void fetch() {
      const RMF_BufEntry& e = b.w->buf[at];
      __builtin_prefetch(b.data + e.pos + depth);
      at = nextIndex(e.next);
    }
    // Called after entry j of the sub-list is handled.
    void step(uint32_t j) {
      if (j + kDistance < count) fetch();
    }
  };

  // Closes a repeat: k entries from h on, each linked to its successor at
  // distance t, get the lengths of the periodic stretch.
  void closeRepeat(uint32_t h, uint32_t t, uint32_t k, uint32_t d) {
    RMF_BufEntry* const buf = w->buf;
    const uint32_t cap = w->lengthCap;
    const size_t hp = buf[h].pos;
    // The stretch is measured no further than the block end.
    const size_t lim = std::min<size_t>(cap, end - hp);
    size_t len = d + t;
    while (len < lim && data[hp + len] == data[hp + len - t]) ++len;
    uint32_t idx = h;
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t l = uint32_t(std::min<size_t>(len, cap));
      buf[idx].next = linkNext(nextIndex(buf[idx].next), l);
      len += t;
      idx = nextIndex(buf[idx].next);
    }
  }

  // ---- the chunk sort ----
  void recurseListChunk(uint32_t depth, uint32_t maxDepth, uint32_t n, uint32_t stackBase) {
    if (n < 2) return;
    RMF_BufEntry* const buf = w->buf;
    if (n <= kBruteForceMax) {
      bruteForceBuffered(0, n, 0, depth, maxDepth);
      return;
    }
    uint32_t st = stackBase;
    for (uint32_t i = 0; i + 1 < n; ++i) sortOne(i, peekByte(buf[i].peek, 0), depth + 1, st, true);
    sortOne(n - 1, peekByte(buf[n - 1].peek, 0), depth + 1, st, false);
    w->byteTails[peekByte(buf[n - 1].peek, 0)].prev = RMF_NULL_LINK;
    finishPass(stackBase, st);

    while (st > stackBase) {
      --st;
      const uint32_t head = w->pending[st].head;
      const uint32_t count = w->pending[st].count;
      if (count < 2 || buf[head].pos < start) continue;
      if (st > kPendingGuard && st > RMF_PENDING_SIZE - count) continue;
      const uint32_t d = nextLength(buf[head].next);
      const uint32_t slot = (d - depth) & 3;
      if (count <= kBruteForceMax) {
        bruteForceBuffered(head, count, slot, d, maxDepth);
      } else if (maxDepth > 6 && (d == 4 || d == 8 || d == 16 || d == 32 || d == 64 || d == 128) &&
                 maxDepth >= d + d / 2) {
        st = sortRepeats(head, count, slot, d, st);
      } else if (maxDepth <= d + 1) {
        lastLevel(head, count, slot, d, st);
      } else {
        st = sortLevel(head, count, slot, d, st);
      }
    }
  }

  // The deepest level: links only, nothing pushed.
  void lastLevel(uint32_t head, uint32_t count, uint32_t slot, uint32_t d, uint32_t st) {
    RMF_BufEntry* const buf = w->buf;
    uint8_t used[256];
    uint32_t nUsed = 0;
    uint32_t i = head;
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t nx = nextIndex(buf[i].next);
      const uint32_t b = peekByte(buf[i].peek, slot);
      if (w->byteTails[b].prev == RMF_NULL_LINK && nUsed < 256) used[nUsed++] = uint8_t(b);
      sortOne(i, b, d + 1, st, false);
      i = nx;
    }
    for (uint32_t j = 0; j < nUsed; ++j) w->byteTails[used[j]].prev = RMF_NULL_LINK;
  }

  // One level of a sub-list by peek[slot]; returns the new stack top.
  uint32_t sortLevel(uint32_t head, uint32_t count, uint32_t slot, uint32_t d, uint32_t st) {
    RMF_BufEntry* const buf = w->buf;
    const uint32_t from = st;
    uint32_t i = head;
    if (slot == 3) {
      ReloadAhead ahead(*this, head, count, d + 1);
      for (uint32_t j = 0; j + 1 < count; ++j) {
        const uint32_t nx = nextIndex(buf[i].next);
        sortOne(i, peekByte(buf[i].peek, slot), d + 1, st, true);
        reload(buf[i], d + 1);
        ahead.step(j);
        i = nx;
      }
    } else {
      for (uint32_t j = 0; j + 1 < count; ++j) {
        const uint32_t nx = nextIndex(buf[i].next);
        sortOne(i, peekByte(buf[i].peek, slot), d + 1, st, true);
        i = nx;
      }
    }
    sortLast(i, slot, d);
    finishPass(from, st);
    return st;
  }

  // The last entry of a sub-list is only linked from its predecessor.
  void sortLast(uint32_t i, uint32_t slot, uint32_t d) {
    RMF_BufEntry& e = w->buf[i];
    uint32_t st = 0;
    const uint32_t b = peekByte(e.peek, slot);
    const RMF_Tail& t = w->byteTails[b];
    if (t.prev == RMF_NULL_LINK) return;
    sortOne(i, b, d + 1, st, false);
    if (slot == 3) reload(e, d + 1);
  }

  // One level with repeat detection: runs of entries at one distance t <= d
  // are periodic with period t, so their lengths are measured, not sorted.
  uint32_t sortRepeats(uint32_t head, uint32_t count, uint32_t slot, uint32_t d, uint32_t st) {
    RMF_BufEntry* const buf = w->buf;
    const uint32_t from = st;
    bool open = false;
    uint32_t repHead = 0, repDist = 0, repCount = 0;
    uint32_t x = head;
    ReloadAhead ahead(*this, head, slot == 3 ? count : 0, d + 1);
    for (uint32_t j = 0; j + 1 < count; ++j) {
      ahead.step(j);
      const uint32_t y = nextIndex(buf[x].next);
      const uint32_t dist = buf[x].pos - buf[y].pos;
      if (dist <= d && open && dist == repDist) {
        ++repCount;
      } else {
        if (open && repCount > 0) closeRepeat(repHead, repDist, repCount, d);
        sortOne(x, peekByte(buf[x].peek, slot), d + 1, st, true);
        if (slot == 3) reload(buf[x], d + 1);
        open = dist <= d;
        repHead = y;
        repDist = dist;
        repCount = 0;
      }
      x = y;
    }
    if (open && repCount > 0) closeRepeat(repHead, repDist, repCount, d);
    sortLast(x, slot, d);
    finishPass(from, st);
    return st;
  }

  // ---- run handlers ----
  // A run of one byte value ending (at its top) 11 list steps above `link`:
  // every position of it links to the position before, lengths growing
  // downwards. Returns the run start r.
  size_t oneByteRun(size_t link, uint32_t depth) {
    const uint8_t v = data[link];
    size_t x = (link + 3) & ~size_t(3);
    while (x >= 4 && mem::load32(data + x - 4) == mem::load32(data + x)) x -= 4;
    while (x > 0 && data[x - 1] == v) --x;
    const size_t r = x;
    const size_t top = link + kOneByteRunSteps;
    if (top >= start) {
      const uint32_t cap = w->lengthCap;
      uint32_t len = depth;
      for (size_t p = top; p > r; --p) {
        Layout::setMatch(links, p, uint32_t(p - 1), len);
        if (len < cap) ++len;
      }
    }
    return r;
  }

  // A stretch of one two-byte pattern ending 44 bytes above `link`.
  size_t twoByteRun(size_t link, uint32_t depth) {
    size_t x = (link + 3) & ~size_t(3);
    while (x >= 4 && mem::load32(data + x - 4) == mem::load32(data + x)) x -= 4;
    while (x > 0 && data[x + 1] == data[x - 1]) --x;
    if ((x ^ link) & 1) ++x;
    const size_t r = x;
    const size_t top = link + 2 * kTwoByteRunSteps;
    if (top >= start) {
      const uint32_t cap = w->lengthCap;
      uint32_t len = data[top + depth] == data[top] ? depth + 1 : depth;
      for (size_t p = top; p >= r + 2; p -= 2) {
        Layout::setMatch(links, p, uint32_t(p - 2), std::min(len, cap));
        len += 2;
      }
    }
    return r;
  }

  // ---- sorting a list in pieces of at most bufLimit entries ----
  static constexpr size_t kStoreAhead = 16;

  void recurseListsBuffered(size_t link, uint32_t depth, uint32_t maxDepth, size_t count, uint32_t stackBase) {
    RMF_BufEntry* const buf = w->buf;
    const size_t bufLimit = w->bufLimit;
    size_t carried = 0;
    size_t remaining = count;
    while (true) {
      size_t k = carried;
      unsigned score = 0;
      size_t prev = 0;
      bool far = true;
      while (k < bufLimit && remaining > 0) {
        const size_t pos = link;
        if (far) {
          score = 0;
          far = false;
        } else {
          const size_t dist = prev - pos;
          if (dist > 2) {
            score = 0;
          } else {
            score += dist == 1 ? 2 : 1;
            if (score > kMaxRunScore) {
              size_t r;
              if (dist == 1) {
                k -= kOneByteRunSteps;
                r = oneByteRun(pos, depth);
                remaining -= pos - r;
              } else {
                k -= kTwoByteRunSteps;
                r = twoByteRun(pos, depth);
                remaining -= (pos - r) / 2;
              }
              link = r;
              far = true;
              continue;
            }
          }
        }
        RMF_BufEntry& e = buf[k];
        e.pos = uint32_t(pos);
        e.peek = mem::load32(data + pos + depth);
        e.next = linkNext(uint32_t(k + 1), depth);
        ++k;
        --remaining;
        prev = pos;
        stepAhead(pos);
        if (remaining > 0) link = Layout::listLink(links, pos);
      }
      const size_t n = k;
      if (n == 0) return;
      buf[n - 1].next = linkNext(uint32_t(n - 1), depth);
      const bool lastPiece = remaining == 0;
      const size_t overlap = lastPiece ? 0 : std::max<size_t>(n / 64, 1);
      const size_t writeCount = lastPiece ? n - 1 : n - overlap;
      recurseListChunk(depth, maxDepth, uint32_t(n), stackBase);
      for (size_t i = 0; i < writeCount; ++i) {
        const RMF_BufEntry& e = buf[i];
        if (e.pos < start) return;
        // The stores land at random in the table: fetch the lines ahead.
        if (i + kStoreAhead < writeCount) Layout::prefetchForStore(links, buf[i + kStoreAhead].pos);
        const uint32_t len = std::min(nextLength(e.next), Layout::kLengthCap);
        Layout::setMatch(links, e.pos, buf[nextIndex(e.next)].pos, len);
      }
      if (lastPiece) return;
      for (size_t i = 0; i < overlap; ++i) {
        RMF_BufEntry& e = buf[i];
        e.pos = buf[n - overlap + i].pos;
        reload(e, depth);
        e.next = linkNext(uint32_t(i + 1), depth);
      }
      carried = overlap;
    }
  }

  // ---- lists larger than the buffer, split by four bytes in the table ----
  void bruteForceTable(size_t head, uint32_t n, uint32_t d, uint32_t cap) {
    size_t pos[kBruteForceMax + 1];
    pos[0] = head;
    for (uint32_t i = 1; i < n; ++i) pos[i] = Layout::listLink(links, pos[i - 1]);
    const uint32_t limit = cap > d ? cap - d : 0;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (pos[i] < start) break;
      uint32_t best = 0;
      uint32_t bestJ = 0;
      for (uint32_t j = i + 1; j < n; ++j) {
        const uint32_t len = matchLength(data + pos[i] + d, data + pos[j] + d, 0, limit);
        if (len > best) {
          best = len;
          bestJ = j;
          if (best == limit) break;
        }
      }
      if (best > 0) Layout::setMatch(links, pos[i], uint32_t(pos[bestJ]), d + best);
    }
  }

  // Step 1 walks the list once: each position gets its list link (length 2),
  // the previous position with the same third byte links to it (length 3),
  // and the previous one with the same third and fourth bytes (length 4);
  // the first position of each such pair starts a sub-list.
  void recurseLists16(size_t head, size_t count, uint32_t maxDepth) {
    const uint32_t cap = std::min(maxDepth, w->lengthCap);
    uint32_t st = 0;
    size_t p = head;
    for (size_t j = 0; j + 1 < count; ++j) {
      const uint32_t nx = Layout::listLink(links, p);
      Layout::setMatch(links, p, nx, 2);
      link16(p, st, true);
      p = nx;
    }
    link16(p, st, false);
    for (uint32_t b = 0; b < 256; ++b) w->byteTails[b].prev = RMF_NULL_LINK;
    for (uint32_t j = 0; j < st; ++j) {
      RMF_Tail& t = w->pairTails[w->pending[j].count];
      w->pending[j].count = t.count;
      t.prev = RMF_NULL_LINK;
    }
    while (st > 0) {
      --st;
      const uint32_t h = w->pending[st].head;
      const uint32_t c = w->pending[st].count;
      if (c < 2 || h < start) continue;
      if (st > kPendingGuard16 && c > RMF_PENDING_SIZE - st) continue;
      const uint32_t d = Layout::length(links, h);
      if (c <= kBruteForceMax) {
        bruteForceTable(h, c, d, cap);
      } else if (w->bufLimit >= 2) {
        recurseListsBuffered(h, d, maxDepth, c, st);
      }
    }
  }

  // The last position (`own` false) is only linked from its predecessors.
  void link16(size_t p, uint32_t& st, bool own) {
    const uint32_t b = data[p + 2];
    RMF_Tail& bt = w->byteTails[b];
    if (bt.prev != RMF_NULL_LINK) Layout::setMatch(links, bt.prev, uint32_t(p), 3);
    if (own) bt.prev = uint32_t(p);
    const uint32_t pair = b | uint32_t(data[p + 3]) << 8;
    RMF_Tail& pt = w->pairTails[pair];
    if (pt.prev != RMF_NULL_LINK) {
      Layout::setMatch(links, pt.prev, uint32_t(p), 4);
      ++pt.count;
    } else if (own) {
      pt.count = 1;
      w->pending[st].head = uint32_t(p);
      w->pending[st].count = pair;
      ++st;
    }
    if (own) pt.prev = uint32_t(p);
  }

  // ---- the end zone: lists with positions whose comparisons could run past
  // the data, sorted byte by byte with explicit bounds ----
  // Returns the rest of the list (first position below bound, its count).
  void endZone(size_t bound, uint32_t maxDepth, size_t& first, size_t& count) {
    RMF_BufEntry* const buf = w->buf;
    const size_t maxCopy = std::min<size_t>({size_t(maxDepth) + 2, size_t(w->bufCapacity), count});
    const size_t maxBelow = maxDepth / 16 + 4;
    size_t n = 0, below = 0, above = 0;
    size_t link = first;
    size_t restFirst = RMF_NULL_LINK;
    size_t walked = 0;
    while (n < maxCopy) {
      const size_t pos = link;
      ++walked;
      if (pos < bound) {
        if (restFirst == RMF_NULL_LINK) restFirst = pos;
        ++below;
      } else {
        ++above;
      }
      buf[n].pos = uint32_t(pos);
      buf[n].next = linkNext(uint32_t(n + 1), 2);
      ++n;
      if (walked == count || below == maxBelow) break;
      link = Layout::listLink(links, pos);
    }
    // Every position at or above bound was copied: at most maxDepth - 1 of
    // them can be in one list, and the copy takes up to maxDepth + 2.
    if (restFirst == RMF_NULL_LINK && walked < count) restFirst = Layout::listLink(links, buf[n - 1].pos);
    first = restFirst;
    count -= above;

    uint32_t st = 0;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i].pos >= end - 2) continue;
      sortOne(uint32_t(i), data[buf[i].pos + 2], 3, st, true);
    }
    finishPass(0, st);
    while (st > 0) {
      --st;
      const uint32_t head = w->pending[st].head;
      const uint32_t c = w->pending[st].count;
      if (c < 2) continue;
      const uint32_t a = nextLength(buf[head].next);
      if (a >= maxDepth || buf[head].pos < bound) continue;
      const uint32_t from = st;
      uint32_t i = head;
      for (uint32_t j = 0; j < c; ++j) {
        const uint32_t nx = nextIndex(buf[i].next);
        if (buf[i].pos < end - a) sortOne(i, data[buf[i].pos + a], a + 1, st, true);
        i = nx;
      }
      finishPass(from, st);
    }
    for (size_t i = 0; i + 1 < n; ++i) {
      const RMF_BufEntry& e = buf[i];
      if (e.pos < bound) break;
      const uint32_t len = std::min({nextLength(e.next), uint32_t(end - e.pos), Layout::kLengthCap});
      Layout::setMatch(links, e.pos, buf[nextIndex(e.next)].pos, len);
    }
  }
};

template <class Layout>
void initTable(RMF_MatchTable* tbl, const void* src, size_t end) {
  const uint8_t* data = static_cast<const uint8_t*>(src);
  void* links = tbl->links;
  tbl->nextList = 0;
  if (end < 3) {
    for (size_t p = 0; p < end; ++p) Layout::setNull(links, p);
    tbl->listCount = 0;
    return;
  }
  Layout::setNull(links, 0);
  uint32_t v = uint32_t(data[0]) << 8 | data[1];
  tbl->heads[v].first = 0;
  tbl->heads[v].count = 1;
  tbl->activeHeads[0] = v;
  int32_t lists = 1;
  for (size_t p = 1; p + 2 < end; ++p) {
    v = ((v << 8) | data[p + 1]) & 0xFFFF;
    RMF_ListHead& h = tbl->heads[v];
    const uint32_t first = h.first;
    Layout::setListLink(links, p, first);
    h.first = uint32_t(p);
    if (first == RMF_NULL_LINK) {
      h.count = 1;
      tbl->activeHeads[lists++] = v;
    } else {
      ++h.count;
    }
  }
  v = uint32_t(data[end - 2]) << 8 | data[end - 1];
  const uint32_t first = tbl->heads[v].first;
  if (first == RMF_NULL_LINK)
    Layout::setNull(links, end - 2);
  else
    Layout::setMatch(links, end - 2, first, 2);
  Layout::setNull(links, end - 1);
  tbl->listCount = lists;
}

template <class Layout>
void buildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block) {
  if (block.end == 0) return;
  RMF_Worker* w = tbl->workers[job];
  Builder<Layout> b{w, block.data, size_t(block.start), size_t(block.end), tbl->links};
  const uint32_t maxDepth = maxDepthOf(tbl->params);
  const size_t end = b.end;
  const size_t bound = end - std::min<size_t>(end, maxDepth + 2);
  long counted = job == 0 ? 0 : 65536;
  while (true) {
    const long i = multiThread ? RMF_getNextList_mt(tbl) : RMF_getNextList_st(tbl);
    if (i < 0) break;
    for (; counted < i; ++counted) tbl->progress += tbl->heads[tbl->activeHeads[counted]].count;
    RMF_ListHead& h = tbl->heads[tbl->activeHeads[i]];
    size_t first = h.first;
    size_t count = h.count;
    h.first = RMF_NULL_LINK;
    if (count < 2 || first < b.start) continue;
    b.startAhead(tbl, i);
    if (first >= bound) {
      b.endZone(bound, maxDepth, first, count);
      if (count < 2 || first == RMF_NULL_LINK || first < b.start) continue;
    }
    if (!tbl->params.splitLargeLists && count > w->bufLimit) {
      b.recurseLists16(first, count, maxDepth);
    } else if (w->bufLimit >= 2) {
      b.recurseListsBuffered(first, 2, maxDepth, count, 0);
    }
  }
}

template <class Layout>
int integrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end, unsigned maxDepth) {
  const void* links = tbl->links;
  const uint32_t cap = Layout::kLengthCap;
  maxDepth &= ~1u;
  int err = 0;
  for (size_t pos = std::max<size_t>(index, 1); pos < end; ++pos) {
    const uint32_t link = Layout::link(links, pos);
    if (link == RMF_NULL_LINK) continue;
    if (link >= pos) {
      printf("Forward link at %X to %u\r\n", unsigned(pos), link);
      err = 1;
      continue;
    }
    const uint32_t len = Layout::length(links, pos);
    const uint32_t prevLink = Layout::link(links, pos - 1);
    const bool continuation =
        prevLink != RMF_NULL_LINK && link == prevLink + 1 && len + 1 == Layout::length(links, pos - 1);
    if (len != cap && continuation) continue;
    const size_t limit = std::min<size_t>(end - pos, cap);
    size_t actual = 0;
    while (actual < limit && data[link + actual] == data[pos + actual]) ++actual;
    if (actual < len) {
      printf("Failed integrity check: pos %X, length %u, actual %u\r\n", unsigned(pos), len, unsigned(actual));
      err = 1;
    } else if (actual > len && len < maxDepth) {
      printf("Shortened match at %X: %u of %u\r\n", unsigned(pos), len, unsigned(actual));
    }
  }
  return err;
}

template <class Layout>
void limitLengths(RMF_MatchTable* tbl, size_t end) {
  if (end == 0) return;
  void* links = tbl->links;
  Layout::setNull(links, end - 1);
  for (uint32_t i = 2; i < Layout::kLengthCap && i <= end; ++i) {
    const size_t p = end - i;
    if (Layout::link(links, p) != RMF_NULL_LINK && Layout::length(links, p) > i) Layout::setLength(links, p, i);
  }
}

}  // namespace rmf
