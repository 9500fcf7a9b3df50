// Small system services behind codec utility functions: paths, the
// temporary directory, random bytes from the kernel and the termination
// signals. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when something exists at the path.
bool path_exists(const char* path);
// Creates one directory; true on success.
bool make_directory(const char* path);
// Deletes a file; true on success.
bool remove_file(const char* path);
// Closes a file descriptor; true on success.
bool close_descriptor(int fd);
// The directory for temporary files: $TMPDIR when set and not empty, else
// /tmp; always ends with '/'.
std::string temp_directory();
// Fills buf with size bytes from the kernel's random source; returns size,
// or 0 when the source fails.
size_t system_random(void* buf, size_t size);
// Calls handler on an interrupt (SIGINT) or a termination request (SIGTERM).
void on_termination_signals(void (*handler)(int));

// One step of a spin-wait on a value another thread will change: a pause on
// x86, which yields the core's resources to its sibling thread and leaves the
// loop without a misordered-memory penalty when the value changes.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace platform
