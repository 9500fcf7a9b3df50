// Compression pass of varnholde: one sweep over the input that emits the
// token chosen by the match search at each position, or gathers literals into
// runs of up to 7 bytes. The last 705 input bytes are always literals, so
// every match lies inside the input and a stream ends with literal runs.
#pragma once

#include <cstdint>

#include "codecs/common/common/mem.h"
#include "lzss/search.h"

// Input bytes at the end that are always stored as literals.
inline constexpr uint64_t kLiteralTail = 705;

// Largest stream an input of `size` bytes can give: literal runs cost one
// header byte per 7 bytes, and every match token is shorter than what it
// produces, which pays for the header of the run it interrupts.
inline constexpr uint64_t CompressBound(uint64_t size) { return size + size / 7 + 64; }

// Matches of the lengths the progress line shows, and the literal runs that
// closed full because another literal followed.
struct CompressCounters {
  int32_t matches16 = 0, matches24 = 0, matches48 = 0, matches128plus = 0;
  int32_t full_literal_runs = 0;
};

// The pass itself: writes the stream of in[0, size) to out and returns its
// length. search(base, cur) gives the Match at cur; progress(x, v) is called
// whenever position x crosses a multiple of 64 KiB, with v stream bytes
// written. out must hold CompressBound(size) bytes.
template <class Search, class Progress>
uint64_t EncodeStream(uint8_t* out, const uint8_t* in, uint64_t size, Search&& search, Progress&& progress,
                      CompressCounters& counters) {
  uint64_t v = 0;        // stream bytes written
  uint64_t run_at = 0;   // header byte of the open literal run
  uint32_t run = 0;      // literals in the open run, 0 for none
  for (uint64_t i = 0; i < size;) {
    const uint8_t* base = i >= kMaxOffset ? in + (i - kMaxOffset) : in;
    Match m;
    if (i + kLiteralTail < size) m = search(base, in + i);
    if (m.length) {
      if (m.length == 16) ++counters.matches16;
      else if (m.length == 24) ++counters.matches24;
      else if (m.length == 48) ++counters.matches48;
      else if (m.length >= 128) ++counters.matches128plus;
      if (run) out[run_at] = uint8_t(16 * run + 3), run = 0;
      uint32_t bytes = m.size_code;
      if (m.size_code > 9999) {
        out[v++] = 0x93;
        bytes = m.size_code - 9999 - 1;
      } else if (m.size_code > kSizeCode03) {
        out[v++] = 0x03;
        bytes = m.size_code - kSizeCode03 - 1;
      }
      mem::store_le64(out + v, m.token);  // literals follow, so 8 bytes fit
      v += bytes;
      for (uint32_t r = 0; r < m.repeats; ++r) out[v++] = kRepeatByte;
      if ((i & 0xFFFF) + (m.length & 0xFFFF) >= 0x10000) progress(i + m.length, v);
      i += m.length;
    } else {
      if (run == 7) {
        out[run_at] = 0x73;
        ++counters.full_literal_runs;
        run = 0;
      }
      if (run == 0) run_at = v++;
      out[v++] = in[i];
      ++run;
      if ((i & 0xFFFF) == 0xFFFF) progress(i + 1, v);
      ++i;
    }
  }
  if (run) out[run_at] = uint8_t(16 * run + 3);
  return v;
}

// Compresses in[0, size) into out (CompressBound(size) bytes) with the
// B-trees built for this input, showing a progress line every 64 KiB and
// appending the ratio samples to "Varnholde.ratio-graph.csv". The shared
// positions must point at the input and time1 hold the start second.
uint64_t Compress(uint8_t* out, const uint8_t* in, uint64_t size);
