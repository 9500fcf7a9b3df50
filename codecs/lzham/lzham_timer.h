// High-resolution interval timer.
#pragma once

#include <cstdint>

namespace lzham {

class lzham_timer {
 public:
  typedef uint64_t timer_ticks;

  lzham_timer();
  explicit lzham_timer(timer_ticks start_ticks);

  void start(timer_ticks start_ticks);
  void start();
  void stop();

  double get_elapsed_secs() const;
  double get_elapsed_ms() const { return get_elapsed_secs() * 1000.0; }
  timer_ticks get_elapsed_us() const;

  static void init();
  // Does not call init() itself, so it returns 0 until a constructor or another static function
  // has done so.
  static timer_ticks get_ticks_per_sec() { return g_freq; }
  static timer_ticks get_init_ticks();
  static timer_ticks get_ticks();
  static double ticks_to_secs(timer_ticks ticks);

 private:
  static timer_ticks g_init_ticks;
  static timer_ticks g_freq;
  // Seconds per tick. Zero doubles as the mark that init() has still to run, or that the counter
  // reported no frequency.
  static double g_inv_freq;

  timer_ticks m_start_time = 0;
  timer_ticks m_stop_time = 0;
  bool m_started : 1;
  bool m_stopped : 1;
};

}  // namespace lzham
