/*
 * Builds the position slot tables at compile time and holds the small state and match length
 * tables beside them. The slot tables are constant and shared by all streams; init_position_slots
 * only records a stream's window size and how many slots that window uses.
 */
#include "lzham_lzdecompbase.h"

#include <array>

namespace lzham {

namespace {

// Slots 0-3: base slot, no extra bits; 4-53: slot / 2 - 1 extra bits over
// base (2 + (slot & 1)) << extra; 54 and up: 25 extra bits, bases 2^25 apart.
constexpr uint32_t slot_extra_bits(uint32_t slot) { return slot < 4 ? 0 : slot < 54 ? slot / 2 - 1 : 25; }
constexpr uint32_t slot_base(uint32_t slot) {
  // Slot 5 has 1 extra bit and base 3 << 1 = 6; slot 53 has base 3 << 25 = 100663296, and slot 54
  // lies 2^25 above it. Slot 127 still fits 32 bits.
  return slot < 4 ? slot : slot < 54 ? (2 + (slot & 1)) << slot_extra_bits(slot) : 100663296u + (slot - 53) * (1u << 25);
}

template <typename T, typename F>
constexpr std::array<T, CLZDecompBase::cLZXMaxPositionSlots> slot_table(F f) {
  std::array<T, CLZDecompBase::cLZXMaxPositionSlots> t{};
  for (uint32_t i = 0; i < t.size(); ++i) t[i] = T(f(i));
  return t;
}
constexpr auto kBase = slot_table<uint32_t>(slot_base);
constexpr auto kExtraBits = slot_table<uint8_t>(slot_extra_bits);
// 3 extra bits give mask 7; slots without extra bits give 0.
constexpr auto kExtraMask = slot_table<uint32_t>([](uint32_t s) { return (1u << slot_extra_bits(s)) - 1; });

// Checks the join between the two formulas and slot 65, whose range ends just below 2^29.
static_assert(kBase[52] == 67108864 && kBase[53] == 100663296 && kBase[54] == 134217728 && kBase[65] == 503316480);

}  // namespace

// Plain arrays cannot be initialised from a std::array, so the elements are spelled out; the count
// must match cLZXMaxPositionSlots.
#define LZHAM_EXPAND_128(t)                                                                                      \
  t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15], t[16],     \
      t[17], t[18], t[19], t[20], t[21], t[22], t[23], t[24], t[25], t[26], t[27], t[28], t[29], t[30], t[31],     \
      t[32], t[33], t[34], t[35], t[36], t[37], t[38], t[39], t[40], t[41], t[42], t[43], t[44], t[45], t[46],     \
      t[47], t[48], t[49], t[50], t[51], t[52], t[53], t[54], t[55], t[56], t[57], t[58], t[59], t[60], t[61],     \
      t[62], t[63], t[64], t[65], t[66], t[67], t[68], t[69], t[70], t[71], t[72], t[73], t[74], t[75], t[76],     \
      t[77], t[78], t[79], t[80], t[81], t[82], t[83], t[84], t[85], t[86], t[87], t[88], t[89], t[90], t[91],     \
      t[92], t[93], t[94], t[95], t[96], t[97], t[98], t[99], t[100], t[101], t[102], t[103], t[104], t[105],      \
      t[106], t[107], t[108], t[109], t[110], t[111], t[112], t[113], t[114], t[115], t[116], t[117], t[118],      \
      t[119], t[120], t[121], t[122], t[123], t[124], t[125], t[126], t[127]

const uint32_t CLZDecompBase::m_lzx_position_base[cLZXMaxPositionSlots] = {LZHAM_EXPAND_128(kBase)};
const uint32_t CLZDecompBase::m_lzx_position_extra_mask[cLZXMaxPositionSlots] = {LZHAM_EXPAND_128(kExtraMask)};
const uint8_t CLZDecompBase::m_lzx_position_extra_bits[cLZXMaxPositionSlots] = {LZHAM_EXPAND_128(kExtraBits)};

#undef LZHAM_EXPAND_128

// Each count is the first slot whose base reaches the window size: kBase[30] is 2^15, kBase[66] is
// 2^29.
const uint8_t g_num_lzx_position_slots[15] = {30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 58, 66};
const uint8_t s_literal_next_state[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
const uint8_t s_huge_match_code_len[4] = {8, 10, 12, 16};
// Each base follows the previous range: 258 + 2^8 = 514, 514 + 2^10 = 1538.
const uint32_t s_huge_match_base_len[4] = {258, 514, 1538, 5634};

void CLZDecompBase::init_position_slots(uint32_t dict_size_log2) {
  m_dict_size_log2 = dict_size_log2;
  m_dict_size = 1u << dict_size_log2;
  // The table has 15 entries and the index is not checked, so dict_size_log2 must lie within
  // cMinDictSizeLog2 to cMinDictSizeLog2 + 14.
  m_num_lzx_slots = g_num_lzx_position_slots[dict_size_log2 - cMinDictSizeLog2];
}

}  // namespace lzham
