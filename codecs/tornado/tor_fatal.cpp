#include "tor_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tor_util.h"

void tor_fatal(int code, const char* format, ...) {
  // The message is formatted into one buffer and converted to the console's
  // code page into a second; when they cannot be had, the bare format is
  // printed.
  struct free_block {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, free_block> message(static_cast<char*>(std::malloc(kTorMessageSize)));
  std::unique_ptr<char, free_block> console(static_cast<char*>(std::malloc(kTorMessageSize)));
  if (message && console) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message.get(), kTorMessageSize, format, args);
    va_end(args);
    std::printf("\n%s", utf8_to_oem(message.get(), console.get()));
  } else {
    std::printf("\n%s", format);
  }
  std::fflush(stdout);
  throw tor_fatal_error{code};
}

void tor_data_error() { std::fputs("data error\n", stderr); }
