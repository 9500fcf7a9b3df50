// Registration of passed positions, candidate lookup, the 62-entry choice
// list and the reverse window search.
#include "lzss/search.h"

#include <array>
#include <cstring>

#include "codecs/common/common/mem.h"

const uint8_t* GLOBAL_SourceBlock = nullptr;
uint64_t GLOBAL_SourceSize = 0;
const uint8_t* GLOBAL_CurrentPositionForReading_TAILforLookAhead_ARRAY[kKeyLengthCount];
const uint8_t* GLOBAL_CurrentPositionForReading_TAILforLookAhead = nullptr;

namespace {

// Token forms of the stream format.
enum class Form : uint8_t {
  X3,   // 4 bytes: first byte, 24-bit offset (0xA3..0xF3)
  T93,  // 0x93 and a 40-bit offset, 64 bytes
  T03,  // 0x03, then offset << 3 | length bit << 2 | size code k
  C,    // low nibble 0x0C: 9-bit (2 bytes) or 17-bit (3 bytes) offset, lengths 6/14/22/30
  N,    // offset << 4 | nibble t, 1 to 4 bytes
};

// One entry of the choice list. It needs candidate `gate` to exist (0: no
// such condition), then either finds its occurrence by a reverse search of
// `needle` bytes in a window of `width` bits, or uses candidate `cand` when
// it lies within `width` bits and at least the emitted length back.
struct Entry {
  uint16_t gate, needle, cand;
  uint8_t width;
  uint16_t unit;     // length one copy of the token produces
  uint8_t repeats;   // repeat bytes: emitted length = unit * (repeats + 1)
  Form form;
  uint8_t arg;       // X3: first byte; T03: size code k; C: token size; N: nibble
  uint8_t size;      // N: token size
  bool compare704;   // also the 704 bytes at the candidate must equal cur's
};

constexpr Entry kChoices[] = {
    {128, 512, 0, 24, 512, 0, Form::X3, 0xF3, 4, false},   // 1
    {0, 0, 256, 40, 64, 10, Form::T93, 0, 6, true},        // 2
    {0, 0, 256, 40, 64, 3, Form::T93, 0, 6, false},        // 3
    {64, 90, 0, 9, 30, 2, Form::C, 2, 2, false},           // 4
    {64, 120, 0, 17, 30, 3, Form::C, 3, 3, false},         // 5
    {56, 60, 0, 9, 30, 1, Form::C, 2, 2, false},           // 6
    {64, 96, 0, 12, 24, 3, Form::N, 8, 2, false},          // 7
    {64, 0, 128, 40, 64, 1, Form::T93, 0, 6, false},       // 8
    {64, 90, 0, 17, 30, 2, Form::C, 3, 3, false},          // 9
    {64, 72, 0, 12, 24, 2, Form::N, 8, 2, false},          // 10
    {64, 96, 0, 20, 24, 3, Form::N, 4, 3, false},          // 11
    {0, 0, 48, 12, 24, 1, Form::N, 8, 2, false},           // 12
    {56, 60, 0, 17, 30, 1, Form::C, 3, 3, false},          // 13
    {28, 30, 0, 9, 30, 0, Form::C, 2, 2, false},           // 14
    {36, 44, 0, 9, 22, 1, Form::C, 2, 2, false},           // 15
    {64, 72, 0, 20, 24, 2, Form::N, 4, 3, false},          // 16
    {0, 0, 56, 13, 28, 1, Form::T03, 3, 3, false},         // 17
    {0, 0, 48, 20, 24, 1, Form::N, 4, 3, false},           // 18
    {0, 0, 24, 12, 24, 0, Form::N, 8, 2, false},           // 19
    {0, 0, 12, 4, 12, 0, Form::N, 7, 1, false},            // 20
    {0, 0, 56, 21, 28, 1, Form::T03, 2, 4, false},         // 21
    {36, 44, 0, 17, 22, 1, Form::C, 3, 3, false},          // 22
    {18, 22, 0, 9, 22, 0, Form::C, 2, 2, false},           // 23
    {0, 0, 64, 40, 64, 0, Form::T93, 0, 6, false},         // 24
    {28, 30, 0, 17, 30, 0, Form::C, 3, 3, false},          // 25
    {0, 0, 48, 28, 24, 1, Form::N, 0, 4, false},           // 26
    {0, 0, 56, 29, 28, 1, Form::T03, 1, 5, false},         // 27
    {0, 0, 28, 13, 28, 0, Form::T03, 3, 3, false},         // 28
    {0, 0, 36, 13, 18, 1, Form::T03, 3, 3, false},         // 29
    {0, 0, 56, 37, 28, 1, Form::T03, 0, 6, false},         // 30
    {0, 0, 24, 20, 24, 0, Form::N, 4, 3, false},           // 31
    {0, 0, 16, 12, 16, 0, Form::N, 2, 2, false},           // 32
    {0, 0, 8, 4, 8, 0, Form::N, 0x0B, 1, false},           // 33
    {18, 22, 0, 17, 22, 0, Form::C, 3, 3, false},          // 34
    {0, 0, 36, 21, 18, 1, Form::T03, 2, 4, false},         // 35
    {0, 0, 28, 21, 28, 0, Form::T03, 2, 4, false},         // 36
    {0, 0, 14, 9, 14, 0, Form::C, 2, 2, false},            // 37
    {0, 0, 36, 29, 18, 1, Form::T03, 1, 5, false},         // 38
    {0, 0, 24, 28, 24, 0, Form::N, 0, 4, false},           // 39
    {0, 0, 18, 13, 18, 0, Form::T03, 3, 3, false},         // 40
    {0, 0, 12, 12, 12, 0, Form::N, 6, 2, false},           // 41
    {0, 0, 28, 29, 28, 0, Form::T03, 1, 5, false},         // 42
    {0, 0, 16, 20, 16, 0, Form::N, 1, 3, false},           // 43
    {0, 0, 36, 37, 18, 1, Form::T03, 0, 6, false},         // 44
    {0, 0, 28, 37, 28, 0, Form::T03, 0, 6, false},         // 45
    {0, 0, 14, 17, 14, 0, Form::C, 3, 3, false},           // 46
    {0, 0, 18, 21, 18, 0, Form::T03, 2, 4, false},         // 47
    {0, 0, 16, 24, 16, 0, Form::X3, 0xA3, 4, false},       // 48
    {0, 0, 12, 20, 12, 0, Form::N, 5, 3, false},           // 49
    {0, 0, 8, 12, 8, 0, Form::N, 0x0A, 2, false},          // 50
    {0, 0, 4, 4, 4, 0, Form::N, 0x0F, 1, false},           // 51
    {0, 0, 18, 29, 18, 0, Form::T03, 1, 5, false},         // 52
    {0, 0, 14, 24, 14, 0, Form::X3, 0xB3, 4, false},       // 53
    {0, 0, 18, 37, 18, 0, Form::T03, 0, 6, false},         // 54
    {0, 0, 12, 24, 12, 0, Form::X3, 0xC3, 4, false},       // 55
    {0, 0, 6, 9, 6, 0, Form::C, 2, 2, false},              // 56
    {0, 0, 8, 20, 8, 0, Form::N, 9, 3, false},             // 57
    {0, 0, 10, 24, 10, 0, Form::X3, 0xD3, 4, false},       // 58
    {0, 0, 8, 24, 8, 0, Form::X3, 0xE3, 4, false},         // 59
    {0, 0, 6, 17, 6, 0, Form::C, 3, 3, false},             // 60
    {0, 0, 4, 12, 4, 0, Form::N, 0x0E, 2, false},          // 61
    {0, 0, 4, 20, 4, 0, Form::N, 0x0D, 3, false},          // 62
};
static_assert(sizeof(kChoices) / sizeof(kChoices[0]) == 62);

constexpr bool ChoicesAreSound() {
  for (const Entry& e : kChoices) {
    if ((e.gate && KeyIndex(e.gate) < 0) || (!e.needle && KeyIndex(e.cand) < 0)) return false;
    if (e.needle && e.needle != e.unit * (e.repeats + 1)) return false;
    if (e.form == Form::N && e.unit != (e.arg & 3 ? 16 - (e.arg & 0x0C) : 24)) return false;
  }
  return true;
}
static_assert(ChoicesAreSound());

Match MakeMatch(const Entry& e, uint64_t o, int number) {
  Match m;
  m.length = uint64_t(e.unit) * (e.repeats + 1u);
  m.repeats = e.repeats;
  m.entry = number;
  switch (e.form) {
    case Form::X3:
      m.token = (o & 0xFFFFFF) << 8 | e.arg;
      m.size_code = 4;
      break;
    case Form::T93:
      m.token = o & kMaxOffset;
      m.size_code = kSizeCode93;
      break;
    case Form::T03: {
      const uint32_t k = e.arg, bytes = 5 - k;
      const uint64_t length_bit = e.unit == 28 ? 1 : 0;
      m.token = (o << 3 | length_bit << 2 | k) & ((uint64_t(1) << (8 * bytes)) - 1);
      m.size_code = kSizeCode03 + 6 - k;
      break;
    }
    case Form::C: {
      const uint64_t c = 0x0C + 16 * uint64_t((e.unit - 6) / 8) + (e.arg == 2 ? 64 : 0);
      m.token = o * 128 + c;
      m.size_code = e.arg;
      break;
    }
    case Form::N:
      m.token = o * 16 + e.arg;
      m.size_code = e.size;
      break;
  }
  return m;
}

// Byte pair flags of the reverse search; one table serves every search and
// is cleared again after each.
uint8_t g_pair_flags[65536];

// What is known of the keys at one recent position, by key length in
// increasing order: the trees' value places, and from which length on the
// keys are in no tree. A key kept in a tree occurs twice, and so do all its
// prefixes; so once the key of one length is in no tree, neither is any
// longer key at that position, and those need neither digest nor descent.
// Registration trails the lookups by at most 256 + 704 positions, within
// the ring's reach.
struct Seen {
  const uint8_t* at;
  uint16_t known;    // bit j: where[j] holds the lookup of the j-th shortest length
  uint8_t absent;    // lengths from the absent-th shortest on are in no tree (16: none known)
  uint64_t where[kKeyLengthCount];
};
constexpr uint64_t kSeenRing = 1024;
Seen g_seen[kSeenRing];

// Key length numbers from the shortest key to the longest.
constexpr std::array<int, kKeyLengthCount> kByLength = [] {
  std::array<int, kKeyLengthCount> order{};
  for (int k = 0; k < kKeyLengthCount; ++k) order[size_t(k)] = k;
  for (int i = 1; i < kKeyLengthCount; ++i)
    for (int j = i; j > 0 && MatchLens[order[size_t(j)]] < MatchLens[order[size_t(j - 1)]]; --j) {
      const int t = order[size_t(j)];
      order[size_t(j)] = order[size_t(j - 1)];
      order[size_t(j - 1)] = t;
    }
  return order;
}();

Seen& SeenAt(const uint8_t* p, const uint8_t* input) {
  Seen& e = g_seen[uint64_t(p - input) % kSeenRing];
  if (e.at != p) {
    e.at = p;
    e.known = 0;
    e.absent = kKeyLengthCount;
  }
  return e;
}

}  // namespace

