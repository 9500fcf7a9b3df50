// timer: runs the rest of its command line as a child process, waits for it,
// and prints its kernel, user, process and wall-clock times with their shares
// of the wall-clock time, its peak virtual and physical memory, and exits with
// the child's exit code.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "timer/process_linux.h"
#include "timer/time_format.h"

namespace {

// Returned when the child cannot be started or its exit code cannot be read.
// A shell sees only the low 8 bits of it: 231.
constexpr int kTimerFailure = 999;

void PrintTimeLine(const char* label, uint64_t value, uint64_t total) {
  fputs(timer::format_time_line(label, value, total).c_str(), stdout);
}

int Run(int argc, char** argv) {
  if (argc <= 1) {
    fputs("timer 1.0 (64-bit Linux)   Written by the quindle developers; free software, no warranty.\n", stdout);
    fputs("Usage: timer program [parameter1] [parameter2] ...\n", stdout);
    return 0;
  }
  timer::ignore_interrupts();

  // Output still buffered here would otherwise be shared with the child.
  fflush(stdout);
  timer::ChildReport child = timer::run_child(argv + 1);
  if (!child.started) {
    printf("\nCan't find program. Error code = %d\n", child.start_error);
    return kTimerFailure;
  }

  int exit_code = child.exit_code;
  if (!child.exit_code_read) {
    fputs("\nGetExitCodeProcess error\n", stdout);
    exit_code = kTimerFailure;
  } else if (exit_code != 0) {
    printf("\nExit code: %d\n", exit_code);
  }

  fputs("\n", stdout);
  if (child.times_read) {
    uint64_t global = child.global_time;
    PrintTimeLine("Kernel  Time", child.kernel_time, global);
    PrintTimeLine("User    Time", child.user_time, global);
    PrintTimeLine("Process Time", child.kernel_time + child.user_time, global);
    if (child.memory_read) fputs(timer::format_memory_field("Virtual  Memory", child.peak_virtual).c_str(), stdout);
    PrintTimeLine("Global  Time", global, global);
    if (child.memory_read) fputs(timer::format_memory_field("Physical Memory", child.peak_physical).c_str(), stdout);
  } else {
    PrintTimeLine("Global Time ", child.global_time, child.global_time);
  }
  fputs("\n", stdout);
  return exit_code;
}

// A report that could not be written (a full disk, a closed pipe) fails the
// run: one message on standard error, exit code 1.
int CheckOutput(int code) {
  const int flush_error = fflush(stdout) == 0 ? 0 : errno;
  if (!flush_error && !ferror(stdout)) return code;
  if (flush_error)
    fprintf(stderr, "timer: cannot write to standard output: %s\n", strerror(flush_error));
  else
    fputs("timer: cannot write to standard output\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return CheckOutput(Run(argc, argv)); }
