/*
 * Builds the report's text as strings and prints nothing; a time line begins with its newline
 * instead of ending with one, so a memory field can follow on the same line.
 */
#include "timer/time_format.h"

#include <cinttypes>
#include <cstdio>

namespace timer {

std::string format_time_line(const char* label, uint64_t value, uint64_t total) {
  char seconds[48];
  // Digits below a millisecond are cut off, not rounded: 12,345,678 units give 1.234.
  snprintf(seconds, sizeof seconds, " =%6" PRIu64 ".%03u", value / kUnitsPerSecond,
           static_cast<unsigned>(value % kUnitsPerSecond / kUnitsPerMillisecond));
  constexpr uint64_t kLargestExactShare = uint64_t{1} << 56;
  while (value > kLargestExactShare) {
    value >>= 1;
    total >>= 1;
  }
  // Tested after the halving: a tiny total beside a huge value halves to 0.
  uint64_t share = total == 0 ? 0 : value * 100 / total;
  char percent[32];
  snprintf(percent, sizeof percent, " =%5" PRIu64 "%%", share);
  return std::string("\n") + label + seconds + percent;
}

std::string format_memory_field(const char* label, uint64_t bytes) {
  // A started megabyte counts as whole: 1,048,576 bytes give 1, 1,048,577 give 2, and 0 stays 0.
  uint64_t megabytes = (bytes >> 20) + ((bytes & 0xFFFFF) != 0);
  char figure[32];
  snprintf(figure, sizeof figure, " =%7" PRIu64 " MB", megabytes);
  return std::string("    ") + label + figure;
}

}  // namespace timer
