// Tornado's fatal errors: an internal inconsistency or a request a coder
// cannot serve prints its message and ends the current codec call (never the
// process) with a negative code. The message goes to standard output as a
// line break followed by the text; the call unwinds by exception to the
// streaming entry points, which return the code. Buffers are held by owners
// that free them on the way out.
#pragma once

struct tor_fatal_error {
  int code;  // the negative result of the ended call
};

// Prints "\n" + the formatted message on standard output and throws
// tor_fatal_error{code}.
[[noreturn]] void tor_fatal(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Corrupt arithmetic-coded data: "data error\n" on standard error. The caller
// flags the stream and decoding ends with -7 at the next item.
void tor_data_error();
