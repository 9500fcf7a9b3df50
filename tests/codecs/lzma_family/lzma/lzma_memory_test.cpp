// The lzma row's memory in a real run: Bt4 at level 9 reserves links for a
// 64 MiB dictionary (about 512 MiB) on every call, but only the part that a
// chunk reaches may become resident.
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

constexpr bool kAsan = fixtures::kAddressSanitizer;

TEST(EndToEndMemory, LzmaLevel9PeakResidentSize) {
  if (kAsan) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  std::vector<std::string> args = {QUINDLE_BIN, "-t0,0", "-i1,1", "-x", "-elzma,9",
                                   std::string(QUINDLE_SAMPLES_DIR) + "/paper-100k.pdf"};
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
