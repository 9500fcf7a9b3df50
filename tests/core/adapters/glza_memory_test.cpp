// The glza row's memory in a real run: grammar construction reserves a work
// block of 250 bytes per input byte plus 60 MB and a 72 MiB count array on
// every call, but only what the passes reach may become resident.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/sanitizer.h"

extern char** environ;

namespace {

TEST(EndToEndMemory, GlzaByteDataPeakResidentSize) {
  if (fixtures::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  std::vector<std::string> args = {QUINDLE_BIN, "-t0,0", "-x", "-eglza",
                                   std::string(QUINDLE_SAMPLES_DIR) + "/geo.protodata"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(pid, wait4(pid, &status, 0, &usage));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident KiB";  // ru_maxrss counts KiB
}

}  // namespace
