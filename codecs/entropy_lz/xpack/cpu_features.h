// The processor feature word of xpack: which instruction-set extensions the
// processor and operating system offer, read once through CPUID and XGETBV.
#pragma once

#include <cstdint>
#include <cstddef>

#include "xpack.h"

namespace xpack {

enum : uint32_t {
  kCpuSse = 1u << 0,
  kCpuSse2 = 1u << 1,
  kCpuSse3 = 1u << 2,
  kCpuSsse3 = 1u << 3,
  kCpuSse41 = 1u << 4,
  kCpuSse42 = 1u << 5,
  kCpuAvx = 1u << 6,
  kCpuBmi1 = 1u << 7,
  kCpuAvx2 = 1u << 8,
  kCpuBmi2 = 1u << 9,
  kCpuFeaturesKnown = 1u << 31,
};

// 0 until x86_setup_cpu_features has filled it.
uint32_t cpu_features();
void x86_setup_cpu_features();

// The two decoder builds, for tests that compare them; and whether
// xpack_decompress has bound itself to the BMI2 build.
xpack_result decompress_with(bool bmi2, xpack_decompressor* d, const void* in, size_t in_nbytes, void* out,
                             size_t out_avail, size_t* actual_out);
bool decompress_uses_bmi2();

}  // namespace xpack
