/*
 * Turns a command line into one benchmark run and an exit code. The settings and options are
 * locals filled by the parser; the input names are then optionally expanded and handed to one of
 * two drivers, which work on the same settings object. The summary and the sorted table read that
 * object afterwards, so they must follow the driver. Whatever code results passes through a final
 * check of standard output.
 */
#include "core/quindle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/inputs.h"
#include "core/options.h"
#include "core/results.h"
#include "platform/process.h"

namespace {

// Keeps the low 32 bits so that the value matches `%d`; 0x80000000 and above print as negative
// numbers.
int32_t i32(uint64_t v) { return int32_t(uint32_t(v)); }

void print_summary(const quindle_params_t& p) {
  // Exactly 10 MiB still prints as 10240KB; one byte more switches to MB. The division truncates:
  // the default 0x6AAAAAAB bytes shows as 1706MB.
  const bool megabytes = p.chunk_size > 0xA00000;
  std::printf(megabytes ? "done... (cIters=%d dIters=%d cTime=%.1f dTime=%.1f chunkSize=%dMB cSpeed=%dMB)\n"
                        : "done... (cIters=%d dIters=%d cTime=%.1f dTime=%.1f chunkSize=%dKB cSpeed=%dMB)\n",
              i32(p.c_iters), i32(p.d_iters), p.cmintime * 0.001, p.dmintime * 0.001,
              i32(p.chunk_size / (megabytes ? 1048576 : 1024)), i32(p.cspeed));
}

int run(int argc, char** argv) {
  quindle_params_t p;
  run_options o;
  // Needs `argc` of at least 1, or the range would end before it starts.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(banner_text().c_str(), stdout);
    // Flushed before writing to stderr, so the banner comes out ahead of the usage text when both
    // go to one terminal.
    std::fflush(stdout);
    std::fputs(usage_text(p).c_str(), stderr);
    return 0;
  }
  const parsed_options parsed = parse_options(args, p, o);
  switch (parsed.action) {
    case option_action::usage:
      std::fputs(usage_text(p).c_str(), stderr);
      return 0;
    case option_action::listing:
      std::fputs(listing_text(*p.catalog).c_str(), stdout);
      return 0;
    case option_action::unknown:
      std::fprintf(stderr, "unknown option: %s\n", parsed.argument.c_str());
      return 1;
    case option_action::zero_chunk_size:
      std::fputs(zero_chunk_size_text().c_str(), stderr);
      return 1;
    case option_action::value_too_large:
      std::fputs(value_too_large_text(parsed).c_str(), stderr);
      return 1;
    case option_action::run:
      break;
  }

  // Printed only after parsing, because the options can change the verbosity.
  if (p.verbosity > 1) std::fputs(banner_text().c_str(), stdout);
  if (p.verbosity > 4)
    std::printf("params: chunk_size=%d c_iters=%d d_iters=%d cspeed=%d cmintime=%d dmintime=%d encoder_list=%s\n",
                i32(p.chunk_size), i32(p.c_iters), i32(p.d_iters), i32(p.cspeed), i32(p.cmintime), i32(p.dmintime),
                o.encoder_list ? o.encoder_list->c_str() : "(null)");
  std::vector<std::string> names(args.begin() + std::ptrdiff_t(parsed.first_input), args.end());
  if (names.empty()) {
    std::fflush(stdout);
    std::fputs(usage_text(p).c_str(), stderr);
    return 0;
  }
  if (o.realtime)
    platform::raise_priority();
  else if (p.verbosity > 1)
    std::printf("The real-time process priority disabled%c\n", ' ');
  if (o.recursive) {
    names = expand_inputs(p, names);
    p.directories_expanded = true;
  }

  // Points into the string held by `o`, which must stay unchanged until the driver returns; null
  // means no -e was given.
  const char* list = o.encoder_list ? o.encoder_list->c_str() : nullptr;
  const driver_result result = o.join ? quindle_join(p, names, list) : quindle_main(p, names, list);
  if (result == driver_result::aborted) return 1;  // after a failure dump
  if (p.verbosity > 1) print_summary(p);
  if (o.sort_column > 0) print_sorted_table(p, o.sort_column);
  // A result other than `done` still gets its summary and table, but exits with 1.
  return result == driver_result::done ? 0 : 1;
}

// Results that could not be written (a full disk, a closed pipe) fail the
// run: one message on standard error, exit code 1.
int check_output(int code) {
  // Buffered output may fail only here; `errno` is saved before another call can overwrite it.
  const int flush_error = std::fflush(stdout) == 0 ? 0 : errno;
  // The stream's error flag also catches an earlier failed write, even when this flush succeeds.
  if (!flush_error && !std::ferror(stdout)) return code;
  if (flush_error)
    std::fprintf(stderr, "error: cannot write to standard output: %s\n", std::strerror(flush_error));
  else
    std::fputs("error: cannot write to standard output\n", stderr);
  return 1;
}

}  // namespace

int quindle_run(int argc, char** argv) {
  try {
    return check_output(run(argc, argv));
  } catch (const std::bad_alloc&) {
    std::printf("Allocation error : not enough memory%c\n", ' ');
    return check_output(1);
  }
}
