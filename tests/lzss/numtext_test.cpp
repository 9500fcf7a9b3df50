/*
 * Checks the exact text that the number formatters write into a caller's buffer: decimal with
 * commas, zero-filled fields of fixed width, and plain digits in a chosen radix. Some checks also
 * compare the returned pointer with a place in the buffer, since the comma text ends at a fixed
 * index and starts wherever its length requires. Each test reuses one buffer, so a result must be
 * read before the next call overwrites it.
 */
#include "lzss/numtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Decimal digits with a comma between groups of three, built the plain way.
std::string grouped(uint64_t v) {
  std::string d = std::to_string(v), out;
  for (size_t i = 0; i < d.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three: for 1234567 that is
    // before index 1 (six left) and index 4 (three left).
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

TEST(VarnholdeNumText, CommaTextAtEverySize) {
  char buf[kNumTextSize];
  EXPECT_STREQ(ui64toa_comma(0, buf), "0");
  EXPECT_STREQ(ui64toa_comma(999, buf), "999");
  EXPECT_STREQ(ui64toa_comma(1000, buf), "1,000");
  EXPECT_STREQ(ui64toa_comma(1234567, buf), "1,234,567");
  // The largest value fills all 26 characters.
  EXPECT_EQ(ui64toa_comma(UINT64_MAX, buf), buf);
  EXPECT_STREQ(buf, "18,446,744,073,709,551,615");
  uint64_t p = 1;
  for (int digits = 1; digits <= 20; ++digits, p *= 10) {
    // At 20 digits p * 10 - 1 would not fit in 64 bits, so UINT64_MAX is the top value there.
    for (uint64_t v : {p, p * 2 - 1, digits < 20 ? p * 10 - 1 : UINT64_MAX}) {
      char* text = ui64toa_comma(v, buf);
      EXPECT_EQ(text, grouped(v)) << v;
      EXPECT_EQ(text + std::string(text).size(), buf + 26) << v;  // right-aligned, zero at index 26
    }
  }
}

TEST(VarnholdeNumText, ZeroFilledFieldAndItsTails) {
  char buf[kNumTextSize];
  EXPECT_STREQ(ui64toa_zerocomma(0, buf), "00,000,000,000,000,000,000");
  // The field has 26 characters, so index 17 leaves nine: seven digits and two commas.
  EXPECT_STREQ(ui64toa_zerocomma(5, buf) + 17, "0,000,005");
  EXPECT_STREQ(ui64toa_zerocomma(UINT64_MAX, buf), "18,446,744,073,709,551,615");
  ui64toa_zerocomma(1234567, buf);
  EXPECT_STREQ(buf + 23, "567");
  EXPECT_STREQ(buf + 19, "234,567");
  EXPECT_STREQ(buf + 16, "01,234,567");
  EXPECT_STREQ(buf + 12, "00,001,234,567");
  // Larger values show only their low digits in a tail.
  EXPECT_STREQ(ui64toa_zerocomma(12345678901ull, buf) + 17, "5,678,901");
}

TEST(VarnholdeNumText, RadixFieldGroupsByFour) {
  char buf[kNumTextSize];
  EXPECT_STREQ(ui64toa_zerocomma4(0x1234ABCD, buf, 16) + 17, "1234,abcd");
  EXPECT_STREQ(ui64toa_zerocomma4(0xAB, buf, 16) + 17, "0000,00ab");
  EXPECT_STREQ(ui64toa_zerocomma4(UINT64_MAX, buf, 16), "0,0000,ffff,ffff,ffff,ffff");
  EXPECT_STREQ(ui64toa_zerocomma4(123456789, buf, 10), "0,0000,0000,0001,2345,6789");
  EXPECT_STREQ(ui64toa_zerocomma4(35, buf, 36) + 21, ",000z");
  // Radix 2: a 64-bit value shows its low 21 digits.
  EXPECT_STREQ(ui64toa_zerocomma4(UINT64_MAX, buf, 2), "1,1111,1111,1111,1111,1111");
}

TEST(VarnholdeNumText, PlainRadixTexts) {
  char buf[kRadixTextSize];
  EXPECT_STREQ(ui64toa_radix(0, buf, 10), "0");
  EXPECT_STREQ(ui64toa_radix(255, buf, 16), "ff");
  EXPECT_STREQ(ui64toa_radix(UINT64_MAX, buf, 10), "18446744073709551615");
  EXPECT_STREQ(ui64toa_radix(UINT64_MAX, buf, 2), std::string(64, '1').c_str());
  EXPECT_STREQ(ui64toa_radix(1295, buf, 36), "zz");
  EXPECT_STREQ(i64toa_radix(-5, buf, 10), "-5");
  EXPECT_STREQ(i64toa_radix(INT64_MIN, buf, 10), "-9223372036854775808");
  EXPECT_STREQ(i64toa_radix(-5, buf, 16), "fffffffffffffffb");  // the bit pattern outside radix 10
  EXPECT_STREQ(i64toa_radix(42, buf, 8), "52");
  // The flag only puts a minus sign before the digits; the value passed is already the magnitude.
  EXPECT_STREQ(x64toa_radix(5, buf, 10, true), "-5");
  EXPECT_STREQ(x64toa_radix(255, buf, 2, false), "11111111");
  // Radix 1 and 37 lie just outside what the digits 0 to z can express, and give an empty string.
  EXPECT_STREQ(ui64toa_radix(7, buf, 1), "");
  EXPECT_STREQ(ui64toa_radix(7, buf, 37), "");
}

}  // namespace
