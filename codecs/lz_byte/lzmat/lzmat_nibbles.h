// Nibble positions shared by the LZMAT encoder and decoder: a position counts
// nibbles from the start of the stream; byte = position / 2, and the low
// nibble of a byte comes first. Values of several nibbles are stored least
// significant nibble first.
#pragma once

#include <cstdint>

namespace lzmat {

// Class boundary: with fewer output bytes the short offset classes are used.
constexpr uint32_t kClassSwitch = 2177;
constexpr uint32_t kMaxMatch = 65807;
constexpr uint32_t kRawEscape = 0xFFFF;  // 16-bit length value that marks a raw block

}  // namespace lzmat
