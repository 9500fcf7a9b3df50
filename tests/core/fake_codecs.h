// Fake codec rows for driving the benchmark loop in-process: rows that store,
// return exactly the input length, overrun their capacity, fail, corrupt a
// byte, claim too much output, run slowly, and rows that record what the
// core hands them. Every row shares one set of call counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/compressors.h"
#include "core/params.h"

namespace fake {

struct counters {
  int init = 0, deinit = 0, compress = 0, decompress = 0;
  std::vector<void*> deinit_args;          // what deinit received
  std::vector<uint64_t> compress_lengths;  // input length of every compress call
  std::vector<std::vector<uint8_t>> compress_inputs;  // the input of every run-length compress call
  std::vector<uint64_t> decompress_inputs; // compressed length of every decompress call
  int slow_after = 0;                      // slow_later: calls that stay fast
};
inline counters calls;

inline int workmem_token;  // what init hands out

inline void reset() { calls = counters{}; }

inline void* init(uint64_t, int64_t, int64_t) {
  ++calls.init;
  return &workmem_token;
}
inline void deinit(void* wm) {
  ++calls.deinit;
  calls.deinit_args.push_back(wm);
}

// Run-length code: (count 1..255, byte) pairs. Inputs with runs shrink.
inline int64_t rle_compress(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t, int64_t, void*) {
  ++calls.compress;
  calls.compress_lengths.push_back(n);
  calls.compress_inputs.emplace_back(in, in + n);
  uint64_t o = 0;
  for (uint64_t i = 0; i < n;) {
    uint64_t run = 1;
    while (i + run < n && run < 255 && in[i + run] == in[i]) ++run;
    if (o + 2 > cap) return 0;
    out[o++] = uint8_t(run);
    out[o++] = in[i];
    i += run;
  }
  return int64_t(o);
}
inline int64_t rle_decode(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap) {
  uint64_t o = 0;
  for (uint64_t i = 0; i + 1 < n; i += 2) {
    if (o + in[i] > cap) return -1;
    std::memset(out + o, in[i + 1], in[i]);
    o += in[i];
  }
  return int64_t(o);
}
inline int64_t rle_decompress(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t, int64_t, void*) {
  ++calls.decompress;
  calls.decompress_inputs.push_back(n);
  return rle_decode(in, n, out, cap);
}

inline int64_t store(const uint8_t*, uint64_t n, uint8_t*, uint64_t, int64_t, int64_t, void*) {
  ++calls.compress;
  calls.compress_lengths.push_back(n);
  return 0;
}
inline int64_t exact(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t, int64_t, int64_t, void*) {
  ++calls.compress;
  std::memcpy(out, in, n);
  return int64_t(n);
}
// Claims one byte more than the capacity it was given.
inline int64_t overrun(const uint8_t*, uint64_t, uint8_t*, uint64_t cap, int64_t, int64_t, void*) {
  ++calls.compress;
  return int64_t(cap + 1);
}
// Output 50 bytes longer than the input (fills a small compressed buffer).
inline int64_t expand(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t, int64_t, void*) {
  ++calls.compress;
  if (n + 50 > cap) return int64_t(n + 50);  // what a codec without bound checks would report
  std::memcpy(out, in, n);
  std::memset(out + n, 0, 50);
  return int64_t(n + 50);
}
inline int64_t fail(const uint8_t*, uint64_t, uint8_t*, uint64_t, int64_t, int64_t, void*) {
  ++calls.decompress;
  return -1;
}
// Decodes, then flips byte 5 of every chunk shorter than 64 bytes.
inline int64_t corrupt(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t l, int64_t e, void* w) {
  const int64_t r = rle_decompress(in, n, out, cap, l, e, w);
  if (r > 5 && cap < 64) out[5] ^= 0x40;
  return r;
}
// Decodes correctly but reports one byte more than the chunk's length.
inline int64_t too_long(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t l, int64_t e, void* w) {
  const int64_t r = rle_decompress(in, n, out, cap, l, e, w);
  return r > 0 ? r + 1 : r;
}
// 20 ms per call: 102,400 bytes at about 5 MB/s.
inline int64_t slow(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t l, int64_t e, void* w) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return rle_compress(in, n, out, cap, l, e, w);
}
// Fast for the first `calls.slow_after` calls, slow afterwards.
inline int64_t slow_later(const uint8_t* in, uint64_t n, uint8_t* out, uint64_t cap, int64_t l, int64_t e, void* w) {
  if (calls.compress >= calls.slow_after) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return rle_compress(in, n, out, cap, l, e, w);
}

// The reference row and one row per behaviour; aliases for list tests.
inline const compressor_desc_t rows[] = {
    {"memcpy", "", 0, 0, 0, 0, quindle_return_0, quindle_memcpy, nullptr, nullptr},
    {"rle", "1.0", 1, 3, 0, 0, rle_compress, rle_decompress, init, deinit},
    {"store", "1.0", 0, 0, 0, 0, store, rle_decompress, init, deinit},
    {"exact", "1.0", 0, 0, 0, 0, exact, rle_decompress, init, deinit},
    {"overrun", "1.0", 0, 0, 0, 0, overrun, rle_decompress, init, deinit},
    {"expand", "1.0", 0, 0, 0, 0, expand, rle_decompress, init, deinit},
    {"fail", "1.0", 0, 0, 0, 0, rle_compress, fail, init, deinit},
    {"corrupt", "1.0", 0, 0, 0, 0, rle_compress, corrupt, init, deinit},
    {"too_long", "1.0", 0, 0, 0, 0, rle_compress, too_long, init, deinit},
    {"slow", "1.0", 0, 0, 0, 0, slow, rle_decompress, init, deinit},
    {"slow_later", "1.0", 0, 0, 0, 0, slow_later, rle_decompress, init, deinit},
    {"limited", "1.0", 0, 0, 0, 64, rle_compress, rle_decompress, nullptr, nullptr},
    {"no_entry", "1.0", 0, 0, 0, 0, nullptr, nullptr, nullptr, deinit},
    {"RLE", "2.0", 7, 7, 0, 0, rle_compress, rle_decompress, init, deinit},  // hidden by "rle"
};
inline const alias_desc_t aliases[] = {
    {"fast", "rle,1"},
    {"both", "store/fast"},
    {"deep", "both/rle,2"},
};
inline const codec_catalog catalog{rows, aliases};

inline const compressor_desc_t& row(const char* name) {
  for (const compressor_desc_t& r : rows)
    if (std::strcmp(r.name, name) == 0) return r;
  std::abort();
}

// Settings for quick in-process runs: every group is one run, nothing printed.
inline quindle_params_t quick_params(uint32_t c_iters = 1, uint32_t d_iters = 1) {
  quindle_params_t p;
  p.catalog = &catalog;
  p.verbosity = 0;
  p.output_format = 0;  // rows are checked in result_rows
  p.c_iters = c_iters;
  p.d_iters = d_iters;
  p.cmintime = p.dmintime = 0;
  p.cgroup_ns = p.dgroup_ns = 0;
  return p;
}

// Bytes in runs of 10 equal bytes, which the run-length code shrinks five-fold.
inline std::vector<uint8_t> runs_of_ten(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('a' + (i / 10) % 26);
  return b;
}

}  // namespace fake
