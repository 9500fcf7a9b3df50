// Test child for the timer: does the measurable things it is given, in
// order, then exits 0.
//   spin <ms>     burns at least that much user time
//   touch <MiB>   writes to every page of that many mebibytes
//   reserve <GiB> reserves that much address space without touching it
//   print <text>  writes the text and a newline to standard output
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long user_milliseconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1000L + usage.ru_utime.tv_usec / 1000;
}

void spin(long milliseconds) {
  volatile unsigned long sink = 1;
  while (user_milliseconds() < milliseconds) {
    for (int i = 0; i < 1'000'000; ++i) sink = sink * 6364136223846793005UL + 1;
  }
}

int map(size_t bytes, int protection) {
  void* block = mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  if (protection != PROT_NONE) {
    for (size_t at = 0; at < bytes; at += 4096) static_cast<volatile char*>(block)[at] = 1;
  }
  return 0;
}

int run(const char* command, const char* argument) {
  long amount = strtol(argument, nullptr, 10);
  if (strcmp(command, "spin") == 0) {
    spin(amount);
    return 0;
  }
  if (strcmp(command, "touch") == 0) return map(static_cast<size_t>(amount) << 20, PROT_READ | PROT_WRITE);
  if (strcmp(command, "reserve") == 0) return map(static_cast<size_t>(amount) << 30, PROT_NONE);
  if (strcmp(command, "print") == 0) return puts(argument) < 0;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return 2;
  for (int i = 1; i < argc; i += 2) {
    if (int failure = run(argv[i], argv[i + 1])) return failure;
  }
  return 0;
}