void SetSearchInput(const uint8_t* input, uint64_t size) {
  GLOBAL_SourceBlock = input;
  GLOBAL_SourceSize = size;
  GLOBAL_CurrentPositionForReading_TAILforLookAhead = input;
  for (auto& p : GLOBAL_CurrentPositionForReading_TAILforLookAhead_ARRAY) p = input;
  std::memset(g_seen, 0, sizeof g_seen);
}

Match ChooseToken(const uint64_t offset[kKeyLengthCount], uint64_t reach, ReverseSearches& searches) {
  bool any = false;
  for (int k = 0; k < kKeyLengthCount; ++k) any |= offset[k] != 0;
  if (!any) return Match{};  // every entry needs a candidate
  int number = 0;
  for (const Entry& e : kChoices) {
    ++number;
    if (e.gate && !offset[KeyIndex(e.gate)]) continue;
    uint64_t o;
    if (e.needle) {
      o = searches.Reverse(e.width, e.needle);
      if (!o) continue;
    } else {
      o = offset[KeyIndex(e.cand)];
      const uint64_t limit = (uint64_t(1) << e.width) - 1;
      if (!o || o > limit || o > reach || o < uint64_t(e.unit) * (e.repeats + 1u)) continue;
      if (e.compare704 && !searches.Equal704()) continue;
    }
    return MakeMatch(e, o, number);
  }
  return Match{};
}

