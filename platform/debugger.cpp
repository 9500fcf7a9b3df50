/*
 * Detects a tracer from the process's own procfs status and prints diagnostics only when one is
 * found; the signal raisers do not check.
 */
#include "platform/debugger.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool debugger_attached() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  long pid = 0;
  while (std::fgets(line, sizeof(line), f)) {
    // The number after the label is 0 when nobody traces the process.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      pid = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return pid != 0;
}

void debugger_break() { std::raise(SIGTRAP); }

void debugger_output(const char* text) {
  if (text && debugger_attached()) std::fputs(text, stderr);
}

void raise_failure() { std::raise(SIGABRT); }

}  // namespace platform
