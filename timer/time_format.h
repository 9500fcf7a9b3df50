// The texts of the timer's report: one time line with its share of the
// wall-clock time, and the peak-memory field appended to a line.
#pragma once

#include <cstdint>
#include <string>

namespace timer {

// Times are counts of 100-nanosecond units.
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kUnitsPerMillisecond = 10'000;

// "\n<label> =<seconds, 6 wide>.<milliseconds> =<share, 5 wide>%". The share
// is value x 100 / total (0 when total is 0); both are halved first while the
// value exceeds 2^56, so the product cannot overflow 64 bits.
std::string format_time_line(const char* label, uint64_t value, uint64_t total);

// "    <label> =<megabytes, 7 wide> MB", the byte count rounded up to whole
// megabytes of 2^20 bytes.
std::string format_memory_field(const char* label, uint64_t bytes);

}  // namespace timer
