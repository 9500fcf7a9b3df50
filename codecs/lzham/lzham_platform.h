// Debugger hooks and traces of the codec's reports.
#pragma once

#include <cstdarg>

bool lzham_is_debugger_present();
void lzham_debug_break();
void lzham_output_debug_string(const char* text);

// Formats into 512 bytes and hands the text to an attached debugger; nothing
// without one.
void lzham_trace(const char* format, va_list args);
void lzham_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
