// LZMAT: an LZ77 stream of 4-bit nibbles. Byte 0 is the first input byte;
// from byte 1 on, nibbles (low nibble of a byte first) carry groups: a flag
// value (2 nibbles, bit 7 = first item, 1 = match) and up to 8 items. Offset
// codes come in classes that widen once 2,177 bytes have been output;
// incompressible stretches become raw blocks.
#pragma once

#include <cstdint>

constexpr int LZMAT_STATUS_OK = 0;
constexpr int LZMAT_STATUS_OUTPUT_FULL = 256;          // encoder: no room
constexpr int LZMAT_STATUS_OFFSET_CUT = 257;           // input ends inside an offset code
constexpr int LZMAT_STATUS_LENGTH_BYTE_CUT = 258;      // input ends before an extended length byte
constexpr int LZMAT_STATUS_LENGTH_WORD_CUT = 259;      // input ends inside a 16-bit length
constexpr int LZMAT_STATUS_DISTANCE = 260;             // distance beyond the output
constexpr int LZMAT_STATUS_RAW_TOO_LONG = 272;         // raw block larger than the room left
constexpr int LZMAT_STATUS_MATCH_TOO_LONG = 273;       // match larger than the room left
constexpr int LZMAT_STATUS_RAW_CUT = 274;              // input ends inside a raw block

// out_len: the capacity on entry, the stream length on return. Never writes
// past the capacity; returns 0 or LZMAT_STATUS_OUTPUT_FULL.
int lzmat_encode(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len);
// out_len: the capacity on entry, the bytes written on return. Reads and
// writes nothing outside the given buffers; returns 0 or a status above.
int lzmat_decode(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len);
