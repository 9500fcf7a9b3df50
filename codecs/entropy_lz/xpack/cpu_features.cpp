// CPUID and XGETBV through the compiler's intrinsics.
#include "cpu_features.h"

#include <atomic>
#include <cpuid.h>

namespace xpack {
namespace {

// Builds one word of feature bits in a local variable and publishes it with a single relaxed
// store, so a reader sees either 0 or a complete word.
std::atomic<uint32_t> _x86_cpu_features{0};

uint64_t read_xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
}

}  // namespace

uint32_t cpu_features() { return _x86_cpu_features.load(std::memory_order_relaxed); }

void x86_setup_cpu_features() {
  uint32_t features = 0;
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  const unsigned max_leaf = a;
  if (max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    if (d & (1u << 25)) features |= kCpuSse;
    if (d & (1u << 26)) features |= kCpuSse2;
    if (c & (1u << 0)) features |= kCpuSse3;
    if (c & (1u << 9)) features |= kCpuSsse3;
    if (c & (1u << 19)) features |= kCpuSse41;
    if (c & (1u << 20)) features |= kCpuSse42;
    // AVX state must be enabled by the operating system (XMM and YMM in XCR0).
    bool os_avx = false;
    // XGETBV faults unless the system has enabled it, which bit 27 reports, so XCR0 is read behind
    // this test.
    if (c & (1u << 27)) os_avx = (read_xcr0() & 0x6) == 0x6;
    if ((c & (1u << 28)) && os_avx) features |= kCpuAvx;
    if (max_leaf > 6) {
      __cpuid_count(7, 0, a, b, c, d);
      if (b & (1u << 3)) features |= kCpuBmi1;
      if (b & (1u << 8)) features |= kCpuBmi2;
      if ((b & (1u << 5)) && os_avx) features |= kCpuAvx2;
    }
  }
  // The known bit keeps the word nonzero even when no extension was found, so a caller testing for
  // 0 does not repeat the setup.
  _x86_cpu_features.store(features | kCpuFeaturesKnown, std::memory_order_relaxed);
}

}  // namespace xpack
