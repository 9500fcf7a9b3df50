/*
 * Formats each report into a fixed buffer and sends it to the debugger and to standard output; a
 * failure then ends the process or raises a signal.
 */
#include "lzham_assert.h"

#include <cstdio>
#include <cstdlib>

#include "lzham_platform.h"
#include "platform/debugger.h"

namespace {
bool g_fail_exceptions = false;

// The arguments reach the formatter as file, line, message, so a format must use %s, %u and %s in
// that order. Text beyond 511 characters is cut.
void report(const char* format, const char* message, const char* file, unsigned line) {
  char buf[512];
  lzham::sprintf_s(buf, sizeof(buf), format, file, line, message);
  lzham_output_debug_string(buf);
  std::printf("%s", buf);
  if (lzham_is_debugger_present()) lzham_debug_break();
}
}  // namespace

void lzham_assert(const char* message, const char* file, unsigned line) {
  report("%s(%u): Assertion failed: \"%s\"\n", message, file, line);
}

void lzham_fail(const char* message, const char* file, unsigned line) {
  report("%s(%u): Failure: \"%s\"\n", message, file, line);
  if (!g_fail_exceptions) std::exit(1);
  platform::raise_failure();
}

void lzham_enable_fail_exceptions(bool enabled) { g_fail_exceptions = enabled; }

namespace lzham {

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  // With size 0 the index of the terminator, size - 1, would wrap around.
  if (!size) return 0;
  const int n = std::vsnprintf(buffer, size, format, args);
  buffer[size - 1] = 0;
  // A ten-character text in a buffer of 8 gives n = 10 and returns 7, the characters kept.
  if (n < 0 || size_t(n) >= size - 1) return int(size - 1);
  return n;
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsprintf_s(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace lzham
