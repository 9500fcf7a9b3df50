// The lzma row's memory in a real run: Bt4 at level 9 reserves links for a
// 64 MiB dictionary (about 512 MiB) on every call, but only the part that a
// chunk reaches may become resident.
#include <gtest/gtest.h>

#include <string>

#include "support/child_peak.h"
#include "support/sanitizer.h"

namespace {

constexpr bool kAsan = fixtures::kAddressSanitizer;

TEST(EndToEndMemory, LzmaLevel9PeakResidentSize) {
  if (kAsan) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  const fixtures::child_peak p = fixtures::peak_resident(
      {QUINDLE_BIN, "-t0,0", "-i1,1", "-x", "-elzma,9", std::string(QUINDLE_SAMPLES_DIR) + "/paper-100k.pdf"});
  EXPECT_EQ(0, p.exit_code) << p.report;
  if (!p.measured) GTEST_SKIP() << "timer cannot read its child's memory here:\n" << p.report;
  EXPECT_LT(p.mib, 64u) << "peak resident MiB\n" << p.report;
}

}  // namespace
