// File system queries: what a name is, and the entries of a directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

enum class path_kind { missing, regular, directory, other };

// What `path` names, following symbolic links.
path_kind stat_path(const char* path);
// Size of the regular file `path` in bytes, or -1.
int64_t file_size(const char* path);

struct dir_entry {
  std::string name;  // entry name without the directory
  bool is_directory;   // a real directory (a symbolic link to one is not)
  bool is_regular;     // a regular file, or a symbolic link to one
};

// Calls `visit` for every entry of `dir` except "." and "..", in the order the
// system returns them. Returns false when the directory cannot be opened.
bool list_directory(const char* dir, const std::function<void(const dir_entry&)>& visit);

// Opens `path` for reading in byte mode only when it is a regular file (or a
// symbolic link to one). The open itself cannot block: a FIFO without a
// writer, or a device, is refused with errno ESPIPE (a directory with
// EISDIR); other failures keep the system's errno.
std::FILE* open_regular_file(const char* path);

// Length of an open file with 64-bit positions: seeks to its end, reads the
// position and returns to the start. -1 when the stream cannot seek.
int64_t stream_length(std::FILE* f);
// Moves an open file to `position` (64-bit). False on failure.
bool stream_seek(std::FILE* f, uint64_t position);

// Path separator of this platform.
constexpr char path_separator = '/';

}  // namespace platform
