/*
 * Finds earlier occurrences of the bytes at the current position, for LZ-style encoders. A hash of
 * the next bytes selects a head, the latest position with that hash, and links lead from there to
 * older ones as a binary tree or a chain. Each GetMatches call writes length and
 * distance-minus-one pairs, enters the position and advances; Skip does the same without
 * reporting. Advancing costs one comparison with checkPos until a limit is due, when the window is
 * refilled or moved and positions are rebased. Create has to succeed before Init, and Init comes
 * before any search.
 */
#include "LzFind.h"

#include <string.h>

#include "common/mem.h"

namespace {

constexpr uint32_t kHash2Size = 1u << 10;
constexpr uint32_t kHash3Size = 1u << 16;
// Offsets into the single heads array: the two-byte table starts at 0, the three-byte table at
// 1,024, and the main table follows whichever of them the hash length uses.
constexpr uint32_t kFix3Heads = kHash2Size;
constexpr uint32_t kFix4Heads = kHash2Size + kHash3Size;
constexpr uint32_t kMaxHistory = 0xE0000000;
constexpr uint32_t kNormalizeAlign = 1u << 10;

void free_window(LzMatchFinder* p, const ISzAlloc* alloc) {
  if (!p->memoryInput) {
    alloc->Free(alloc, p->window);
    p->window = nullptr;
  }
}

// links points into the heads allocation, so both go together.
void free_heads(LzMatchFinder* p, const ISzAlloc* alloc) {
  alloc->Free(alloc, p->heads);
  p->heads = nullptr;
  p->links = nullptr;
}

// Sets checkPos to the nearest position needing attention: the end of the 32-bit range, the end of
// the ring, or the point where just keepAhead bytes remain. With 5,000 bytes available and
// keepAhead 300 that is at most 4,700 steps away. Below that margin it steps one byte at a time,
// so lenCap shrinks with the remaining data.
void set_limits(LzMatchFinder* p) {
  const uint32_t avail = p->dataEnd - p->scanPos;
  uint32_t k = 0xFFFFFFFF - p->scanPos;
  const uint32_t toRingEnd = p->ringSize - p->ringPos;
  if (toRingEnd < k) k = toRingEnd;
  const uint32_t beforeRead = avail > p->keepAhead ? avail - p->keepAhead : avail != 0 ? 1 : 0;
  if (beforeRead < k) k = beforeRead;
  p->checkPos = p->scanPos + k;
  p->lenCap = avail < p->maxMatchLen ? avail : p->maxMatchLen;
}

void read_block(LzMatchFinder* p) {
  if (p->inputEnded || p->readStatus != SZR_OK) return;
  if (p->memoryInput) {
    // dataEnd - scanPos must fit in 32 bits, so a larger memory input is taken in portions.
    // dataEnd itself may wrap, since the code works with its difference from scanPos.
    uint64_t cur = 0xFFFFFFFF - (p->dataEnd - p->scanPos);
    if (p->memoryLeft < cur) cur = p->memoryLeft;
    p->memoryLeft -= cur;
    p->dataEnd += uint32_t(cur);
    if (p->memoryLeft == 0) p->inputEnded = 1;
    return;
  }
  // Repeats short reads until more than keepAhead bytes are buffered, the window is full, the
  // input ends or the source fails. A failure stays in readStatus and blocks further reads.
  for (;;) {
    uint8_t* dest = const_cast<uint8_t*>(p->scanPtr) + (p->dataEnd - p->scanPos);
    const size_t room = size_t(p->window + p->windowBytes - dest);
    if (room == 0) return;
    // Read takes the room in size and puts the number of bytes delivered there; zero means the end
    // of the input.
    size_t size = room;
    p->readStatus = p->source->Read(p->source, dest, &size);
    if (p->readStatus != SZR_OK) return;
    if (size == 0) {
      p->inputEnded = 1;
      return;
    }
    p->dataEnd += uint32_t(size);
    if (p->dataEnd - p->scanPos > p->keepAhead) return;
  }
}

void check_limits(LzMatchFinder* p) {
  if (p->scanPos == 0xFFFFFFFF) {
    // Rebasing leaves scanPos at or above ringSize, so zero entries still count as too old. With a
    // history of 0x100000, sub is 0xFFEFFC00 and scanPos becomes 0x1003FF.
    const uint32_t sub = (0xFFFFFFFF - p->historyBytes - 1) & ~(kNormalizeAlign - 1);
    MatchFinder_Normalize3(sub, p->heads, size_t(p->refCount));
    MatchFinder_ReduceOffsets(p, sub);
  }
  // set_limits schedules a check at exactly this margin, so equality is enough. The move comes
  // first to make room for the read.
  if (!p->inputEnded && p->keepAhead == p->dataEnd - p->scanPos) {
    if (MatchFinder_NeedMove(p)) MatchFinder_MoveBlock(p);
    read_block(p);
  }
  // Has to come before set_limits, which would otherwise find no steps left in the ring.
  if (p->ringPos == p->ringSize) p->ringPos = 0;
  set_limits(p);
}

// Comes last in every search and skip, because check_limits may move the window and change
// scanPtr, lenCap and the ring slot.
inline void move_pos(LzMatchFinder* p) {
  ++p->ringPos;
  ++p->scanPtr;
  if (++p->scanPos == p->checkPos) check_limits(p);
}

// Bytes shared by a and b from offset `from`, up to `cap`; reads no byte of
// either at or beyond cap.
inline uint32_t extend(const uint8_t* cur, const uint8_t* cand, uint32_t from, uint32_t cap) {
  return from + uint32_t(mem::common_prefix(cur + from, cand + from, cur + cap));
}

// Slot of the position `delta` back from the current slot.
inline uint32_t ring_slot(uint32_t ringPos, uint32_t delta, uint32_t ringSize) {
  // With ringPos 3, delta 5 and ringSize 100 the subtraction wraps and adding 100 brings it to
  // slot 98.
  return ringPos - delta + (delta > ringPos ? ringSize : 0);
}

// Chain search: each candidate's link gives the next; a candidate is compared
// (from offset 0) only when its byte at offset best equals the current one.
uint32_t* chain_search(uint32_t lenCap, uint32_t curMatch, uint32_t pos, const uint8_t* cur, uint32_t* links,
                       uint32_t ringPos, uint32_t ringSize, uint32_t cycles, uint32_t* pairs, uint32_t best) {
  // Enters the current position at the front of its chain, even if the search then stops at once.
  links[ringPos] = curMatch;
  for (;;) {
    const uint32_t delta = pos - curMatch;
    // An empty link is 0, and scanPos is at least ringSize, so the distance test also ends the
    // chain there.
    if (cycles-- == 0 || delta >= ringSize) return pairs;
    const uint8_t* cand = cur - delta;
    curMatch = links[ring_slot(ringPos, delta, ringSize)];
    // A candidate that differs at offset best cannot be longer than best. The callers start with
    // best below lenCap, and a match reaching lenCap returns, so the read stays inside the
    // available bytes.
    if (cand[best] == cur[best] && cand[0] == cur[0]) {
      const uint32_t len = extend(cur, cand, 1, lenCap);
      if (len == lenCap) {
        *pairs++ = lenCap;
        *pairs++ = delta - 1;
        return pairs;
      }
      if (len > best) {
        best = len;
        *pairs++ = len;
        *pairs++ = delta - 1;
      }
    }
  }
}

struct hashes {
  uint32_t h2, h3, main;
};

inline uint32_t crc_t(const LzMatchFinder* p, const uint8_t* cur) { return p->crcTable[cur[0]] ^ cur[1]; }

// The three hashes build on one another: two bytes for h2, a third for h3, and a fourth for the
// main table. It reads four bytes, hence the lenCap test in the callers.
inline hashes hash4(const LzMatchFinder* p, const uint8_t* cur) {
  const uint32_t t = crc_t(p, cur);
  const uint32_t t3 = t ^ (uint32_t(cur[2]) << 8);
  return {t & (kHash2Size - 1), t3 & (kHash3Size - 1), (t3 ^ (p->crcTable[cur[3]] << 5)) & p->headMask};
}

// Indexes heads from 0 with no small table in front. The 16-bit result fits because headMask is at
// least 0xFFFF.
inline uint32_t zip_hash(const LzMatchFinder* p, const uint8_t* cur) {
  return ((uint32_t(cur[0]) << 8 | cur[2]) ^ p->crcTable[cur[1]]) & 0xFFFF;
}

// The 2- and 3-byte table candidates of Bt4 and Hc4. Returns the values
// written; `best` is the last pair's length, or 0. Sets `reached` when that
// length is lenCap.
inline uint32_t small_table_pairs(LzMatchFinder* p, const uint8_t* cur, const hashes& h, uint32_t* pairs,
                                  uint32_t& best, bool& reached) {
  const uint32_t pos = p->scanPos;
  uint32_t* heads = p->heads;
  // Both old heads are read before the current position overwrites them.
  uint32_t d2 = pos - heads[h.h2];
  const uint32_t d3 = pos - heads[kFix3Heads + h.h3];
  heads[h.h2] = pos;
  heads[kFix3Heads + h.h3] = pos;
  uint32_t n = 0;
  best = 0;
  reached = false;
  // Same first byte and same small hash: the first two (three) bytes agree.
  if (d2 < p->ringSize && *(cur - d2) == *cur) {
    best = 2;
    pairs[0] = 2;
    pairs[1] = d2 - 1;
    n = 2;
  }
  // Equal distances mean the same candidate, which the first pair already covers.
  if (d2 != d3 && d3 < p->ringSize && *(cur - d3) == *cur) {
    best = 3;
    // The length slot stays open until the extension below. With d2 = 10, d3 = 40 and an extended
    // length of 7, the pairs are 2, 9, 7, 39.
    pairs[n + 1] = d3 - 1;
    n += 2;
    d2 = d3;
  }
  if (n != 0) {
    best = extend(cur, cur - d2, best, p->lenCap);
    pairs[n - 2] = best;
    reached = best == p->lenCap;
  }
  return n;
}

}  // namespace

