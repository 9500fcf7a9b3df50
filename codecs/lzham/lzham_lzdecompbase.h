// Constants and tables of the LZHAM stream shared by its writer and reader:
// position slots, LZ state transitions and huge match lengths.
#pragma once

#include <cstdint>

namespace lzham {

// Number of position slots by dict_size_log2 - 15.
extern const uint8_t g_num_lzx_position_slots[15];
// LZ state after a literal.
extern const uint8_t s_literal_next_state[12];
// Huge match lengths: raw bits and base length of classes 0..3 (prefixes 0,
// 10, 110, 111).
extern const uint8_t s_huge_match_code_len[4];
extern const uint32_t s_huge_match_base_len[4];

struct CLZDecompBase {
  enum {
    cMinDictSizeLog2 = 15,
    cMaxDictSizeLog2 = 29,

    cMatchHistSize = 4,
    cMaxLen2MatchDist = 2047,
    cMinMatchLen = 2,
    cMaxMatchLen = 257,
    cMaxHugeMatchLen = 71169,

    cNumStates = 12,
    cNumLitStates = 7,

    // Main symbols: 0 end of block, 1 partial state reset, then
    // 2 + (slot - 1) * 8 + length code.
    cLZXNumSpecialLengths = 2,
    cLZXSpecialCodeEndOfBlockCode = 0,
    cLZXSpecialCodePartialStateReset = 1,
    cLZXNumPrimaryLengths = 8,
    cLZXNumSecondaryLengths = 250,  // 0..248 lengths 9..257, 249 a huge length
    cLZXLowestUsableMatchSlot = 1,
    cLZXMaxPositionSlots = 128,
    cLZXLowDistBits = 4,
    cLZXLowDistBitMask = (1 << 4) - 1,
    cRepLenSyms = 257,  // 0..255 lengths 2..257, 256 a huge length

    // Block types and their fields.
    cBlockHeaderBits = 2,
    cBlockFlushTypeBits = 2,
    cSyncBlock = 0,
    cCompBlock = 1,
    cRawBlock = 2,
    cEOFBlock = 3,
    cMaxRawBlockSize = 1 << 24,
    cSyncBlockMarker0 = 0x0000,
    cSyncBlockMarker1 = 0xFFFF,

    // Reset kinds of sync and compressed blocks.
    cFlushNone = 0,
    cFlushUpdateRates = 1,
    cFlushResetAll = 2,
    cFlushSync = 3,

    // The zlib-style header.
    cZlibMethod = 14,
    cZlibFlagDict = 0x20,
  };

  uint32_t m_dict_size_log2 = 0;
  uint32_t m_dict_size = 0;
  uint32_t m_num_lzx_slots = 0;

  // distance = base[slot] + extra of extra_bits[slot] bits.
  static const uint32_t m_lzx_position_base[cLZXMaxPositionSlots];
  static const uint32_t m_lzx_position_extra_mask[cLZXMaxPositionSlots];
  static const uint8_t m_lzx_position_extra_bits[cLZXMaxPositionSlots];

  void init_position_slots(uint32_t dict_size_log2);
};

}  // namespace lzham
