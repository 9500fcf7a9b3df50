#include "core/bench.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "platform/clock.h"

const codec_catalog& builtin_catalog() {
  static const codec_catalog catalog{{comp_desc, comp_desc_count}, {alias_desc, alias_desc_count}};
  return catalog;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  size_t pos = text.find_first_not_of(sep);
  if (pos == std::string::npos) pos = text.size();
  for (;;) {
    const size_t next = text.find(sep, pos);
    if (next == std::string::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

int istrcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(uint8_t(*a)), cb = std::tolower(uint8_t(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

uint64_t common(const uint8_t* a, const uint8_t* b, uint64_t size) {
  constexpr uint64_t kBlock = 4096;
  uint64_t pos = 0;
  while (size - pos >= kBlock && std::memcmp(a + pos, b + pos, kBlock) == 0) pos += kBlock;
  while (pos < size && a[pos] == b[pos]) ++pos;
  return pos;
}

std::vector<uint64_t> chunk_list(std::span<const uint64_t> file_lengths, uint64_t chunk) {
  std::vector<uint64_t> chunks;
  if (chunk == 0) return chunks;  // only an empty input has no chunk size, and no chunks
  for (uint64_t len : file_lengths) {
    chunks.insert(chunks.end(), len / chunk, chunk);
    if (len % chunk) chunks.push_back(len % chunk);
  }
  return chunks;
}

namespace {

// Values printed with %d are cut to 32 bits, as the message texts expect.
int32_t i32(uint64_t v) { return int32_t(uint32_t(v)); }

uint64_t now() { return platform::counter_now(); }

// Outcome of one pass over all chunks.
struct pass_result {
  int64_t total;  // bytes produced by the pass (or the failing decompress result)
  size_t done;    // chunks handled, the failing one included
  bool ok;
};

// One compression run. A result of 0 or less, equal to the chunk length, or
// larger than the capacity the codec was given stores the chunk unchanged.
// A chunk that cannot be stored in the remaining capacity fails the run.
template <bool kTrace>
pass_result compress_pass(const compressor_desc_t& row, int64_t level, void* wm, const uint8_t* in, uint8_t* comp,
                          uint64_t capacity, const std::vector<uint64_t>& chunks, uint64_t* clens, int64_t* trace) {
  const uint8_t* src = in;
  uint8_t* dst = comp;
  uint64_t remaining = capacity, total = 0;
  const size_t n = chunks.size();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t L = chunks[i];
    const uint64_t cap = std::min(L + L / 6 + 16384, remaining);
    const int64_t r = row.compress(src, L, dst, cap, level, row.extra_param, wm);
    if constexpr (kTrace) trace[i] = r;
    uint64_t len = uint64_t(r);
    if (r <= 0 || len == L || len > cap) {
      if (L > remaining) return {0, i + 1, false};
      std::memcpy(dst, src, L);
      len = L;
    }
    clens[i] = len;
    src += L;
    dst += len;
    remaining -= len;
    total += len;
  }
  return {int64_t(total), n, true};
}

// One decompression run. A stored chunk is copied back; a result of 0 or
// less, or larger than the chunk, fails the run.
template <bool kTrace>
pass_result decompress_pass(const compressor_desc_t& row, int64_t level, void* wm, const uint8_t* comp, uint8_t* out,
                            const std::vector<uint64_t>& chunks, const uint64_t* clens, int64_t* trace) {
  const uint8_t* src = comp;
  uint8_t* dst = out;
  int64_t total = 0;
  const size_t n = chunks.size();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t L = chunks[i], C = clens[i];
    int64_t r;
    if (C == L) {
      std::memcpy(dst, src, L);
      r = int64_t(L);
    } else {
      r = row.decompress(src, C, dst, L, level, row.extra_param, wm);
    }
    if constexpr (kTrace) trace[i] = r;
    if (r <= 0) return {r, i + 1, false};
    if (uint64_t(r) > L) return {total + r, i + 1, false};
    src += C;
    dst += r;
    total += r;
  }
  return {total, n, true};
}

struct group_result {
  uint64_t runs = 0;
  uint64_t ns = 0;   // from the group start to the end of its last run
  uint64_t end = 0;  // counter at the end of the last run
};

// Room for every sample a group can add, so that no sample array grows while
// a group is being timed: a group keeps at most one sample per run above
// 9,999 ns that began before the group's length was reached, plus its mean.
void reserve_for_group(std::vector<uint64_t>& samples, uint32_t group_ns) {
  const size_t need = samples.size() + group_ns / 10000 + 2;
  if (samples.capacity() < need) samples.reserve(std::max(need, 2 * samples.capacity()));
}

// One timing group: a 1 ms pause, then runs until the group has lasted
// `group_ns` (at least one run). `run` is the timed pass and returns false on
// failure, which ends the group; `after` runs untimed after each pass.
template <class Run, class After>
group_result timed_group(uint32_t group_ns, uint64_t frequency, std::vector<uint64_t>& samples, Run&& run,
                         After&& after) {
  platform::sleep_ms(1);
  reserve_for_group(samples, group_ns);
  group_result g;
  const uint64_t group_start = now();
  bool ok;
  do {
    const uint64_t run_start = now();
    ok = run();
    g.end = now();
    const uint64_t t = platform::ticks_to_ns(run_start, g.end, frequency);
    if (t > 9999) samples.push_back(t);
    ++g.runs;
    after();
    g.ns = platform::ticks_to_ns(group_start, g.end, frequency);
  } while (ok && g.ns < group_ns);
  samples.push_back(g.ns / g.runs);
  return g;
}

class benchmark_run {
 public:
  benchmark_run(quindle_params_t& p, const bench_input& input, const compressor_desc_t& row, int32_t level_number,
                int64_t level, uint64_t chunk, void* wm)
      : p_(p), in_(input), row_(row), level_number_(level_number), level_(level), chunk_(chunk), wm_(wm),
        tracing_(p.verbosity > 8), insize_k_(float(double(input.insize) * 1000.0)) {}

  run_status measure() {
    if (p_.cspeed && too_slow_in_pretest()) return run_status::go_on;
    chunks_ = chunk_list(in_.file_lengths, chunk_);
    if (p_.verbosity > 4) std::printf("%s chunk_sizes=%d\n", row_.name, i32(chunks_.size()));
    clens_.assign(chunks_.size(), 0);
    if (tracing_) trace_.assign(chunks_.size(), 0);

    run_outcome outcome = run_outcome::measured;
    uint64_t comprsize = 0, stopped_insize = 0;
    if (!compression_phase(comprsize, outcome, stopped_insize)) return run_status::go_on;  // dropped as too slow
    if (outcome == run_outcome::measured && !p_.compress_only && decompression_phase(outcome) == run_status::abort)
      return run_status::abort;
    print_stats(p_, row_, level_number_, csamples_, dsamples_, in_.insize, comprsize, outcome, stopped_insize);
    return run_status::go_on;
  }

 private:
  // Compresses the first 102,400 bytes once; true when the codec is slower
  // than the speed filter (only calls longer than 999 us count).
  bool too_slow_in_pretest() {
    const uint64_t n = std::min<uint64_t>(chunk_, 102400);
    const uint64_t t0 = now();
    const int64_t r = row_.compress(in_.in, n, in_.comp, in_.comp_capacity, level_, row_.extra_param, wm_);
    const uint64_t ns = platform::ticks_to_ns(t0, now(), in_.frequency);
    const uint64_t us = ns / 1000;
    if (r <= 0 || us <= 999 || n / us >= p_.cspeed) return false;
    if (p_.verbosity > 6) std::printf("%s (100K) slower than %d MB/s nanosec=%d\n", row_.name, i32(n / us), i32(ns));
    return true;
  }

  float group_speed(const group_result& g) const {
    return g.ns ? float(g.runs) * insize_k_ / float(g.ns) : FLT_MAX;
  }

  // Counts a finished group into its phase. True when the phase has its
  // minimum runs and has lasted longer than its minimum time; otherwise the
  // progress line is printed and another group follows.
  bool phase_complete(const char* phase, uint64_t phase_start, uint64_t& phase_runs, const group_result& g,
                      uint32_t min_runs, uint32_t min_ms, float speed) const {
    phase_runs += g.runs;
    const uint64_t phase_ns = platform::ticks_to_ns(phase_start, g.end, in_.frequency);
    if (phase_runs >= min_runs && phase_ns > uint64_t(min_ms) * 1000000) return true;
    if (p_.verbosity > 1)
      std::printf("%s %s iter=%d time=%.2fs speed=%.2f MB/s     \r", row_.name, phase, i32(phase_runs),
                  double(phase_ns) * 1e-9, double(speed));
    return false;
  }

  // One timing group of compression or decompression runs; each run's
  // per-chunk trace (-v9) is printed after it, outside its time.
  group_result timed_passes(bool decompressing, pass_result& last) {
    return timed_group(
        decompressing ? p_.dgroup_ns : p_.cgroup_ns, in_.frequency, decompressing ? dsamples_ : csamples_,
        [&] {
          last = decompressing ? decompress_once() : compress_once();
          return last.ok;
        },
        [&] {
          if (tracing_)
            print_trace(decompressing ? "DEC part=%d dlen=%d out=%d\n" : "ENC part=%d clen=%d in=%d\n", last,
                        decompressing);
        });
  }

  pass_result compress_once() {
    return tracing_ ? compress_pass<true>(row_, level_, wm_, in_.in, in_.comp, in_.comp_capacity, chunks_,
                                          clens_.data(), trace_.data())
                    : compress_pass<false>(row_, level_, wm_, in_.in, in_.comp, in_.comp_capacity, chunks_,
                                           clens_.data(), nullptr);
  }

  pass_result decompress_once() {
    return tracing_ ? decompress_pass<true>(row_, level_, wm_, in_.comp, in_.decomp, chunks_, clens_.data(),
                                            trace_.data())
                    : decompress_pass<false>(row_, level_, wm_, in_.comp, in_.decomp, chunks_, clens_.data(), nullptr);
  }

  // Runs compression groups until the stop rule holds. Returns false when
  // the codec was dropped by the speed filter. When the output does not fit,
  // `stopped_insize` is the input the stopped pass compressed.
  bool compression_phase(uint64_t& comprsize, run_outcome& outcome, uint64_t& stopped_insize) {
    const uint64_t phase_start = now();
    uint64_t phase_runs = 0;
    for (;;) {
      pass_result last{};
      const group_result g = timed_passes(false, last);
      if (p_.verbosity > 7) std::printf("%s nanosec=%d\n", row_.name, i32(g.ns));
      const float speed = group_speed(g);
      if (speed < float(p_.cspeed)) {
        if (p_.verbosity > 6) std::printf("%s slower than %d MB/s\n", row_.name, i32(uint64_t(speed)));
        return false;
      }
      comprsize = uint64_t(last.total);
      if (!last.ok) {
        // The compressed data of the earlier chunks left no room to store a
        // chunk: the run has no compressed size and cannot be decompressed.
        // Nothing is wrong with the data, so the row says so instead of
        // reporting a failure.
        if (p_.verbosity > 1)
          std::printf("%s: %s output does not fit in the compressed buffer (%llu bytes), not decompressed\n",
                      kBufferFullCell, make_algname(row_, level_number_).c_str(),
                      (unsigned long long)in_.comp_capacity);
        outcome = run_outcome::buffer_full;
        stopped_insize = 0;
        for (size_t i = 0; i < last.done; ++i) stopped_insize += chunks_[i];
        return true;
      }
      if (phase_complete("compr", phase_start, phase_runs, g, p_.c_iters, p_.cmintime, speed)) return true;
    }
  }

  run_status decompression_phase(run_outcome& outcome) {
    const uint64_t phase_start = now();
    uint64_t phase_runs = 0;
    for (;;) {
      pass_result last{};
      const group_result g = timed_passes(true, last);
      if (p_.verbosity > 8) std::printf("%s dnanosec=%d\n", row_.name, i32(g.ns));
      bool ok = true;
      if (verify(last, ok) == run_status::abort) return run_status::abort;
      if (!ok) {
        outcome = run_outcome::failed;
        return run_status::go_on;
      }
      if (phase_complete("decompr", phase_start, phase_runs, g, p_.d_iters, p_.dmintime, group_speed(g)))
        return run_status::go_on;
    }
  }

  // Checks the last decompression run of a group against the input, then
  // clears the decompressed buffer for the next group.
  run_status verify(const pass_result& last, bool& ok) {
    const uint64_t insize = in_.insize;
    if (!last.ok || last.total != int64_t(insize)) {
      if (p_.verbosity > 4) std::printf("ERROR: inlen[%d] != outlen[%d]\n", i32(insize), i32(uint64_t(last.total)));
      ok = false;
    }
    const uint64_t same = common(in_.decomp, in_.in, insize);
    if (same != insize) {
      ok = false;
      if (p_.verbosity > 4) std::printf("ERROR in %s: common=%d/%d\n", row_.name, i32(same), i32(insize));
      if (p_.verbosity > 9) {
        dump_failed_chunk(same);
        return run_status::abort;
      }
    }
    std::memset(in_.decomp, 0, insize);
    return run_status::go_on;
  }

  // Writes the chunk-sized window of the input that holds the first
  // differing byte to "<codec>_failed".
  void dump_failed_chunk(uint64_t same) {
    std::string name = format("%s_failed", row_.name).substr(0, 255);
    const uint64_t start = same / chunk_ * chunk_;
    const uint64_t end = std::min(start + chunk_, in_.insize);
    std::printf("ERROR: fwrite %d-%d to %s\n", i32(start), i32(end), name.c_str());
    if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(in_.in + start, 1, end - start, f);
      std::fclose(f);
    }
  }

  // Per-chunk lines of the last pass: its length (compressed length when
  // decompressing), the codec's result and the offset on the uncompressed side.
  void print_trace(const char* fmt, const pass_result& last, bool decompressing) {
    uint64_t offset = 0;
    for (size_t i = 0; i < last.done; ++i) {
      const uint64_t part = decompressing ? clens_[i] : chunks_[i];
      std::printf(fmt, i32(part), i32(uint64_t(trace_[i])), i32(offset));
      offset += decompressing ? uint64_t(trace_[i]) : chunks_[i];
    }
  }

  quindle_params_t& p_;
  const bench_input& in_;
  const compressor_desc_t& row_;
  const int32_t level_number_;
  const int64_t level_;
  const uint64_t chunk_;
  void* const wm_;
  const bool tracing_;
  const float insize_k_;  // insize x 1000, the numerator of every group speed
  std::vector<uint64_t> chunks_, clens_, csamples_, dsamples_;
  std::vector<int64_t> trace_;
};

const compressor_desc_t* find_row(const codec_catalog& catalog, const std::string& name) {
  for (size_t i = 1; i < catalog.rows.size(); ++i)
    if (istrcmp(catalog.rows[i].name, name.c_str()) == 0) return &catalog.rows[i];
  return nullptr;
}

const alias_desc_t* find_alias(const codec_catalog& catalog, const std::string& name) {
  for (const alias_desc_t& a : catalog.aliases)
    if (istrcmp(a.alias, name.c_str()) == 0) return &a;
  return nullptr;
}

// A level text read like the C decimal conversion: leading digits after an
// optional sign, 0 without digits.
int32_t level_from_text(const std::string& text) { return int32_t(std::strtoll(text.c_str(), nullptr, 10)); }

}  // namespace

run_status quindle_test(quindle_params_t& p, const bench_input& input, const compressor_desc_t& row,
                        int32_t level_number, int64_t level) {
  const uint64_t unlimited = std::min<uint64_t>(p.chunk_size, input.insize);
  uint64_t chunk = unlimited;
  if (row.block_limit > 0 && chunk > uint64_t(row.block_limit)) chunk = uint64_t(row.block_limit);
  if (p.verbosity > 4)
    std::printf("*** trying %s insize=%d comprsize=%d chunk_size=%d\n", row.name, i32(input.insize),
                i32(input.comp_capacity), i32(unlimited));
  if (!row.compress || !row.decompress) {
    if (row.deinit) row.deinit(nullptr);
    return run_status::go_on;
  }
  void* wm = row.init ? row.init(chunk, level, row.extra_param) : nullptr;
  const run_status status = benchmark_run(p, input, row, level_number, level, chunk, wm).measure();
  if (row.deinit) row.deinit(wm);
  return status;
}

namespace {

run_status resolve_list(quindle_params_t& p, const bench_input& input, const std::string& list) {
  const codec_catalog& catalog = *p.catalog;
  const std::vector<std::string> entries = split(list, '/');
  if (p.verbosity > 4)
    for (size_t i = 0; i < entries.size(); ++i) std::printf("cnames[%d] = %s\n", i32(i), entries[i].c_str());
  for (const std::string& entry : entries) {
    if (const alias_desc_t* alias = find_alias(catalog, entry)) {
      if (resolve_list(p, input, alias->list) == run_status::abort) return run_status::abort;
      continue;
    }
    if (p.verbosity > 4) std::printf("params = %s\n", entry.c_str());
    const std::vector<std::string> parts = split(entry, ',');
    const std::string& name = parts[0];
    if (parts.size() > 1) {
      for (size_t k = 1; k < parts.size(); ++k) {
        const compressor_desc_t* row = find_row(catalog, name);
        if (!row) {
          std::printf("NOT FOUND: %s %s\n", name.c_str(), parts[k].c_str());
          continue;
        }
        const int32_t level = level_from_text(parts[k]);
        if (quindle_test(p, input, *row, level, level) == run_status::abort) return run_status::abort;
      }
    } else if (const compressor_desc_t* row = find_row(catalog, name)) {
      for (int64_t level = row->level_min; level <= row->level_max; ++level)
        if (quindle_test(p, input, *row, int32_t(level), level) == run_status::abort) return run_status::abort;
    } else {
      std::printf("NOT FOUND: %s %s\n", name.c_str(), "(null)");
    }
  }
  return run_status::go_on;
}

}  // namespace

run_status quindle_test_with_params(quindle_params_t& p, const bench_input& input, const char* list) {
  if (!list) return run_status::go_on;
  return resolve_list(p, input, list);
}