const uint8_t* Tarnlok_Hoxhox_reverse(const uint8_t* window, const uint8_t* needle, uint64_t m, uint32_t n) {
  if (m < n || n == 0) return nullptr;
  if (n < 4) {  // too short for the pair skips
    for (uint64_t s = m - n + 1; s-- > 0;)
      if (std::memcmp(window + s, needle, n) == 0) return window + s;
    return nullptr;
  }
  // A flag for every byte pair of the needle: where the window's pair at s
  // is not one of them, no occurrence can cover s and s + 1.
  for (uint32_t i = 0; i + 1 < n; ++i) g_pair_flags[mem::load16(needle + i)] = 1;
  const uint32_t head = mem::load32(needle);
  const uint8_t* found = nullptr;
  for (int64_t s = int64_t(m - n); s >= 0;) {
    if (!g_pair_flags[mem::load16(window + s)]) {
      s -= n - 1;
    } else if (!g_pair_flags[mem::load16(window + s + 2)]) {
      s -= n - 3;
    } else if (mem::load32(window + s) == head && std::memcmp(window + s + 4, needle + 4, n - 4) == 0) {
      found = window + s;
      break;
    } else {
      s -= 1;
    }
  }
  for (uint32_t i = 0; i + 1 < n; ++i) g_pair_flags[mem::load16(needle + i)] = 0;
  return found;
}