// Null pointers and zero sizes make the first Create allocate and let Free run without it.
// Settings such as searchCycles, treeMode and hashLength are defaults to be changed before Create.
void MatchFinder_Construct(LzMatchFinder* p) {
  p->window = nullptr;
  p->memoryInput = 0;
  p->heads = nullptr;
  p->links = nullptr;
  p->refCount = 0;
  p->windowBytes = 0;
  p->source = nullptr;
  p->sizeHint = ~uint64_t(0);
  p->searchCycles = 32;
  p->treeMode = 1;
  p->hashLength = 4;
  p->readStatus = SZR_OK;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // Bitwise CRC-32 step with the reflected polynomial; the mask applies it when the low bit is
    // set.
    for (int j = 0; j < 8; ++j) r = (r >> 1) ^ (0xEDB88320 & (0u - (r & 1)));
    p->crcTable[i] = r;
  }
}

void MatchFinder_Free(LzMatchFinder* p, const ISzAlloc* bigAlloc) {
  free_heads(p, bigAlloc);
  free_window(p, bigAlloc);
}

// Sizes and allocates the window and the table of heads and links; returns 1, or 0 after freeing
// both. Memory input brings its own window, so just the tables are allocated.
int MatchFinder_Create(LzMatchFinder* p, uint32_t historyBytes, uint32_t extraBefore, uint32_t maxMatchLen,
                       uint32_t extraAfter, const ISzAlloc* bigAlloc) {
  if (historyBytes > kMaxHistory) {
    MatchFinder_Free(p, bigAlloc);
    return 0;
  }
  // The reserve is how far scanning gets between window moves, so more of it means fewer copies.
  // Its share of the history drops from a half to a quarter at 2 GiB and an eighth at 3 GiB; at
  // the 3.5 GiB maximum the two add up to about 3.94 GiB, still within 32 bits.
  uint32_t reserve = historyBytes >> (historyBytes >= (3u << 30) ? 3 : historyBytes >= (1u << 31) ? 2 : 1);
  reserve += (extraBefore + maxMatchLen + extraAfter) / 2 + (1u << 19);
  p->keepBehind = historyBytes + extraBefore + 1;
  p->keepAhead = maxMatchLen + extraAfter;
  const uint32_t windowBytes = p->keepBehind + p->keepAhead + reserve;
  if (!p->memoryInput) {
    if (!p->window || p->windowBytes != windowBytes) {
      free_window(p, bigAlloc);
      p->windowBytes = 0;
      p->window = static_cast<uint8_t*>(bigAlloc->Alloc(bigAlloc, windowBytes));
      if (!p->window) {
        MatchFinder_Free(p, bigAlloc);
        return 0;
      }
    }
  }
  p->windowBytes = windowBytes;
  p->maxMatchLen = maxMatchLen;

  uint32_t mask = 0xFFFF;
  if (p->hashLength != 2) {
    uint32_t hs = p->sizeHint < historyBytes ? uint32_t(p->sizeHint) : historyBytes;
    if (hs != 0) --hs;
    // Smears the top bit down to get a mask of all ones. A 1 MiB history gives 0xFFFFF and, after
    // the halving, 0x7FFFF: one head per two positions, with at least 65,536 heads.
    hs |= hs >> 1;
    hs |= hs >> 2;
    hs |= hs >> 4;
    hs |= hs >> 8;
    hs |= hs >> 16;
    hs >>= 1;
    hs |= 0xFFFF;
    // Three bytes have 2^24 values, so more heads would be wasted there. A four-byte hash halves
    // the mask once more: a 128 MiB history gives 0x1FFFFFF.
    if (hs > (1u << 24)) hs = p->hashLength == 3 ? (1u << 24) - 1 : hs >> 1;
    mask = hs;
  }
  p->headMask = mask;
  p->fixedHeads = p->hashLength == 2 ? 0 : p->hashLength == 3 ? kFix3Heads : kFix4Heads;
  p->headCount = p->headMask + 1 + p->fixedHeads;
  // The extra slot makes a distance of exactly historyBytes pass the delta < ringSize tests.
  p->ringSize = historyBytes + 1;
  p->historyBytes = historyBytes;

  // A tree node holds two links, a chain entry one. The count is 64-bit because two links per
  // position can exceed 32 bits with a large history.
  const uint64_t entries = uint64_t(p->headCount) + uint64_t(p->ringSize) * (p->treeMode ? 2 : 1);
  if (p->heads && p->refCount == entries) return 1;
  free_heads(p, bigAlloc);
  p->refCount = 0;
  p->heads = static_cast<uint32_t*>(bigAlloc->Alloc(bigAlloc, entries * sizeof(uint32_t)));
  if (!p->heads) {
    MatchFinder_Free(p, bigAlloc);
    return 0;
  }
  p->refCount = entries;
  p->links = p->heads + p->headCount;
  return 1;
}

