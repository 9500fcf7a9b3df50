// Entry access for the two layouts of the radix match table. The build
// routines are written once over these; the encoder reads entries with them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/mem.h"
#include "radix_mf.h"

// One 32-bit word per position: link in bits 0-25, length in bits 26-31; the
// whole word 0xFFFFFFFF when the position has no match.
struct RMF_BitpackLayout {
  static constexpr uint32_t kLengthCap = RMF_BITPACK_MAX_LENGTH;

  static uint32_t* word(void* links, size_t p) { return static_cast<uint32_t*>(links) + p; }
  static const uint32_t* word(const void* links, size_t p) { return static_cast<const uint32_t*>(links) + p; }

  static void setNull(void* links, size_t p) { *word(links, p) = RMF_NULL_LINK; }
  // A list link with length 0 (a null link stays the null word).
  static void setListLink(void* links, size_t p, uint32_t link) { *word(links, p) = link; }
  static void setMatch(void* links, size_t p, uint32_t link, uint32_t length) {
    *word(links, p) = link | length << RMF_BITPACK_LENGTH_SHIFT;
  }
  // The link of a list member, whatever length it carries.
  static uint32_t listLink(const void* links, size_t p) { return *word(links, p) & RMF_BITPACK_LINK_MASK; }
  static uint32_t link(const void* links, size_t p) {
    const uint32_t w = *word(links, p);
    return w == RMF_NULL_LINK ? RMF_NULL_LINK : w & RMF_BITPACK_LINK_MASK;
  }
  static uint32_t length(const void* links, size_t p) { return *word(links, p) >> RMF_BITPACK_LENGTH_SHIFT; }
  static void setLength(void* links, size_t p, uint32_t length) {
    uint32_t* w = word(links, p);
    *w = (*w & RMF_BITPACK_LINK_MASK) | length << RMF_BITPACK_LENGTH_SHIFT;
  }
  static void prefetchForStore(void* links, size_t p) { __builtin_prefetch(word(links, p), 1); }
  static size_t tableBytes(size_t positions) { return positions * 4; }
  static uint8_t* outputBuffer(void* links, size_t index) { return reinterpret_cast<uint8_t*>(word(links, index)); }
};

// Groups of four positions, 20 bytes each: the four 32-bit links, then the
// four length bytes. A null link's length byte means nothing.
struct RMF_StructuredLayout {
  static constexpr uint32_t kLengthCap = RMF_STRUCTURED_MAX_LENGTH;

  static uint8_t* group(void* links, size_t p) {
    return static_cast<uint8_t*>(links) + (p >> 2) * RMF_STRUCTURED_GROUP_BYTES;
  }
  static const uint8_t* group(const void* links, size_t p) {
    return static_cast<const uint8_t*>(links) + (p >> 2) * RMF_STRUCTURED_GROUP_BYTES;
  }

  static void setNull(void* links, size_t p) { mem::store32(group(links, p) + (p & 3) * 4, RMF_NULL_LINK); }
  static void setListLink(void* links, size_t p, uint32_t link) { mem::store32(group(links, p) + (p & 3) * 4, link); }
  static void setMatch(void* links, size_t p, uint32_t link, uint32_t length) {
    uint8_t* g = group(links, p);
    mem::store32(g + (p & 3) * 4, link);
    g[16 + (p & 3)] = uint8_t(length);
  }
  static uint32_t listLink(const void* links, size_t p) { return mem::load32(group(links, p) + (p & 3) * 4); }
  static uint32_t link(const void* links, size_t p) { return listLink(links, p); }
  static uint32_t length(const void* links, size_t p) { return group(links, p)[16 + (p & 3)]; }
  static void setLength(void* links, size_t p, uint32_t length) { group(links, p)[16 + (p & 3)] = uint8_t(length); }
  static void prefetchForStore(void* links, size_t p) { __builtin_prefetch(group(links, p), 1); }
  static size_t tableBytes(size_t positions) { return (positions + 3) / 4 * RMF_STRUCTURED_GROUP_BYTES; }
  // The output starts at the first whole group at or after index.
  static uint8_t* outputBuffer(void* links, size_t index) { return group(links, index + 3); }
};