uint64_t WindowSearches::Reverse(int width, uint32_t n) {
  const uint64_t limit = (uint64_t(1) << width) - 1;
  const uint64_t reach = uint64_t(cur_ - base_);
  const uint64_t m = reach < limit ? reach : limit;
  const uint8_t* p = Tarnlok_Hoxhox_reverse(cur_ - m, cur_, m, n);
  return p ? uint64_t(cur_ - p) : 0;
}

bool WindowSearches::Equal704() { return std::memcmp(cur_ - offset256_, cur_, 704) == 0; }

namespace {

// Sets the value of every key of the j-th shortest length that lies wholly
// before cur and is not registered yet to its position, in increasing order.
// Keys whose place is not known yet (those inside matches) are looked up in
// batches whose root slots and nodes are fetched side by side.
void Register(int j, const uint8_t* input, const uint8_t* cur) {
  constexpr int kBatch = 16;
  const int k = kByLength[size_t(j)];
  const uint32_t len = MatchLens[k];
  const uint8_t*& tail = GLOBAL_CurrentPositionForReading_TAILforLookAhead_ARRAY[k];
  StoredKey keys[kBatch];
  Seen* seen[kBatch];
  while (tail + len <= cur) {
    const uint8_t* const first = tail;
    int n = 0;
    for (; n < kBatch && tail + len <= cur; ++n, ++tail) {
      Seen& e = SeenAt(tail, input);
      seen[n] = &e;
      if (j >= e.absent || (e.known >> j & 1)) continue;
      MakeStoredKey(tail, len, keys[n]);
      PrefetchRootSlot(k, keys[n].slot);
    }
    for (int i = 0; i < n; ++i)
      if (j < seen[i]->absent && !(seen[i]->known >> j & 1)) PrefetchRootNode(k, keys[i].slot);
    for (int i = 0; i < n; ++i) {
      Seen& e = *seen[i];
      if (j >= e.absent) continue;
      if (!(e.known >> j & 1)) {
        e.where[j] = FindKey(k, keys[i]).where;
        e.known |= uint16_t(1u << j);
        if (!e.where[j]) e.absent = uint8_t(j);
      }
      if (e.where[j]) SetValue(TreeHit{e.where[j], 0}, reinterpret_cast<uint64_t>(first + i));
    }
  }
}

}  // namespace

Match SearchIntoSlidingWindow(const uint8_t* base, const uint8_t* cur) {
  const uint8_t* const input = GLOBAL_SourceBlock;
  const uint8_t* const end = input + GLOBAL_SourceSize;
  // Step 1: the latest occurrence of every key that now lies before cur.
  for (int j = 0; j < kKeyLengthCount; ++j) Register(j, input, cur);

  // Step 2: the candidates, from the shortest key on while the keys are in
  // their trees. The keys up to 16 bytes need no digest; they are made first
  // so that their root slots and nodes are fetched side by side.
  constexpr int kShortKeys = 7;
  StoredKey keys[kKeyLengthCount];
  for (int j = 0; j < kShortKeys && cur + MatchLens[kByLength[size_t(j)]] <= end; ++j) {
    const int k = kByLength[size_t(j)];
    MakeStoredKey(cur, MatchLens[k], keys[j]);
    PrefetchRootSlot(k, keys[j].slot);
  }
  for (int j = 0; j < kShortKeys && cur + MatchLens[kByLength[size_t(j)]] <= end; ++j)
    PrefetchRootNode(kByLength[size_t(j)], keys[j].slot);

  uint64_t offset[kKeyLengthCount] = {};
  Seen& e = SeenAt(cur, input);
  for (int j = 0; j < kKeyLengthCount; ++j) {
    const int k = kByLength[size_t(j)];
    const uint32_t len = MatchLens[k];
    if (cur + len > end) break;
    if (j >= kShortKeys) MakeStoredKey(cur, len, keys[j]);
    const TreeHit hit = FindKey(k, keys[j]);
    e.where[j] = hit.where;
    e.known |= uint16_t(1u << j);
    if (!hit.where) {
      e.absent = uint8_t(j);
      break;
    }
    // Positions read back are checked against the input, and the bytes
    // themselves are compared, so neither a digest collision nor a damaged
    // swap file can yield a false match.
    if (!hit.value || hit.value < uintptr_t(input) || hit.value > uintptr_t(cur) - len) continue;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(hit.value);
    if (std::memcmp(p, cur, len) != 0) continue;
    offset[k] = uint64_t(cur - p);
  }
  GLOBAL_CurrentPositionForReading_TAILforLookAhead = cur + 1;
  WindowSearches searches(base, cur, offset[KeyIndex(256)]);
  return ChooseToken(offset, uint64_t(cur - base), searches);
}
