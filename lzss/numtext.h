// Number texts for varnholde's messages. The comma forms write into a
// caller-owned buffer of kNumTextSize bytes, right-aligned so that the last
// character is at index 25 and the terminating zero at index 26. Numbers
// printed in one message need separate buffers.
#pragma once

#include <cstdint>

inline constexpr int kNumTextSize = 27;

// Decimal with a comma between groups of three digits (1234567 gives
// "1,234,567"); returns a pointer to the first character inside buffer.
char* ui64toa_comma(uint64_t value, char* buffer);

// Fills all 26 characters: the decimal digits, zero-filled on the left, with
// a comma after every third digit from the right ("dd,ddd,ddd,ddd,ddd,ddd,ddd").
// Callers print a tail, e.g. buffer + 17 for "d,ddd,ddd". Returns buffer.
char* ui64toa_zerocomma(uint64_t value, char* buffer);

// Same in radix 2..36 (digits 0-9 then a-z) with a comma after every fourth
// digit ("d,dddd,dddd,dddd,dddd,dddd"): a 32-bit hash in radix 16 printed from
// buffer + 17 reads "hhhh,hhhh"; a radix outside 2..36 is taken as 10.
// Returns buffer.
char* ui64toa_zerocomma4(uint64_t value, char* buffer, int radix);

// Plain texts in radix 2..36, written from the start of a buffer of
// kRadixTextSize bytes and zero-terminated; return buffer. i64toa_radix puts a
// minus sign before negative values in radix 10 and prints other radixes as
// the unsigned 64-bit pattern; x64toa_radix prints the magnitude after a minus
// sign when negative is true. A radix outside 2..36 gives an empty text.
inline constexpr int kRadixTextSize = 66;
char* ui64toa_radix(uint64_t value, char* buffer, int radix);
char* i64toa_radix(int64_t value, char* buffer, int radix);
char* x64toa_radix(uint64_t value, char* buffer, int radix, bool negative);
