#include "lizard_huf.h"

#include <cstring>

namespace lizard::huf {
namespace {

// zstd's flag for its BMI2 decoding and encoding loops.
constexpr int kFlagBmi2 = 1;
// Error code returned for requests the wrapper refuses itself.
constexpr size_t kError = size_t(-1);

int cpu_flags() {
  static const int flags = __builtin_cpu_supports("bmi2") ? kFlagBmi2 : 0;
  return flags;
}

}  // namespace

size_t compress(void* dst, size_t cap, const void* src, size_t n) {
  uint64_t wksp[1088];
  return HUF_compress4X_repeat(dst, cap, src, n, 255, 11, wksp, sizeof(wksp), nullptr, nullptr, cpu_flags());
}

size_t decompress(void* dst, size_t r, const void* src, size_t c) {
  if (r == 0 || c > r) return kError;
  if (c == r) {
    std::memcpy(dst, src, r);
    return r;
  }
  if (c == 1) {
    std::memset(dst, *static_cast<const uint8_t*>(src), r);
    return r;
  }
  // Table log up to 12, set afresh for every payload.
  HUF_DTable dt[1 + 4096];
  dt[0] = 12 * 0x01000001u;
  uint32_t wksp[640];
  return HUF_decompress4X_hufOnly_wksp(dt, dst, r, src, c, wksp, sizeof(wksp), cpu_flags());
}

}  // namespace lizard::huf
