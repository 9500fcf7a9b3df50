/*
 * Passes the debugger hooks on to the platform layer and formats traces; the variadic lzham_trace
 * only packs its arguments for the va_list form, which formats nothing unless a debugger is
 * attached.
 */
#include "lzham_platform.h"

#include "lzham_assert.h"
#include "platform/debugger.h"

bool lzham_is_debugger_present() { return platform::debugger_attached(); }
void lzham_debug_break() { platform::debugger_break(); }
void lzham_output_debug_string(const char* text) { platform::debugger_output(text); }

void lzham_trace(const char* format, va_list args) {
  if (!lzham_is_debugger_present()) return;
  char buf[512];
  lzham::vsprintf_s(buf, sizeof(buf), format, args);
  lzham_output_debug_string(buf);
}

void lzham_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lzham_trace(format, args);
  va_end(args);
}
