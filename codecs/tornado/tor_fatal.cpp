#include "tor_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void tor_fatal(int code, const char* format, ...) {
  // One message buffer of the size the format was designed for; without it
  // the bare format is printed.
  constexpr size_t kMessage = 262144;
  char* message = static_cast<char*>(std::malloc(kMessage));
  va_list args;
  va_start(args, format);
  if (message) {
    std::vsnprintf(message, kMessage, format, args);
    std::printf("\n%s", message);
    std::free(message);
  } else {
    std::printf("\n%s", format);
  }
  va_end(args);
  std::fflush(stdout);
  throw tor_fatal_error{code};
}

void tor_data_error() { std::fputs("data error\n", stderr); }
