/*
 * Measures intervals in ticks of the platform counter and converts them to seconds or
 * microseconds. The constructors and several static functions run init() on first use, which
 * caches the counter frequency, its reciprocal and a base tick in statics shared by all timers.
 * start() and stop() only record ticks; the elapsed getters subtract them later.
 */
#include "lzham_timer.h"

#include "platform/clock.h"

namespace lzham {

lzham_timer::timer_ticks lzham_timer::g_init_ticks;
lzham_timer::timer_ticks lzham_timer::g_freq;
double lzham_timer::g_inv_freq;

namespace {
lzham_timer::timer_ticks query_counter() { return platform::counter_now(); }
}  // namespace

lzham_timer::lzham_timer() : m_started(false), m_stopped(false) {
  if (!g_inv_freq) init();
}

lzham_timer::lzham_timer(timer_ticks start_ticks) : m_started(true), m_stopped(false) {
  if (!g_inv_freq) init();
  m_start_time = start_ticks;
}

void lzham_timer::start(timer_ticks start_ticks) {
  m_start_time = start_ticks;
  m_started = true;
  m_stopped = false;
}

void lzham_timer::start() { start(query_counter()); }

void lzham_timer::stop() {
  m_stop_time = query_counter();
  m_stopped = true;
}

double lzham_timer::get_elapsed_secs() const {
  if (!m_started) return 0;
  // A timer that has not been stopped is measured up to now, so it can be polled while running.
  const timer_ticks stop = m_stopped ? m_stop_time : query_counter();
  return double(stop - m_start_time) * g_inv_freq;
}

lzham_timer::timer_ticks lzham_timer::get_elapsed_us() const {
  if (!m_started || !g_freq) return 0;
  const timer_ticks stop = m_stopped ? m_stop_time : query_counter();
  // Adding half the divisor rounds to the nearest microsecond: at 3,000,000 ticks per second, 5
  // ticks give 6,500,000 / 3,000,000 = 2.
  return ((stop - m_start_time) * 1000000u + g_freq / 2) / g_freq;
}

void lzham_timer::init() {
  if (g_inv_freq) return;
  g_freq = platform::counter_frequency();
  g_inv_freq = g_freq ? 1.0 / double(g_freq) : 0;
  g_init_ticks = query_counter();
}

lzham_timer::timer_ticks lzham_timer::get_init_ticks() {
  if (!g_inv_freq) init();
  return g_init_ticks;
}

lzham_timer::timer_ticks lzham_timer::get_ticks() {
  if (!g_inv_freq) init();
  return query_counter() - g_init_ticks;
}

double lzham_timer::ticks_to_secs(timer_ticks ticks) {
  if (!g_inv_freq) init();
  return double(ticks) * g_inv_freq;
}

}  // namespace lzham
