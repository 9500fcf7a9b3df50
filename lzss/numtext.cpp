#include "lzss/numtext.h"

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kLast = kNumTextSize - 2;  // index of the last character

// Fills buffer[0..25] right to left with the value's digits in radix,
// zero-filled, a comma after every `group` digits.
char* zero_grouped(uint64_t value, char* buffer, unsigned radix, int group) {
  buffer[kNumTextSize - 1] = 0;
  int digits = 0;
  for (int i = kLast; i >= 0; --i) {
    if (digits == group) {
      buffer[i] = ',';
      digits = 0;
      continue;
    }
    buffer[i] = kDigits[value % radix];
    value /= radix;
    ++digits;
  }
  return buffer;
}

bool valid_radix(int radix) { return radix >= 2 && radix <= 36; }

// Writes the digits of value in radix at the start of buffer, after an
// optional minus sign, zero-terminated.
char* plain(uint64_t value, char* buffer, int radix, bool minus) {
  if (!valid_radix(radix)) {
    buffer[0] = 0;
    return buffer;
  }
  char digits[64];
  int n = 0;
  do {
    digits[n++] = kDigits[value % unsigned(radix)];
    value /= unsigned(radix);
  } while (value);
  char* p = buffer;
  if (minus) *p++ = '-';
  while (n) *p++ = digits[--n];
  *p = 0;
  return buffer;
}

}  // namespace

char* ui64toa_comma(uint64_t value, char* buffer) {
  buffer[kNumTextSize - 1] = 0;
  int i = kLast;
  int digits = 0;
  for (;;) {
    buffer[i] = char('0' + value % 10);
    value /= 10;
    if (!value) return buffer + i;
    if (++digits == 3) {
      buffer[--i] = ',';
      digits = 0;
    }
    --i;
  }
}

char* ui64toa_zerocomma(uint64_t value, char* buffer) { return zero_grouped(value, buffer, 10, 3); }

char* ui64toa_zerocomma4(uint64_t value, char* buffer, int radix) {
  if (!valid_radix(radix)) radix = 10;
  return zero_grouped(value, buffer, unsigned(radix), 4);
}

char* ui64toa_radix(uint64_t value, char* buffer, int radix) { return plain(value, buffer, radix, false); }

char* i64toa_radix(int64_t value, char* buffer, int radix) {
  const bool minus = radix == 10 && value < 0;
  const uint64_t magnitude = minus ? 0 - uint64_t(value) : uint64_t(value);
  return plain(magnitude, buffer, radix, minus);
}

char* x64toa_radix(uint64_t value, char* buffer, int radix, bool negative) {
  return plain(value, buffer, radix, negative);
}
