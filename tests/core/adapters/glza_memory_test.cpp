// The glza row's memory in a real run: grammar construction reserves a work
// block of 250 bytes per input byte plus 60 MB and a 72 MiB count array on
// every call, but only what the passes reach may become resident.
#include <gtest/gtest.h>

#include <string>

#include "support/child_peak.h"
#include "support/sanitizer.h"

namespace {

TEST(EndToEndMemory, GlzaByteDataPeakResidentSize) {
  if (fixtures::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  const fixtures::child_peak p = fixtures::peak_resident(
      {QUINDLE_BIN, "-t0,0", "-x", "-eglza", std::string(QUINDLE_SAMPLES_DIR) + "/geo.protodata"});
  EXPECT_EQ(0, p.exit_code) << p.report;
  if (!p.measured) GTEST_SKIP() << "timer cannot read its child's memory here:\n" << p.report;
  EXPECT_LT(p.mib, 64u) << "peak resident MiB\n" << p.report;
}

}  // namespace
