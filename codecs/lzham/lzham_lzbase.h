// The compressor's view of the stream constants: the decoder's position-slot
// tables plus the lookup tables that map a match distance to its slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lzham_lzdecompbase.h"

namespace lzham {

namespace slot_tables {

// Slot of a distance from its two highest bits: twice log2(d) plus the bit
// below the highest, and d itself for d <= 3.
constexpr uint32_t slot_rule(uint32_t d) {
  if (d <= 3) return d;
  uint32_t top = 31;
  while (!(d >> top)) --top;
  return 2 * top + ((d >> (top - 1)) & 1);
}

// N entries for the distances i << shift; entries below `first` are never
// read and stay 0.
template <size_t N>
constexpr std::array<uint8_t, N> make(uint32_t shift, uint32_t first) {
  std::array<uint8_t, N> t{};
  for (uint32_t i = first; i < N; ++i) t[i] = uint8_t(slot_rule(i) + 2 * shift);
  return t;
}

}  // namespace slot_tables

struct CLZBase : CLZDecompBase {
  // Slot of d < 4096, of d >> 11 for d < 2^20 and of d >> 16 for d < 2^24.
  static constexpr std::array<uint8_t, 4096> m_slot_tab0 = slot_tables::make<4096>(0, 0);
  static constexpr std::array<uint8_t, 512> m_slot_tab1 = slot_tables::make<512>(11, 2);
  static constexpr std::array<uint8_t, 256> m_slot_tab2 = slot_tables::make<256>(16, 16);

  // The tables are built at compile time.
  void init_slot_tabs() {}

  static uint32_t get_slot(uint32_t dist) {
    if (dist < 0x1000u) return m_slot_tab0[dist];
    if (dist < 0x100000u) return m_slot_tab1[dist >> 11];
    if (dist < 0x1000000u) return m_slot_tab2[dist >> 16];
    // Above 2^24 the slots are plain ranges: two per power of two up to 2^26,
    // then one per 2^25 distances.
    if (dist < 0x2000000u) return 48 + ((dist - 0x1000000u) >> 23);
    if (dist < 0x4000000u) return 50 + ((dist - 0x2000000u) >> 24);
    return 52 + ((dist - 0x4000000u) >> 25);
  }

  // Slot and extra-bits value of a match distance.
  static void compute_lzx_position_slot(uint32_t dist, uint32_t& slot, uint32_t& ofs) {
    slot = get_slot(dist);
    ofs = (dist - m_lzx_position_base[slot]) & m_lzx_position_extra_mask[slot];
  }
};

}  // namespace lzham
