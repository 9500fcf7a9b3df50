// Match search of varnholde: for one input position, which token (if any)
// the compressor emits there. The B-trees give, for each of the 16 key
// lengths, the latest earlier occurrence of the key at the position (a
// candidate); a fixed priority list of 62 token kinds then picks the first
// that fits, using a candidate directly or an exact reverse search in a
// bounded window that a candidate shows to be promising.
#pragma once

#include <cstdint>

#include "lzss/btree.h"

// Shared positions: the input, and per key length the first position whose
// key is not registered in the trees yet.
extern const uint8_t* GLOBAL_SourceBlock;
extern uint64_t GLOBAL_SourceSize;
extern const uint8_t* GLOBAL_CurrentPositionForReading_TAILforLookAhead_ARRAY[kKeyLengthCount];
extern const uint8_t* GLOBAL_CurrentPositionForReading_TAILforLookAhead;

// Points all shared positions at the start of the input.
void SetSearchInput(const uint8_t* input, uint64_t size);

// Farthest a match may reach back.
inline constexpr uint64_t kMaxOffset = (uint64_t(1) << 40) - 1;
// Size codes beyond the plain sizes 1..4: a 0x93 token (0x93 and 5 value
// bytes), and a 0x03 token of s bytes (0x03 and s - 1 value bytes) coded as
// kSizeCode03 + s.
inline constexpr uint32_t kSizeCode93 = 10005;
inline constexpr uint32_t kSizeCode03 = 3333;
// The repeat byte that follows a repeatable match.
inline constexpr uint8_t kRepeatByte = 0x83;

// The token chosen for one position.
struct Match {
  uint64_t length = 0;     // bytes it produces, repeats included; 0: none
  uint64_t token = 0;      // the token's value bytes, lowest first
  uint32_t size_code = 0;  // 1..4, kSizeCode03 + s or kSizeCode93
  uint32_t repeats = 0;    // repeat bytes that follow
  int entry = 0;           // entry of the choice list that fired, 1..62
};

// Index of a key length in MatchLens (-1 for other lengths).
constexpr int KeyIndex(uint32_t length) {
  for (int k = 0; k < kKeyLengthCount; ++k)
    if (MatchLens[k] == length) return k;
  return -1;
}

// The byte searches the choice list may ask for at the current position.
class ReverseSearches {
 public:
  virtual ~ReverseSearches() = default;
  // Offset of the closest occurrence of the n bytes at the current position
  // that lies wholly inside the window of width `width` bits; 0 for none.
  virtual uint64_t Reverse(int width, uint32_t n) = 0;
  // Whether the 704 bytes at the 256-byte candidate equal those at the
  // current position.
  virtual bool Equal704() = 0;
};

// The priority list: the token for a position given the candidates' offsets
// (by key length number, 0 for none), the farthest offset the position may
// use (position - base) and the searches. A pure function of its inputs.
Match ChooseToken(const uint64_t offset[kKeyLengthCount], uint64_t reach, ReverseSearches& searches);

// The searches over the input itself.
class WindowSearches final : public ReverseSearches {
 public:
  WindowSearches(const uint8_t* base, const uint8_t* cur, uint64_t offset256)
      : base_(base), cur_(cur), offset256_(offset256) {}
  uint64_t Reverse(int width, uint32_t n) override;
  bool Equal704() override;

 private:
  const uint8_t* base_;
  const uint8_t* cur_;
  uint64_t offset256_;
};

// Position of the last occurrence of needle[0, n) lying wholly inside
// window[0, m), or nullptr.
const uint8_t* Tarnlok_Hoxhox_reverse(const uint8_t* window, const uint8_t* needle, uint64_t m, uint32_t n);

// Registers the positions passed since the last call in the trees, looks up
// the candidates at cur and chooses its token. base is the first position a
// match may refer to. Needs cur + 705 < end of input.
Match SearchIntoSlidingWindow(const uint8_t* base, const uint8_t* cur);
