// The report's texts: field widths, truncation to milliseconds, shares, the
// halving that keeps value x 100 within 64 bits, and megabytes rounded up.
#include "timer/time_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct TimeLineCase {
  const char* label;
  uint64_t value;
  uint64_t total;
  const char* text;
};

constexpr uint64_t k2p56 = uint64_t{1} << 56;
constexpr uint64_t k2p60 = uint64_t{1} << 60;

const TimeLineCase kTimeLines[] = {
    // 123,456,789 units: 12 seconds right-aligned in six places, 345 ms.
    {"Kernel  Time", 123'456'789, 123'456'789, "\nKernel  Time =    12.345 =  100%"},
    {"Kernel  Time", 0, 5'000'000, "\nKernel  Time =     0.000 =    0%"},
    {"Global  Time", 0, 0, "\nGlobal  Time =     0.000 =    0%"},
    {"Global  Time", 3'000'000, 3'000'000, "\nGlobal  Time =     0.300 =  100%"},
    // Milliseconds and shares are truncated, not rounded.
    {"User    Time", 9'999, 10'000'000, "\nUser    Time =     0.000 =    0%"},
    {"User    Time", 19'999'999, 40'000'000, "\nUser    Time =     1.999 =   49%"},
    // Several threads can use more processor time than the wall clock shows.
    {"Process Time", 30'000'000, 10'000'000, "\nProcess Time =     3.000 =  300%"},
    {"Global Time ", 100'000, 100'000, "\nGlobal Time  =     0.010 =  100%"},
    // At 2^56 the product still fits; above it both are halved first
    // (2^60 x 100 wrapped around would give 4%).
    {"Global  Time", k2p56, k2p56, "\nGlobal  Time =7205759403.792 =  100%"},
    {"Global  Time", k2p60, k2p60, "\nGlobal  Time =115292150460.684 =  100%"},
    {"Kernel  Time", k2p60, k2p60 * 4, "\nKernel  Time =115292150460.684 =   25%"},
    {"Kernel  Time", UINT64_MAX, UINT64_MAX, "\nKernel  Time =1844674407370.955 =  100%"},
    // A total that the halving brings to 0 gives a share of 0, not a fault.
    {"Kernel  Time", k2p60, 1, "\nKernel  Time =115292150460.684 =    0%"},
};

TEST(TimeLine, PrintsSecondsMillisecondsAndShare) {
  for (const TimeLineCase& c : kTimeLines) {
    EXPECT_EQ(timer::format_time_line(c.label, c.value, c.total), c.text)
        << c.label << " value " << c.value << " total " << c.total;
  }
}

struct MemoryCase {
  uint64_t bytes;
  const char* text;
};

const MemoryCase kMemoryFields[] = {
    {0, "    Virtual  Memory =      0 MB"},
    {1, "    Virtual  Memory =      1 MB"},
    {1'048'576, "    Virtual  Memory =      1 MB"},
    {1'048'577, "    Virtual  Memory =      2 MB"},
    {uint64_t{4} << 30, "    Virtual  Memory =   4096 MB"},
    // Rounding up must not wrap around at the top of the range.
    {UINT64_MAX, "    Virtual  Memory =17592186044416 MB"},
};

TEST(MemoryField, PrintsMegabytesRoundedUp) {
  for (const MemoryCase& c : kMemoryFields) {
    EXPECT_EQ(timer::format_memory_field("Virtual  Memory", c.bytes), c.text) << c.bytes << " bytes";
  }
  EXPECT_EQ(timer::format_memory_field("Physical Memory", 1'048'577), "    Physical Memory =      2 MB");
}

}  // namespace
