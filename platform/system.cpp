/*
 * Thin wrappers that turn POSIX status results into booleans, plus a temporary path ready for
 * appending a name and a complete-or-zero random fill.
 */
#include "platform/system.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace platform {

bool path_exists(const char* path) { return access(path, F_OK) == 0; }

// The umask still narrows the mode, and an existing directory gives false.
bool make_directory(const char* path) { return mkdir(path, 0777) == 0; }

bool remove_file(const char* path) { return unlink(path) == 0; }

bool close_descriptor(int fd) { return close(fd) == 0; }

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  std::string d = dir && *dir ? dir : "/tmp";
  if (d.back() != '/') d += '/';
  return d;
}

size_t system_random(void* buf, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues at p + done; an
  // interrupted call is retried.
  while (done < size) {
    const ssize_t n = getrandom(p + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    done += size_t(n);
  }
  return size;
}

void on_termination_signals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

}  // namespace platform
