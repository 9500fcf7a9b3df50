// Helpers for the dependency adapter tests: rows by name, one-call round
// trips with the benchmark's capacities, and scratch files for the checks
// against Python's compression modules.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "support/fixtures.h"

namespace adapter_test {

using fixtures::bytes;

inline const compressor_desc_t& row(const std::string& name) {
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (strcasecmp(comp_desc[i].name, name.c_str()) == 0) return comp_desc[i];
  ADD_FAILURE() << "no row " << name;
  return comp_desc[0];
}

// Work memory of one row and level, freed at scope end.
struct workmem {
  const compressor_desc_t& r;
  void* wm;
  workmem(const compressor_desc_t& row, uint64_t chunk, int64_t level)
      : r(row), wm(row.init ? row.init(chunk, level, row.extra_param) : nullptr) {}
  ~workmem() {
    if (r.deinit) r.deinit(wm);
  }
  workmem(const workmem&) = delete;
  workmem& operator=(const workmem&) = delete;
};

// Compresses with the benchmark's capacity (L + L/6 + 16,384); an empty
// result means the adapter asked for the chunk to be stored.
inline bytes compress(const compressor_desc_t& r, const bytes& in, int64_t level) {
  workmem w(r, in.size(), level);
  bytes out(in.size() + in.size() / 6 + 16384);
  const int64_t n = r.compress(in.data(), in.size(), out.data(), out.size(), level, r.extra_param, w.wm);
  if (n <= 0 || uint64_t(n) == in.size()) return {};
  out.resize(size_t(n));
  return out;
}

// Decompresses with the given capacity into `out` (resized to it); returns
// the adapter's result. Canary bytes after the capacity must stay untouched
// (but for the first `overrun` of them).
inline int64_t decompress(const compressor_desc_t& r, const bytes& packed, bytes& out, uint64_t capacity,
                          int64_t level, size_t overrun = 0) {
  constexpr uint8_t kCanary = 0x5A;
  constexpr size_t kCanaryBytes = 64;
  workmem w(r, capacity, level);
  bytes buffer(capacity + kCanaryBytes, kCanary);
  std::fill(buffer.begin(), buffer.begin() + std::ptrdiff_t(capacity), 0);
  const int64_t n = r.decompress(packed.data(), packed.size(), buffer.data(), capacity, level, r.extra_param, w.wm);
  for (size_t i = capacity + overrun; i < buffer.size(); ++i)
    if (buffer[i] != kCanary) {
      ADD_FAILURE() << r.name << " wrote past its capacity";
      break;
    }
  EXPECT_LE(n, int64_t(capacity)) << r.name << " reported more than its capacity";
  out.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(capacity));
  return n;
}

// A file under the system's temporary directory, removed at scope end.
struct scratch_file {
  std::string path;
  explicit scratch_file(const bytes& contents) {
    char name[] = "/tmp/quindle_adapter_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()),
                                                std::streamsize(contents.size()));
  }
  bytes read() const {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ~scratch_file() { std::remove(path.c_str()); }
};

// Runs `python3 -c script args...` and returns what it printed (trailing
// newline removed); fails the test when python3 does not exit with 0.
inline std::string python(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "python3 -c '" + script + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run python3";
    return {};
  }
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(0, status) << cmd << "\n" << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace adapter_test
