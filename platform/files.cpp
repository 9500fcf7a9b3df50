/*
 * Classifies paths, opens and positions regular files, and walks one directory level. The path
 * queries follow symbolic links through stat, while the directory walk starts from lstat so that
 * links stay distinguishable. Failures come back as -1, null, false or a missing kind rather than
 * as exceptions.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace platform {

path_kind stat_path(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return path_kind::missing;
  if (S_ISREG(st.st_mode)) return path_kind::regular;
  if (S_ISDIR(st.st_mode)) return path_kind::directory;
  return path_kind::other;
}

int64_t file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

std::FILE* open_regular_file(const char* path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the
  // flag is cleared again once the name proves to be a regular file.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  int error = 0;
  // The type is checked on the descriptor, not the path, so the answer concerns the very file that
  // was opened.
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  std::FILE* f = error ? nullptr : fdopen(fd, "rb");
  if (!f) {
    // The cause is kept in a local because close may overwrite errno; it is restored for the
    // caller afterwards. After a successful fdopen the stream owns fd, so only this path closes
    // it.
    if (!error) error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

int64_t stream_length(std::FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return -1;
  return int64_t(end);
}

bool stream_seek(std::FILE* f, uint64_t position) {
  // The range check comes first because off_t is signed: a position above INT64_MAX would turn
  // negative in the cast.
  return position <= uint64_t(INT64_MAX) && fseeko(f, off_t(position), SEEK_SET) == 0;
}

bool list_directory(const char* dir, const std::function<void(const dir_entry&)>& visit) {
  DIR* d = opendir(dir);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = std::string(dir) + path_separator + name;
    // Both flags stay false when lstat fails, for dangling links and for links to directories;
    // such entries are still visited.
    dir_entry entry{name, false, false};
    struct stat st;
    // lstat: a symbolic link to a directory is not walked (no loops).
    if (lstat(full.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        entry.is_directory = true;
      } else if (S_ISREG(st.st_mode)) {
        entry.is_regular = true;
      } else if (S_ISLNK(st.st_mode)) {
        struct stat target;
        entry.is_regular = stat(full.c_str(), &target) == 0 && S_ISREG(target.st_mode);
      }
    }
    visit(entry);
  }
  closedir(d);
  return true;
}

}  // namespace platform
