// The peak resident size of one program run, apart from the test program
// that asks for it. A child started straight from here shares the test
// program's memory until it loads its own, and Linux carries the test
// program's peak into the child's; so the child is started by `timer`, a
// small program that reports its own child's peak.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/program_run.h"

namespace fixtures {

struct child_peak {
  int exit_code = -1;
  bool measured = false;  // timer reports memory only where it may trace its child
  uint64_t mib = 0;       // peak resident size, rounded up
  std::string report;     // timer's output, for messages
};

inline child_peak peak_resident(const std::vector<std::string>& command) {
  child_peak r;
  const testfs::program_output o = testfs::run_program(QUINDLE_TIMER_BIN, command);
  r.exit_code = o.exit_code;
  r.report = o.out;
  const std::string label = "Physical Memory =";
  const size_t at = o.out.find(label);
  if (at == std::string::npos) return r;
  r.mib = std::strtoull(o.out.c_str() + at + label.size(), nullptr, 10);
  r.measured = true;
  return r;
}

}  // namespace fixtures
