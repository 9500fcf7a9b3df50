// xpack decompressor: table construction, the two builds of the block decoder
// and the one-time choice between them.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "cpu_features.h"
#include "xpack_internal.h"

namespace xpack {

bool build_decode_table(decode_entry* table, uint16_t* counts, unsigned num_syms, unsigned order) {
  const uint32_t size = uint32_t(1) << order;
  uint32_t sum = 0;
  for (unsigned s = 0; s < num_syms; ++s) sum += counts[s];
  if (sum != size) return false;

  // Spread the symbols over the states; entries are then filled in state
  // order, each symbol's counter running from its count up.
  uint8_t spread[1024];
  spread_symbols(counts, num_syms, order, spread);
  for (uint32_t i = 0; i < size; ++i) {
    const unsigned s = spread[i];
    const uint32_t x = counts[s]++;
    const unsigned nbits = order - mem::bsr32(x);
    table[i] = {uint8_t(s), uint8_t(nbits), uint16_t((x << nbits) - size)};
  }
  return true;
}

}  // namespace xpack

namespace {

#define FUNCNAME xpack_decompress_default
#define ATTRIBUTES
#include "decompress_impl.h"
#undef FUNCNAME
#undef ATTRIBUTES

#define FUNCNAME xpack_decompress_bmi2
#define ATTRIBUTES __attribute__((target("bmi2")))
#include "decompress_impl.h"
#undef FUNCNAME
#undef ATTRIBUTES

using decompress_fn = xpack_result (*)(xpack_decompressor*, const uint8_t*, size_t, uint8_t*, size_t, size_t*);

xpack_result dispatch(xpack_decompressor*, const uint8_t*, size_t, uint8_t*, size_t, size_t*);

// Points at `dispatch` until the first call has asked the processor, then at
// the chosen build for the rest of the process. Two first calls that race
// store the same value.
std::atomic<decompress_fn> decompress_impl{dispatch};

xpack_result dispatch(xpack_decompressor* d, const uint8_t* in, size_t in_nbytes, uint8_t* out, size_t out_avail,
                      size_t* actual_out) {
  if (xpack::cpu_features() == 0) xpack::x86_setup_cpu_features();
  const decompress_fn f =
      (xpack::cpu_features() & xpack::kCpuBmi2) ? xpack_decompress_bmi2 : xpack_decompress_default;
  decompress_impl.store(f, std::memory_order_relaxed);
  return f(d, in, in_nbytes, out, out_avail, actual_out);
}

}  // namespace

namespace xpack {

xpack_result decompress_with(bool bmi2, xpack_decompressor* d, const void* in, size_t in_nbytes, void* out,
                             size_t out_avail, size_t* actual_out) {
  const decompress_fn f = bmi2 ? xpack_decompress_bmi2 : xpack_decompress_default;
  return f(d, static_cast<const uint8_t*>(in), in_nbytes, static_cast<uint8_t*>(out), out_avail, actual_out);
}

bool decompress_uses_bmi2() { return decompress_impl.load(std::memory_order_relaxed) == xpack_decompress_bmi2; }

}  // namespace xpack

extern "C" {

xpack_decompressor* xpack_alloc_decompressor(void) {
  return static_cast<xpack_decompressor*>(std::malloc(sizeof(xpack_decompressor)));
}

void xpack_free_decompressor(xpack_decompressor* d) { std::free(d); }

xpack_result xpack_decompress(xpack_decompressor* d, const void* in, size_t in_nbytes, void* out,
                              size_t out_avail, size_t* actual_out) {
  return decompress_impl.load(std::memory_order_relaxed)(d, static_cast<const uint8_t*>(in), in_nbytes,
                                                         static_cast<uint8_t*>(out), out_avail, actual_out);
}

}  // extern "C"