// Zero means no position. The links need no clearing, because a slot is written when its position
// is entered and is reached through that position.
void MatchFinder_Init_LowHash(LzMatchFinder* p) { memset(p->heads, 0, size_t(p->fixedHeads) * sizeof(uint32_t)); }

void MatchFinder_Init_HighHash(LzMatchFinder* p) {
  memset(p->heads + p->fixedHeads, 0, (size_t(p->headMask) + 1) * sizeof(uint32_t));
}

void MatchFinder_Init_3(LzMatchFinder* p, int readData) {
  p->ringPos = 0;
  p->scanPtr = p->window;
  // Starting at ringSize puts every cleared head at least ringSize away, which the searches treat
  // as out of reach.
  p->scanPos = p->dataEnd = p->ringSize;
  p->readStatus = SZR_OK;
  p->inputEnded = 0;
  if (readData) read_block(p);
  set_limits(p);
}

void MatchFinder_Init(LzMatchFinder* p) {
  MatchFinder_Init_HighHash(p);
  MatchFinder_Init_LowHash(p);
  MatchFinder_Init_3(p, 1);
}

uint32_t MatchFinder_GetNumAvailableBytes(LzMatchFinder* p) { return p->dataEnd - p->scanPos; }
const uint8_t* MatchFinder_GetPointerToCurrentPos(LzMatchFinder* p) { return p->scanPtr; }

