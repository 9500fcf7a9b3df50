// Runs a program with arguments and collects its exit code, standard output
// and standard error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_files.h"

extern char** environ;

namespace testfs {

struct program_output {
  int exit_code = -1;
  bool timed_out = false;  // still running after the timeout: killed, exit_code -1
  std::string out, err;
};

struct run_setup {
  int stdout_fd = -1;  // standard output of the program; -1 = captured into `out`
  // Seconds after which a program still running is killed (0 = no limit): a
  // guard for runs that could block, so that a fault fails the test rather
  // than hang it.
  int timeout_seconds = 0;
};

inline program_output run_program(const std::string& program, const std::vector<std::string>& args,
                                  const run_setup& setup = {}) {
  temp_dir capture;
  const std::string out_path = (capture.path / "out").string(), err_path = (capture.path / "err").string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (setup.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, setup.stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  program_output result;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (setup.timeout_seconds > 0) {
      for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms >= setup.timeout_seconds * 1000) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          result.timed_out = true;
          break;
        }
        usleep(10000);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    result.exit_code = result.timed_out       ? -1
                       : WIFEXITED(status) ? WEXITSTATUS(status)
                                           : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto text = [](const std::string& p) {
    const std::vector<uint8_t> b = read(p);
    return std::string(b.begin(), b.end());
  };
  result.out = text(out_path);
  result.err = text(err_path);
  return result;
}

}  // namespace testfs
