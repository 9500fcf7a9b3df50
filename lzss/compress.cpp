// The compression pass with its progress line and ratio samples.
#include "lzss/compress.h"

#include <cstdio>
#include <ctime>

#include "lzss/numtext.h"

namespace {

constexpr const char* kSpinner[4] = {"|", "/", "-", "\\"};
// Holds the speed to seven digits, because the progress line prints its text only from the 18th
// character on.
constexpr uint64_t kSpeedCap = 9999999;

void PrintProgress(int spinner, uint64_t x, uint64_t v, uint64_t n, const CompressCounters& c, bool last) {
  char speed_text[kNumTextSize], b16[kNumTextSize], b24[kNumTextSize], b48[kNumTextSize], b128[kNumTextSize];
  // The added second keeps the divisor at 1 or more while the clock still shows the starting
  // second.
  const double seconds = double(std::time(nullptr) - time1 + 1);
  uint64_t speed = uint64_t(double(x) / seconds);
  if (speed > kSpeedCap) speed = kSpeedCap;
  // Adding 1 to both sides avoids dividing by zero for an empty input; with n = 131071 and x =
  // 65536 this gives 6553700 / 131072 = 50.
  const int done = last ? 100 : int((x + 1) * 100 / (n + 1));
  const double eta = last ? 0.0 : double(n + 1 - x) / double(speed + 1) / 3600;
  std::printf("%s; Each rotation means 64KB are encoded; Speed: %s B/s; Done %d%%; Compression Ratio: %.2f:1; "
              "Matches(16/24/48): %s/%s/%s; 128[+] long matches: %s; ETA: %.2f hours  %s",
              kSpinner[spinner], ui64toa_zerocomma(speed, speed_text) + 17, done, double(x) / double(v),
              ui64toa_comma(uint64_t(c.matches16), b16), ui64toa_comma(uint64_t(c.matches24), b24),
              ui64toa_comma(uint64_t(c.matches48), b48), ui64toa_comma(uint64_t(c.matches128plus), b128), eta,
              last ? "\n" : "\r");
  // A line ending in a carriage return has no newline to push it out of a line-buffered stdout.
  std::fflush(stdout);
}

}  // namespace

// Each call adds one row to the ratio file: a comma-terminated sample per progress callback, then
// the final ratio and a newline.
uint64_t Compress(uint8_t* out, const uint8_t* in, uint64_t size) {
  FILE* ratio = OpenRatioFile();
  bool ratio_ok = true;
  CompressCounters counters;
  int spinner = 0;
  auto progress = [&](uint64_t x, uint64_t v) {
    PrintProgress(spinner, x, v, size, counters, false);
    // The write stands left of the && so that it still runs after an earlier failure, while
    // ratio_ok stays false once cleared.
    ratio_ok = std::fprintf(ratio, "%.2f,", double(x) / double(v)) >= 0 && ratio_ok;
    spinner = (spinner + 1) & 3;
  };
  const uint64_t v = EncodeStream(out, in, size, SearchIntoSlidingWindow, progress, counters);
  PrintProgress(spinner, size, v, size, counters, true);
  ratio_ok = std::fprintf(ratio, "%.2f\n", double(size) / double(v)) >= 0 && ratio_ok;
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n", counters.full_literal_runs);
  // Closing flushes buffered samples, so a write error may surface only here; ratio_ok is
  // therefore tested afterwards.
  ratio_ok = std::fclose(ratio) == 0 && ratio_ok;
  if (!ratio_ok) Fail(kExitFiles, "Varnholde: Can't write '%s' file.\n", kRatioFileName);
  return v;
}