void MatchFinder_ReadIfRequired(LzMatchFinder* p) {
  if (!p->inputEnded && p->keepAhead >= p->dataEnd - p->scanPos) read_block(p);
}

int MatchFinder_NeedMove(LzMatchFinder* p) {
  if (p->memoryInput) return 0;
  // True once no more than keepAhead bytes lie between the scan point and the window's end, so
  // refilling in place could not restore the margin.
  return size_t(p->window + p->windowBytes - p->scanPtr) <= p->keepAhead;
}

// Slides the kept history and the unread bytes to the front. Positions stay as they are, since
// candidates are addressed as distances back from scanPtr.
void MatchFinder_MoveBlock(LzMatchFinder* p) {
  memmove(p->window, p->scanPtr - p->keepBehind, size_t(p->keepBehind) + (p->dataEnd - p->scanPos));
  p->scanPtr = p->window + p->keepBehind;
}

// Goes together with MatchFinder_Normalize3 by the same amount, or distances would change. ringPos
// stays, as slots depend on distances.
void MatchFinder_ReduceOffsets(LzMatchFinder* p, uint32_t sub) {
  p->checkPos -= sub;
  p->scanPos -= sub;
  p->dataEnd -= sub;
}

void MatchFinder_Normalize3(uint32_t sub, uint32_t* entries, size_t count) {
  // With sub 1,024, entry 1,500 becomes 476 and entry 1,000 becomes 0, the empty mark.
  for (size_t i = 0; i < count; ++i) entries[i] = entries[i] <= sub ? 0 : entries[i] - sub;
}

