// The child runs under ptrace with only its exit traced: the kernel then stops
// it at the start of its exit, while its address space still exists, so the
// peak virtual size can be read from /proc. Nothing else is traced, so the
// child runs at full speed; the signals it receives are passed on to it.

#include "timer/process_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace timer {
namespace {

void IgnoreCtrlEvent(int) {}

uint64_t monotonic_units() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 10'000'000 + static_cast<uint64_t>(now.tv_nsec) / 100;
}

uint64_t cpu_units(const timeval& time) {
  return static_cast<uint64_t>(time.tv_sec) * 10'000'000 + static_cast<uint64_t>(time.tv_usec) * 10;
}

// The "VmPeak" figure of /proc/<pid>/status, in bytes.
bool read_peak_virtual(pid_t pid, uint64_t* bytes) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  char block[4096];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(block, static_cast<size_t>(n));
  }
  close(fd);
  size_t at = status.find("\nVmPeak:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  unsigned long long kilobytes = strtoull(status.c_str() + at + 8, &end, 10);
  if (end == status.c_str() + at + 8) return false;
  *bytes = static_cast<uint64_t>(kilobytes) * 1024;
  return true;
}

// The file execvp would run for `program`, or "" when there is none.
std::string resolve_program(const char* program) {
  if (strchr(program, '/') != nullptr) return program;
  if (*program == '\0') return "";
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  size_t begin = 0;
  for (;;) {
    size_t end = dirs.find(':', begin);
    std::string dir = dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat info;
    if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return "";
    begin = end + 1;
  }
}

// A program that runs with rights of its own (set-user-ID, set-group-ID or
// file capabilities) would lose them under a tracer without privileges, so
// such a program is not traced and its virtual peak goes unreported.
bool gains_rights(const char* program) {
  if (geteuid() == 0) return false;
  std::string file = resolve_program(program);
  struct stat info;
  if (file.empty() || stat(file.c_str(), &info) != 0) return false;
  if ((info.st_mode & S_ISUID) != 0) return true;
  if ((info.st_mode & S_ISGID) != 0 && (info.st_mode & S_IXGRP) != 0) return true;
  return getxattr(file.c_str(), "security.capability", nullptr, 0) > 0;
}

bool is_stop_signal(int sig) { return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// Between fork and exec: waits until the parent has attached, then runs the
// program, or reports why it could not.
[[noreturn]] void exec_child(char* const argv[], int go_fd, int error_fd, bool ignore_child_signal) {
  char go;
  while (read(go_fd, &go, 1) < 0 && errno == EINTR) {
  }
  if (ignore_child_signal) signal(SIGCHLD, SIG_IGN);
  execvp(argv[0], argv);
  int error = errno;
  while (write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  bool create() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  void close_read() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
};

}  // namespace

void ignore_interrupts() {
  for (int sig : {SIGINT, SIGQUIT}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = IgnoreCtrlEvent;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

ChildReport run_child(char* const argv[]) {
  ChildReport report;
  bool trace = !gains_rights(argv[0]);
  // With SIGCHLD ignored the kernel would reap the child itself and its
  // figures would be lost; the child still inherits the ignored signal.
  struct sigaction child_signal;
  bool ignore_child_signal = sigaction(SIGCHLD, nullptr, &child_signal) == 0 && child_signal.sa_handler == SIG_IGN;
  if (ignore_child_signal) signal(SIGCHLD, SIG_DFL);
  Pipe go, exec_error;
  if (!go.create() || !exec_error.create()) {
    report.start_error = errno;
    return report;
  }

  uint64_t start = monotonic_units();
  pid_t pid = fork();
  if (pid < 0) {
    report.start_error = errno;
    return report;
  }
  if (pid == 0) exec_child(argv, go.read_end, exec_error.write_end, ignore_child_signal);
  go.close_read();
  exec_error.close_write();

  // Only the exit is traced. A failed attach (ptrace forbidden here) leaves
  // the child untraced: it still runs, without a virtual-memory figure.
  if (trace) ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  char go_byte = 1;
  while (write(go.write_end, &go_byte, 1) < 0 && errno == EINTR) {
  }
  go.close_write();

  bool virtual_read = false;
  bool reaped = false;
  int status = 0;
  struct rusage usage;
  for (;;) {
    pid_t waited = wait4(pid, &status, __WALL, &usage);
    if (waited < 0) {
      if (errno == EINTR) continue;
      break;
    }
    reaped = WIFEXITED(status) || WIFSIGNALED(status);
    if (reaped) break;
    if (!WIFSTOPPED(status)) continue;
    int sig = WSTOPSIG(status);
    int event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      virtual_read = read_peak_virtual(pid, &report.peak_virtual);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else if (event == PTRACE_EVENT_STOP) {
      // A job-control stop: the child stays stopped until it is continued.
      if (is_stop_signal(sig)) {
        ptrace(PTRACE_LISTEN, pid, nullptr, nullptr);
      } else {
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
      }
    } else {
      // A signal on its way to the child: deliver it.
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
    }
  }
  report.global_time = monotonic_units() - start;

  // The error pipe closed at a successful exec; it holds the error number
  // of a failed one. Not blocking: a failed wait may leave the child alive.
  fcntl(exec_error.read_end, F_SETFL, O_NONBLOCK);
  int error = 0;
  ssize_t n;
  while ((n = read(exec_error.read_end, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    report.start_error = error;
    return report;
  }
  report.started = true;
  if (!reaped) return report;

  report.times_read = true;
  report.kernel_time = cpu_units(usage.ru_stime);
  report.user_time = cpu_units(usage.ru_utime);
  report.exit_code_read = true;
  report.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  report.peak_physical = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  report.memory_read = virtual_read;
  return report;
}

}  // namespace timer
