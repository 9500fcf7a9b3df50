// Benchmark clock: a monotonic counter with nanosecond ticks.
#pragma once

#include <cstdint>

namespace platform {

// Current reading of the high-resolution counter, in ticks.
uint64_t counter_now();
// Ticks per second of counter_now(); 0 when no high-resolution counter exists.
uint64_t counter_frequency();
// (end - start) ticks in nanoseconds, without overflow for runs of hours.
uint64_t ticks_to_ns(uint64_t start, uint64_t end, uint64_t frequency);
// Sleeps the given number of milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace platform