uint32_t* GetMatchesSpec1(uint32_t lenCap, uint32_t curMatch, uint32_t pos, const uint8_t* cur, uint32_t* links,
                          uint32_t ringPos, uint32_t ringSize, uint32_t cycles, uint32_t* pairs, uint32_t best) {
  // The current position becomes the root: the old tree is split along the
  // search path into the subtrees of smaller and of larger strings.
  uint32_t* smaller = links + (size_t(ringPos) << 1);
  uint32_t* larger = smaller + 1;
  // Lengths the current string shares with the nearest smaller and larger nodes met so far.
  // Whatever lies between those two shares at least the lesser length, so with 5 and 3 the
  // comparison starts at offset 3.
  uint32_t lenSmaller = 0, lenLarger = 0;
  for (;;) {
    const uint32_t delta = pos - curMatch;
    // Budget spent or candidate too old: both open slots are closed, cutting off whatever older
    // nodes hung below.
    if (cycles-- == 0 || delta >= ringSize) {
      *smaller = *larger = 0;
      return pairs;
    }
    uint32_t* pair = links + (size_t(ring_slot(ringPos, delta, ringSize)) << 1);
    const uint8_t* cand = cur - delta;
    const uint32_t len = extend(cur, cand, lenSmaller < lenLarger ? lenSmaller : lenLarger, lenCap);
    // Pairs come out with strictly rising lengths. Callers pass best below lenCap, so a
    // full-length match enters here and returns before cand[len] would be read at lenCap.
    if (len > best) {
      best = len;
      *pairs++ = len;
      *pairs++ = delta - 1;
      if (len == lenCap) {
        // The candidate drops out of the tree; the current node takes its place.
        *smaller = pair[0];
        *larger = pair[1];
        return pairs;
      }
    }
    // The candidate is smaller, so it and its smaller subtree go on that side. The search
    // continues in its larger child, whose slot becomes the next one to fill.
    if (cand[len] < cur[len]) {
      *smaller = curMatch;
      smaller = pair + 1;
      curMatch = *smaller;
      lenSmaller = len;
    } else {
      *larger = curMatch;
      larger = pair;
      curMatch = *larger;
      lenLarger = len;
    }
  }
}

// Restructures the tree exactly as GetMatchesSpec1 does, without reporting pairs. The two have to
// stay in step, because later searches rely on the order either one leaves.
void SkipMatchesSpec(uint32_t lenCap, uint32_t curMatch, uint32_t pos, const uint8_t* cur, uint32_t* links,
                     uint32_t ringPos, uint32_t ringSize, uint32_t cycles) {
  uint32_t* smaller = links + (size_t(ringPos) << 1);
  uint32_t* larger = smaller + 1;
  uint32_t lenSmaller = 0, lenLarger = 0;
  for (;;) {
    const uint32_t delta = pos - curMatch;
    if (cycles-- == 0 || delta >= ringSize) {
      *smaller = *larger = 0;
      return;
    }
    uint32_t* pair = links + (size_t(ring_slot(ringPos, delta, ringSize)) << 1);
    const uint8_t* cand = cur - delta;
    const uint32_t len = extend(cur, cand, lenSmaller < lenLarger ? lenSmaller : lenLarger, lenCap);
    if (len == lenCap) {
      *smaller = pair[0];
      *larger = pair[1];
      return;
    }
    if (cand[len] < cur[len]) {
      *smaller = curMatch;
      smaller = pair + 1;
      curMatch = *smaller;
      lenSmaller = len;
    } else {
      *larger = curMatch;
      larger = pair;
      curMatch = *larger;
      lenLarger = len;
    }
  }
}

