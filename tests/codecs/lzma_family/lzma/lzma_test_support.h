// Helpers of the lzma codec tests: an allocator record that counts and can
// fail, and the decoders driven in every way the interface allows.
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "lzma_codec.h"

namespace lzma_test {

using bytes = std::vector<uint8_t>;

// Counts calls, fills fresh blocks with 0xCD (the codec must not rely on
// their contents) and fails the fail_at-th Alloc (1-based; 0 = never) and
// every request above 256 MiB.
struct counting_alloc {
  ISzAlloc record{alloc, release};  // first member: the codec sees this address
  unsigned allocs = 0;
  unsigned frees = 0;
  unsigned null_frees = 0;
  unsigned fail_at = 0;
  std::vector<uint64_t> sizes;
  std::set<void*> live;

  const ISzAlloc* get() const { return &record; }

  static void* alloc(const ISzAlloc* r, uint64_t size) {
    auto* self = reinterpret_cast<counting_alloc*>(const_cast<ISzAlloc*>(r));
    ++self->allocs;
    self->sizes.push_back(size);
    if (self->allocs == self->fail_at || size > (uint64_t(1) << 28)) return nullptr;
    void* b = std::malloc(size_t(size));
    if (b) {
      std::memset(b, 0xCD, size_t(size));
      self->live.insert(b);
    }
    return b;
  }
  static void release(const ISzAlloc* r, void* b) {
    auto* self = reinterpret_cast<counting_alloc*>(const_cast<ISzAlloc*>(r));
    ++self->frees;
    if (!b) {
      ++self->null_frees;
      return;
    }
    self->live.erase(b);
    std::free(b);
  }
};

struct decoded {
  SzResult res;
  LzmaStatus status;
  size_t in_used;
  bytes out;  // the whole output buffer, pre-filled with 0xFF
  size_t out_count;
};

inline decoded decode_one_call(const bytes& props, const bytes& stream, size_t out_size,
                               LzmaFinishMode mode = LZF_MUST_END, const ISzAlloc* alloc = nullptr) {
  static counting_alloc plain;
  decoded d{};
  d.out.assign(out_size, 0xFF);
  size_t out_len = out_size, in_len = stream.size();
  d.res = LzmaDecode(d.out.data(), &out_len, stream.data(), &in_len, props.data(), uint32_t(props.size()), mode,
                     &d.status, alloc ? alloc : plain.get());
  d.in_used = in_len;
  d.out_count = out_len;
  return d;
}

// LzmaDec_DecodeToDic over a flat window of out_size bytes, fed in pieces:
// input steps drawn from [min_in, max_in], output limits advanced by steps
// from [0, max_out] (the last limit is out_size, under `mode`).
inline decoded decode_pieces(const bytes& props, const bytes& stream, size_t out_size, LzmaFinishMode mode,
                             uint32_t seed, size_t min_in, size_t max_in, size_t max_out) {
  static counting_alloc plain;
  std::mt19937 rng(seed);
  decoded d{};
  d.out.assign(out_size, 0xFF);
  LzmaDec dec{};
  d.res = LzmaDec_AllocateProbs(&dec, props.data(), uint32_t(props.size()), plain.get());
  if (d.res != SZR_OK) return d;
  dec.window = d.out.data();
  dec.windowSize = out_size;
  LzmaDec_Init(&dec);
  size_t at = 0;
  for (int guard = 0; guard < 10000000; ++guard) {
    const size_t in_step = std::min(stream.size() - at, size_t(min_in + rng() % (max_in - min_in + 1)));
    uint64_t limit = std::min<uint64_t>(out_size, dec.windowPos + rng() % (max_out + 1));
    const LzmaFinishMode m = limit == out_size ? mode : LZF_PARTIAL_OK;
    size_t used = in_step;
    d.res = LzmaDec_DecodeToDic(&dec, limit, stream.data() + at, &used, m, &d.status);
    if (used > in_step) ADD_FAILURE() << "used more input than given";
    at += used;
    if (d.res != SZR_OK) break;
    if (d.status == LZS_END_MARKER) break;
    if (limit == out_size && (d.status == LZS_END_NO_MARKER || d.status == LZS_UNFINISHED)) break;
    if (d.status == LZS_NEED_INPUT && at == stream.size()) break;
  }
  d.in_used = at;
  d.out_count = size_t(dec.windowPos);
  LzmaDec_FreeProbs(&dec, plain.get());
  return d;
}

// The status LzmaDecode reports for the same run (it turns a lack of input
// into SZR_INPUT_END).
inline void as_one_call(decoded& d) {
  if (d.res == SZR_OK && d.status == LZS_NEED_INPUT) d.res = SZR_INPUT_END;
}

}  // namespace lzma_test
