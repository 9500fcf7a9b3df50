// Assertion and failure reports.
#pragma once

#include <cstdarg>
#include <cstddef>

// "file(line): Assertion failed: "message"" on standard output and to an
// attached debugger (which is then broken into); execution goes on.
void lzham_assert(const char* message, const char* file, unsigned line);
// The same with "Failure:"; then the process ends with exit code 1, unless
// fail exceptions are enabled: then a failure signal is raised and the
// function returns if a handler lets it.
void lzham_fail(const char* message, const char* file, unsigned line);
void lzham_enable_fail_exceptions(bool enabled);

namespace lzham {

// Bounded formatting, always terminated: returns the formatted length, or
// size - 1 when the text was cut or the formatter failed; 0 for size 0.
int sprintf_s(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);

}  // namespace lzham