namespace {

inline uint32_t* tree_search(LzMatchFinder* p, uint32_t curMatch, uint32_t* pairs, uint32_t best) {
  return GetMatchesSpec1(p->lenCap, curMatch, p->scanPos, p->scanPtr, p->links, p->ringPos, p->ringSize,
                         p->searchCycles, pairs, best);
}

inline void tree_skip(LzMatchFinder* p, uint32_t curMatch) {
  SkipMatchesSpec(p->lenCap, curMatch, p->scanPos, p->scanPtr, p->links, p->ringPos, p->ringSize, p->searchCycles);
}

inline uint32_t* chain(LzMatchFinder* p, uint32_t curMatch, uint32_t* pairs, uint32_t best) {
  return chain_search(p->lenCap, curMatch, p->scanPos, p->scanPtr, p->links, p->ringPos, p->ringSize,
                      p->searchCycles, pairs, best);
}

// Replaces the head at `index` by the current position; returns the old one.
inline uint32_t swap_head(LzMatchFinder* p, uint32_t index) {
  const uint32_t old = p->heads[index];
  p->heads[index] = p->scanPos;
  return old;
}

}  // namespace

uint32_t Bt2_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  // Too few bytes are left to hash, so the position is passed over without being entered. The
  // other finders do the same with their own minimum.
  if (p->lenCap < 2) {
    move_pos(p);
    return 0;
  }
  const uint8_t* cur = p->scanPtr;
  // Two bytes index the main table directly, so candidates there agree in both and the search can
  // start from best 1.
  const uint32_t curMatch = swap_head(p, cur[0] | uint32_t(cur[1]) << 8);
  const uint32_t n = uint32_t(tree_search(p, curMatch, pairs, 1) - pairs);
  move_pos(p);
  return n;
}

uint32_t Bt3_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  if (p->lenCap < 3) {
    move_pos(p);
    return 0;
  }
  const uint8_t* cur = p->scanPtr;
  const uint32_t t = crc_t(p, cur);
  const uint32_t d2 = p->scanPos - swap_head(p, t & (kHash2Size - 1));
  const uint32_t curMatch = swap_head(p, kFix3Heads + ((t ^ (uint32_t(cur[2]) << 8)) & p->headMask));
  // Two-byte matches come from the small table, so the tree has to beat length 2.
  uint32_t best = 2, n = 0;
  if (d2 < p->ringSize && *(cur - d2) == *cur) {
    best = extend(cur, cur - d2, 2, p->lenCap);
    pairs[0] = best;
    pairs[1] = d2 - 1;
    n = 2;
    // Nothing longer is possible, but the position must still enter the tree for later searches to
    // find it.
    if (best == p->lenCap) {
      tree_skip(p, curMatch);
      move_pos(p);
      return n;
    }
  }
  n = uint32_t(tree_search(p, curMatch, pairs + n, best) - pairs);
  move_pos(p);
  return n;
}

uint32_t Bt4_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  if (p->lenCap < 4) {
    move_pos(p);
    return 0;
  }
  const uint8_t* cur = p->scanPtr;
  const hashes h = hash4(p, cur);
  const uint32_t curMatch = swap_head(p, kFix4Heads + h.main);
  uint32_t best;
  bool reached;
  uint32_t n = small_table_pairs(p, cur, h, pairs, best, reached);
  if (reached) {
    tree_skip(p, curMatch);
    move_pos(p);
    return n;
  }
  // Lengths 2 and 3 are the small tables' share, so the tree reports from 4 up.
  if (best < 3) best = 3;
  n = uint32_t(tree_search(p, curMatch, pairs + n, best) - pairs);
  move_pos(p);
  return n;
}

uint32_t Hc4_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  if (p->lenCap < 4) {
    move_pos(p);
    return 0;
  }
  const uint8_t* cur = p->scanPtr;
  const hashes h = hash4(p, cur);
  const uint32_t curMatch = swap_head(p, kFix4Heads + h.main);
  uint32_t best;
  bool reached;
  uint32_t n = small_table_pairs(p, cur, h, pairs, best, reached);
  if (reached) {
    // Entering a chain takes one link, so no search is needed when the small tables already
    // reached lenCap.
    p->links[p->ringPos] = curMatch;
    move_pos(p);
    return n;
  }
  if (best < 3) best = 3;
  n = uint32_t(chain(p, curMatch, pairs + n, best) - pairs);
  move_pos(p);
  return n;
}

