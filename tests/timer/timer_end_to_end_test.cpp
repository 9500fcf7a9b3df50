// The timer program run end to end: its report layout, exit codes, start
// failures, signals, and its figures against /usr/bin/time on one execution.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kTimer = TIMER_BIN;
const char* const kChild = TIMER_TEST_CHILD;

struct StartOptions {
  bool new_session = false;     // a process group of its own, as a terminal's foreground job
  bool ignore_interrupt = false;  // started with SIGINT ignored, as a background job is
  bool ignore_child_exit = false;  // started with SIGCHLD ignored
  bool as_nobody = false;        // dropped from root to user 65534
};

// A started program whose standard output is read through a pipe.
struct Started {
  pid_t pid = -1;
  int out = -1;
};

Started start(const std::vector<std::string>& args, const StartOptions& options = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return {};
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (options.new_session) setsid();
    signal(SIGINT, options.ignore_interrupt ? SIG_IGN : SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGCHLD, options.ignore_child_exit ? SIG_IGN : SIG_DFL);
    if (options.as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(126);
  }
  close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

struct Finished {
  int status = -1;  // as waitpid gives it
  std::string out;
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

Finished finish(Started started) {
  Finished result;
  if (started.pid < 0) return result;
  char block[4096];
  for (;;) {
    ssize_t n = read(started.out, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(block, static_cast<size_t>(n));
  }
  close(started.out);
  while (waitpid(started.pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

Finished run(const std::vector<std::string>& args, const StartOptions& options = {}) {
  return finish(start(args, options));
}

std::vector<std::string> timed(std::vector<std::string> child) {
  child.insert(child.begin(), kTimer);
  return child;
}

// The report as the timer prints it after the child's own output.
struct Report {
  std::string before;  // the child's output
  std::optional<int> exit_line;
  double kernel = 0, user = 0, process = 0, global = 0;  // seconds
  int kernel_share = 0, user_share = 0, process_share = 0, global_share = 0;
  std::optional<long> virtual_mb, physical_mb;
};

std::optional<Report> parse(const std::string& out) {
  // Fixed widths: seconds in six places, shares in five, megabytes in seven.
  const std::string time = "=([ \\d]{5}\\d\\.\\d{3}) =([ \\d]{4}\\d)%";
  const std::string memory = " =([ \\d]{6}\\d) MB";
  static const std::regex layout("(?:\\nExit code: (-?\\d+)\\n)?\\n\\nKernel  Time " + time +
                                 "\\nUser    Time " + time + "\\nProcess Time " + time +
                                 "(?:    Virtual  Memory" + memory + ")?\\nGlobal  Time " + time +
                                 "(?:    Physical Memory" + memory + ")?\\n$");
  std::smatch m;
  if (!std::regex_search(out, m, layout)) return std::nullopt;
  Report r;
  r.before = m.prefix();
  if (m[1].matched) r.exit_line = std::stoi(m[1]);
  r.kernel = std::stod(m[2]);
  r.kernel_share = std::stoi(m[3]);
  r.user = std::stod(m[4]);
  r.user_share = std::stoi(m[5]);
  r.process = std::stod(m[6]);
  r.process_share = std::stoi(m[7]);
  if (m[8].matched) r.virtual_mb = std::stol(m[8]);
  r.global = std::stod(m[9]);
  r.global_share = std::stoi(m[10]);
  if (m[11].matched) r.physical_mb = std::stol(m[11]);
  return r;
}

// Runs the timer on a child and parses its report.
Report timed_report(const std::vector<std::string>& child, int expected_exit = 0, const StartOptions& options = {}) {
  Finished f = run(timed(child), options);
  EXPECT_EQ(f.exit_code(), expected_exit) << f.out;
  std::optional<Report> r = parse(f.out);
  EXPECT_TRUE(r.has_value()) << "unexpected report:\n" << f.out;
  return r.value_or(Report{});
}

TEST(EndToEndUsage, NoArgumentPrintsBannerAndUsage) {
  Finished f = run({kTimer});
  EXPECT_EQ(f.exit_code(), 0);
  size_t banner_end = f.out.find('\n');
  ASSERT_NE(banner_end, std::string::npos);
  EXPECT_EQ(f.out.rfind("timer ", 0), 0u) << f.out;
  EXPECT_EQ(f.out.substr(banner_end + 1), "Usage: timer program [parameter1] [parameter2] ...\n");
}

TEST(EndToEndReport, SuccessfulChildGivesNoExitCodeLineAndBothMemoryFields) {
  Report r = timed_report({"/bin/true"});
  EXPECT_FALSE(r.exit_line.has_value());
  EXPECT_EQ(r.before, "");
  EXPECT_EQ(r.global_share, 100);
  EXPECT_TRUE(r.virtual_mb.has_value());
  EXPECT_TRUE(r.physical_mb.has_value());
}

TEST(EndToEndReport, ProcessTimeIsKernelPlusUser) {
  Report r = timed_report({kChild, "spin", "100"});
  // Each figure is truncated to milliseconds on its own.
  EXPECT_GE(r.process + 1e-9, r.kernel + r.user);
  EXPECT_LE(r.process, r.kernel + r.user + 0.001 + 1e-9);
  EXPECT_GE(r.user, 0.1);
  EXPECT_GE(r.process_share, r.kernel_share + r.user_share);
  EXPECT_LE(r.process_share, r.kernel_share + r.user_share + 1);
}

TEST(EndToEndReport, ChildOutputComesBeforeTheReport) {
  Report r = timed_report({kChild, "print", "hello from the child"});
  EXPECT_EQ(r.before, "hello from the child\n");
}

TEST(EndToEndReport, ArgumentsReachTheChildUnchanged) {
  Report r = timed_report({"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "*", "$HOME", "\"q\"", "\\"});
  EXPECT_EQ(r.before, "[a b][][*][$HOME][\"q\"][\\]");
}

TEST(EndToEndExitCode, NonzeroExitIsPrintedAndReturned) {
  Report r = timed_report({"/bin/sh", "-c", "exit 3"}, 3);
  EXPECT_EQ(r.exit_line, 3);
}

TEST(EndToEndExitCode, ChildKilledBySignalGives128PlusSignal) {
  Report r = timed_report({"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL);
  EXPECT_EQ(r.exit_line, 128 + SIGKILL);
}

TEST(EndToEndStartFailure, ReportsTheSystemErrorAndExits999AsTheShellSeesIt) {
  struct Case {
    const char* program;
    int error;
  };
  const Case cases[] = {{"no-such-program-for-the-timer", ENOENT}, {"/etc/passwd", EACCES}};
  for (const Case& c : cases) {
    Finished f = run({kTimer, c.program, "argument"});
    EXPECT_EQ(f.exit_code(), 999 & 0xFF) << c.program;
    EXPECT_EQ(f.out, "\nCan't find program. Error code = " + std::to_string(c.error) + "\n") << c.program;
  }
}

// A report that cannot be written fails the run with one message on standard
// error, whatever the child's own exit code: a full device, and a pipe whose
// reader is gone (SIGPIPE ignored, as the timer then inherits it).
TEST(EndToEndExitCode, UnwritableReportFailsTheRun) {
  enum class Sink { kFullDevice, kClosedPipe };
  struct Case {
    Sink sink;
    std::vector<std::string> child;
    const char* message;
  };
  const Case cases[] = {
      {Sink::kFullDevice, {"/bin/true"}, "timer: cannot write to standard output: No space left on device\n"},
      {Sink::kFullDevice, {"/bin/sh", "-c", "exit 3"}, "timer: cannot write to standard output: No space left on device\n"},
      {Sink::kClosedPipe, {"/bin/true"}, "timer: cannot write to standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child.back());
    int out = -1;
    if (c.sink == Sink::kFullDevice) {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (out < 0) continue;  // no such device here
    } else {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      close(fds[0]);
      out = fds[1];
    }
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> args = timed(c.child);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      signal(SIGPIPE, c.sink == Sink::kClosedPipe ? SIG_IGN : SIG_DFL);
      execv(argv[0], argv.data());
      _exit(126);
    }
    close(out);
    close(err[1]);
    ASSERT_GT(pid, 0);
    Finished f = finish({pid, err[0]});
    EXPECT_EQ(f.exit_code(), 1);
    EXPECT_EQ(f.out, c.message);
  }
}

TEST(EndToEndMemory, TouchedMemoryIsPhysicalAndVirtual) {
  Report r = timed_report({kChild, "touch", "64"});
  ASSERT_TRUE(r.virtual_mb.has_value() && r.physical_mb.has_value());
  EXPECT_GE(*r.virtual_mb, 64);
  EXPECT_GE(*r.physical_mb, 64);
}

TEST(EndToEndMemory, ReservedAddressSpaceIsVirtualOnly) {
  Report r = timed_report({kChild, "reserve", "6"});
  ASSERT_TRUE(r.virtual_mb.has_value() && r.physical_mb.has_value());
  EXPECT_GE(*r.virtual_mb, 6 * 1024);
  EXPECT_LT(*r.physical_mb, 64);
}

// /proc/<pid>/stat: the state letter, the parent and the command name.
struct ProcessState {
  char state = '?';
  pid_t parent = 0;
  std::string name;
};

std::optional<ProcessState> process_state(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessState s;
  s.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  rest >> s.state >> s.parent;
  return s;
}

// Waits until the timer's child runs `name`; -1 when the timer ends first.
pid_t wait_for_child_named(pid_t timer, const std::string& name) {
  for (;;) {
    std::ifstream list("/proc/" + std::to_string(timer) + "/task/" + std::to_string(timer) + "/children");
    pid_t child;
    while (list >> child) {
      std::optional<ProcessState> s = process_state(child);
      if (s && s->name == name) return child;
    }
    if (!list.is_open()) {
      // Without the children list, search every process for one whose parent is the timer.
      for (pid_t pid = 2; pid < 4'194'304; ++pid) {
        std::optional<ProcessState> s = process_state(pid);
        if (s && s->parent == timer && s->name == name) return pid;
      }
    }
    siginfo_t ended{};
    if (waitid(P_PID, timer, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) return -1;
    usleep(2000);
  }
}

TEST(EndToEndSignals, InterruptToTheGroupEndsTheChildAndTheTimerStillReports) {
  StartOptions options;
  options.new_session = true;
  Started timer = start(timed({"/bin/sleep", "30"}), options);
  ASSERT_GT(timer.pid, 0);
  pid_t sleeper = wait_for_child_named(timer.pid, "sleep");
  ASSERT_GT(sleeper, 0) << "the timer ended before its child started";
  ASSERT_EQ(kill(-timer.pid, SIGINT), 0);
  Finished f = finish(timer);
  EXPECT_EQ(f.exit_code(), 128 + SIGINT) << f.out;
  std::optional<Report> r = parse(f.out);
  ASSERT_TRUE(r.has_value()) << f.out;
  EXPECT_EQ(r->exit_line, 128 + SIGINT);
}

TEST(EndToEndSignals, InterruptIgnoredAtStartStaysIgnoredForTheChild) {
  StartOptions options;
  options.new_session = true;
  options.ignore_interrupt = true;
  Report r = timed_report({"/bin/sh", "-c", "kill -INT $$; exit 5"}, 5, options);
  EXPECT_EQ(r.exit_line, 5);
}

TEST(EndToEndSignals, SignalsReachTheChildsHandlers) {
  Report r = timed_report({"/bin/sh", "-c", "trap 'echo caught' USR1; kill -USR1 $$; echo after"});
  EXPECT_EQ(r.before, "caught\nafter\n");
}

bool is_stopped(pid_t pid) {
  std::optional<ProcessState> s = process_state(pid);
  return s && (s->state == 'T' || s->state == 't');
}

TEST(EndToEndSignals, StoppedChildStaysStoppedUntilContinued) {
  Started timer = start(timed({"/bin/sleep", "30"}));
  ASSERT_GT(timer.pid, 0);
  pid_t sleeper = wait_for_child_named(timer.pid, "sleep");
  ASSERT_GT(sleeper, 0) << "the timer ended before its child started";
  ASSERT_EQ(kill(sleeper, SIGSTOP), 0);
  while (!is_stopped(sleeper)) usleep(1000);
  usleep(300'000);
  EXPECT_TRUE(is_stopped(sleeper)) << "the child was resumed without SIGCONT";
  ASSERT_EQ(kill(sleeper, SIGCONT), 0);
  while (is_stopped(sleeper)) usleep(1000);
  ASSERT_EQ(kill(sleeper, SIGTERM), 0);
  Finished f = finish(timer);
  EXPECT_EQ(f.exit_code(), 128 + SIGTERM) << f.out;
  EXPECT_TRUE(parse(f.out).has_value()) << f.out;
}

// passwd -S as user 65534: reading that account's password status needs
// passwd's own set-user-ID rights.
const std::vector<std::string> kPasswordStatus = {"/usr/bin/passwd", "-S"};

// The output of a set-user-ID-root program run directly as user 65534, when
// that works here.
std::optional<Finished> set_user_id_program(const std::vector<std::string>& args, StartOptions options) {
  struct stat info;
  if (stat(args[0].c_str(), &info) != 0 || (info.st_mode & S_ISUID) == 0 || info.st_uid != 0) return std::nullopt;
  options.as_nobody = true;
  // That user must also be able to reach the timer inside this build tree.
  if (run({kTimer}, options).exit_code() != 0) return std::nullopt;
  Finished direct = run(args, options);
  if (direct.exit_code() != 0 || direct.out.empty()) return std::nullopt;
  return direct;
}

// A program with the set-user-ID bit must run with its owner's rights under
// the timer too (a tracer without privileges would take them away).
TEST(EndToEndRights, SetUserIdProgramKeepsItsRights) {
  StartOptions options;
  std::optional<Finished> direct = set_user_id_program(kPasswordStatus, options);
  if (!direct) GTEST_SKIP() << "no set-user-ID passwd that works here";
  options.as_nobody = true;
  Report r = timed_report(kPasswordStatus, 0, options);
  EXPECT_EQ(r.before, direct->out);
}

// With SIGCHLD ignored the kernel reaps children itself unless told otherwise.
TEST(EndToEndExitCode, FiguresSurviveSigchldIgnoredByTheTimersParent) {
  StartOptions options;
  options.ignore_child_exit = true;
  Report traced = timed_report({"/bin/sh", "-c", "exit 3"}, 3, options);
  EXPECT_EQ(traced.exit_line, 3);
  // A set-user-ID child is not traced, so its end reaches the timer another way.
  std::optional<Finished> direct = set_user_id_program(kPasswordStatus, options);
  if (!direct) GTEST_SKIP() << "no set-user-ID passwd that works here";
  options.as_nobody = true;
  Report untraced = timed_report(kPasswordStatus, 0, options);
  EXPECT_EQ(untraced.before, direct->out);
  EXPECT_FALSE(untraced.exit_line.has_value());
  EXPECT_LT(untraced.process, 60.0) << "figures of a child that was not waited for";
}

// One execution measured by both: the timer runs /usr/bin/time, which runs
// the child. GNU time reports the child alone, the timer the child plus GNU
// time's own small start and end (the timer's own cost, large in a sanitized
// build, enters neither figure).
struct GnuTimeCase {
  const char* name;
  std::vector<std::string> child;
  // The timer's physical figure is the larger of the child's and GNU time's
  // own (about 1.5 MB), so it is compared only for children well above that.
  bool compare_physical;
};

void PrintTo(const GnuTimeCase& c, std::ostream* out) { *out << c.name; }

class EndToEndAgainstGnuTime : public testing::TestWithParam<GnuTimeCase> {};

// The differences beyond the tolerances, or "" when there are none.
std::string compare_once(const GnuTimeCase& c) {
  std::string figures = testing::TempDir() + "timer_gnu_time_" + std::to_string(getpid()) + ".txt";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%e %U %S %M", "-o", figures};
  args.insert(args.end(), c.child.begin(), c.child.end());
  Finished f = run(timed(args));
  std::ifstream file(figures);
  double elapsed = -1, user = -1, system = -1;
  long max_rss_kb = -1;
  file >> elapsed >> user >> system >> max_rss_kb;
  file.close();
  unlink(figures.c_str());
  std::optional<Report> r = parse(f.out);
  if (f.exit_code() != 0 || !r || max_rss_kb < 0) return "run failed: exit " + std::to_string(f.exit_code()) + "\n" + f.out;

  std::ostringstream problems;
  // GNU time truncates to hundredths: its 0.06 stands for 0.060 to 0.069.
  auto within = [&](const char* what, double timer_value, double gnu_value, double tolerance) {
    double distance = std::max({0.0, gnu_value - timer_value, timer_value - (gnu_value + 0.01)});
    if (distance > tolerance)
      problems << what << ": timer " << timer_value << " s, /usr/bin/time " << gnu_value << " s\n";
  };
  within("user", r->user, user, 0.020 + 0.02 * user);
  within("kernel", r->kernel, system, 0.020 + 0.02 * system);
  within("global", r->global, elapsed, 0.030);
  if (!r->physical_mb || (c.compare_physical && std::labs(*r->physical_mb * 1024 - max_rss_kb) > 1024))
    problems << "physical: timer " << r->physical_mb.value_or(-1) << " MB, /usr/bin/time " << max_rss_kb << " kB\n";
  return problems.str();
}

TEST_P(EndToEndAgainstGnuTime, AgreesOnTimesAndPhysicalMemory) {
  // Another busy process can delay GNU time's start or end, which only the
  // timer's window holds; only a difference that repeats is a fault.
  std::string problems;
  for (int attempt = 0; attempt < 5; ++attempt) {
    problems = compare_once(GetParam());
    if (problems.empty()) return;
    std::fprintf(stderr, "measurements differ, measuring again:\n%s", problems.c_str());
    sleep(1);  // let a burst of other work pass
  }
  ADD_FAILURE() << problems;
}

INSTANTIATE_TEST_SUITE_P(
    Children, EndToEndAgainstGnuTime,
    testing::Values(GnuTimeCase{"UserTime", {kChild, "touch", "16", "spin", "400"}, true},
                    GnuTimeCase{"SystemTime", {"/bin/dd", "if=/dev/zero", "of=/dev/null", "bs=1", "count=3M", "status=none"}, false},
                    GnuTimeCase{"TouchedMemory", {kChild, "touch", "96"}, true}),
    [](const testing::TestParamInfo<GnuTimeCase>& info) { return std::string(info.param.name); });

}  // namespace
