// Runs a command line as a child process and collects what the timer
// reports about it: processor times, wall-clock time, exit code and peak
// memory.
#pragma once

#include <cstdint>

namespace timer {

struct ChildReport {
  bool started = false;  // false: start_error holds the system error number
  int start_error = 0;
  bool times_read = false;  // kernel_time and user_time hold the child's figures
  uint64_t kernel_time = 0;  // 100-nanosecond units
  uint64_t user_time = 0;
  uint64_t global_time = 0;  // from just before the start to just after the reap
  bool exit_code_read = false;
  int exit_code = 0;  // the exit status, or 128 + the signal that ended the child
  bool memory_read = false;  // both peaks below were read
  uint64_t peak_virtual = 0;  // bytes
  uint64_t peak_physical = 0;
};

// Makes interrupt and quit signals do nothing to the timer while its child,
// which keeps their default action, receives them. Signals the timer was
// started with ignored stay ignored, for the child as well.
void ignore_interrupts();

// Starts argv[0] (searched in PATH like a shell does) with argv unchanged,
// waits for it and reports on it.
ChildReport run_child(char* const argv[]);

}  // namespace timer