uint32_t Bt3Zip_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  if (p->lenCap < 3) {
    move_pos(p);
    return 0;
  }
  const uint32_t curMatch = swap_head(p, zip_hash(p, p->scanPtr));
  // With no small table, matches shorter than 3 go unreported. Hash collisions do no harm, since
  // the tree compares the actual bytes.
  const uint32_t n = uint32_t(tree_search(p, curMatch, pairs, 2) - pairs);
  move_pos(p);
  return n;
}

uint32_t Hc3Zip_MatchFinder_GetMatches(LzMatchFinder* p, uint32_t* pairs) {
  if (p->lenCap < 3) {
    move_pos(p);
    return 0;
  }
  const uint32_t curMatch = swap_head(p, zip_hash(p, p->scanPtr));
  const uint32_t n = uint32_t(chain(p, curMatch, pairs, 2) - pairs);
  move_pos(p);
  return n;
}

// count must be at least 1: the test comes after the step, so 0 would wrap round. The same holds
// for the other Skip functions.
void Bt2_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 2) {
      const uint8_t* cur = p->scanPtr;
      tree_skip(p, swap_head(p, cur[0] | uint32_t(cur[1]) << 8));
    }
    move_pos(p);
  } while (--count);
}

void Bt3_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 3) {
      const uint8_t* cur = p->scanPtr;
      const uint32_t t = crc_t(p, cur);
      p->heads[t & (kHash2Size - 1)] = p->scanPos;
      tree_skip(p, swap_head(p, kFix3Heads + ((t ^ (uint32_t(cur[2]) << 8)) & p->headMask)));
    }
    move_pos(p);
  } while (--count);
}

void Bt4_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 4) {
      const hashes h = hash4(p, p->scanPtr);
      // The small tables are updated as in a search, or later distances from them would miss the
      // skipped positions.
      p->heads[h.h2] = p->scanPos;
      p->heads[kFix3Heads + h.h3] = p->scanPos;
      tree_skip(p, swap_head(p, kFix4Heads + h.main));
    }
    move_pos(p);
  } while (--count);
}

void Hc4_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 4) {
      const hashes h = hash4(p, p->scanPtr);
      p->heads[h.h2] = p->scanPos;
      p->heads[kFix3Heads + h.h3] = p->scanPos;
      // The old head becomes this position's link, which keeps the chain unbroken without
      // following it.
      p->links[p->ringPos] = swap_head(p, kFix4Heads + h.main);
    }
    move_pos(p);
  } while (--count);
}

void Bt3Zip_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 3) tree_skip(p, swap_head(p, zip_hash(p, p->scanPtr)));
    move_pos(p);
  } while (--count);
}

void Hc3Zip_MatchFinder_Skip(LzMatchFinder* p, uint32_t count) {
  do {
    if (p->lenCap >= 3) p->links[p->ringPos] = swap_head(p, zip_hash(p, p->scanPtr));
    move_pos(p);
  } while (--count);
}

// Reads treeMode and hashLength, so it has to run after they are set. Chain mode gets Hc4 whatever
// the hash length, and Hc4 expects the tables laid out for four-byte hashing. The Zip variants are
// not installed here and have to be called by name.
void MatchFinder_CreateVTable(LzMatchFinder* p, LzMatchFinderOps* ops) {
  ops->Init = MatchFinder_Init;
  ops->GetNumAvailableBytes = MatchFinder_GetNumAvailableBytes;
  ops->GetPointerToCurrentPos = MatchFinder_GetPointerToCurrentPos;
  if (!p->treeMode) {
    ops->GetMatches = Hc4_MatchFinder_GetMatches;
    ops->Skip = Hc4_MatchFinder_Skip;
  } else if (p->hashLength == 2) {
    ops->GetMatches = Bt2_MatchFinder_GetMatches;
    ops->Skip = Bt2_MatchFinder_Skip;
  } else if (p->hashLength == 3) {
    ops->GetMatches = Bt3_MatchFinder_GetMatches;
    ops->Skip = Bt3_MatchFinder_Skip;
  } else {
    ops->GetMatches = Bt4_MatchFinder_GetMatches;
    ops->Skip = Bt4_MatchFinder_Skip;
  }
}
