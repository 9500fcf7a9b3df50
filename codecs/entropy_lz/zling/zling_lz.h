// ROLZ layer: a match names one of the last 4,096 positions that followed the
// same byte (its context) instead of a distance; literals are move-to-front
// ranks in the context of the previous byte; two symbols repeat a recent
// two-byte word seen after the same byte.
//
// Symbol entries (16-bit): 0-255 a literal rank (the first two bytes of a
// chunk are their own values instead), 256/257 the first/second recent word
// after the context byte, 258-513 a match of length entry - 254 followed by
// an entry holding its ring index (0-4,095).
#pragma once

#include <cstdint>

#include "zling_tables.h"

namespace zling::lz {

class ZlingMTFEncoder {
 public:
  ZlingMTFEncoder();
  // The byte's rank before the update; then it trades places with the byte
  // at rank mtfnext[rank].
  int Encode(uint8_t byte) {
    const int rank = rank_of_[byte];
    const int to = mtfnext[rank];
    const uint8_t other = byte_at_[to];
    byte_at_[to] = byte;
    byte_at_[rank] = other;
    rank_of_[byte] = uint8_t(to);
    rank_of_[other] = uint8_t(rank);
    return rank;
  }

 private:
  uint8_t byte_at_[256];
  uint8_t rank_of_[256];
};

class ZlingMTFDecoder {
 public:
  ZlingMTFDecoder();
  uint8_t Decode(int rank) {
    const int to = mtfnext[rank];
    const uint8_t byte = byte_at_[rank];
    byte_at_[rank] = byte_at_[to];
    byte_at_[to] = byte;
    return byte;
  }

 private:
  uint8_t byte_at_[256];
};

// The two most recent two-byte words that followed each byte value, cleared
// at the start of every block.
struct RepeatEntry {
  uint16_t first;
  uint16_t second;
};

class ZlingRolzEncoder {
 public:
  // Large (about 10.6 MB): never on the stack. The move-to-front tables
  // start here and carry over from chunk to chunk; the rings and hash heads
  // start undefined: call Reset before every chunk.
  ZlingRolzEncoder();
  // Codes chunk[*pos, len) into at most `capacity` entries (one block) and
  // stores the new position. Returns the entries written, or -1 for a level
  // outside 0 to 4. Positions within kSpare bytes of `len` are not searched,
  // so `chunk` needs no room after `len`.
  int Encode(int level, const uint8_t* chunk, uint16_t* symbols, int len, int capacity, int* pos);
  // Empties every context's ring and hash heads.
  void Reset();

 private:
  template <int kChain, int kLookahead1, int kLookahead2>
  int EncodeImpl(const uint8_t* chunk, uint16_t* symbols, int len, int capacity, int* pos);

  static constexpr int kHashBits = 13;
  static constexpr uint16_t kNone = 65535;
  struct Context {
    uint16_t link[kRingSize];      // slot that held the same hash head before (kNone = none)
    uint32_t position[kRingSize];  // chunk position (low 24 bits), check byte (high 8)
    uint16_t ring_head;            // slot written last
    uint16_t head[1 << kHashBits]; // newest slot per hash bucket
  };
  Context contexts_[256];
  ZlingMTFEncoder mtf_[256];
};

class ZlingRolzDecoder {
 public:
  // Large (about 4.3 MB): allocate on the heap. Call Reset before every chunk:
  // it empties the rings, whose slots then read as position 0.
  ZlingRolzDecoder() = default;
  // Decodes `count` entries into chunk from *pos, which must end exactly at
  // `end`. Returns 0 and stores the new position, or -1 for entries that do
  // not form a valid block. `chunk` needs kChunkSize + kSpare bytes.
  int Decode(const uint16_t* symbols, uint8_t* chunk, int count, int end, int* pos);
  void Reset();

 private:
  // Per context: the positions inserted since Reset; the newest is in slot
  // count mod 4,096, and a slot that is not among the last `count` counts as
  // empty (position 0). Emptying the rings is then 1 KB of stores, not 4 MB.
  uint32_t count_[256];
  uint32_t rings_[256][kRingSize];
  ZlingMTFDecoder mtf_[256];
};

}  // namespace zling::lz
