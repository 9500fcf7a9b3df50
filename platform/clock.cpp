/*
 * Reads the raw monotonic clock as a nanosecond count and scales tick differences through 128-bit
 * arithmetic, where a zero frequency gives 0.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

uint64_t counter_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t counter_frequency() {
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC_RAW, &res) != 0) return 0;
  return 1000000000u;
}

uint64_t ticks_to_ns(uint64_t start, uint64_t end, uint64_t frequency) {
  if (frequency == 0) return 0;
  unsigned __int128 ticks = end - start;
  return uint64_t(ticks * 1000000000u / frequency);
}

void sleep_ms(uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept remainder in ts, so the next pass sleeps only
  // that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
