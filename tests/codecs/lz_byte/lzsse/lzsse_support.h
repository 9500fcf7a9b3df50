// Shared by the LZSSE tests: the three variants' functions behind one
// template, exact-size buffers, an independent stream walker and a stream
// builder that lays out chosen steps with the codec's own writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format.h"
#include "lzsse.h"
#include "stream_writer.h"

namespace lzsse_test {

using bytes = std::vector<uint8_t>;
using lzsse::variant2;
using lzsse::variant4;
using lzsse::variant8;

template <class V>
struct api;

// The parse states live for the whole test program: making one per call
// would spend most of the time faulting in fresh pages.
#define LZSSE_TEST_API(N)                                                                         \
  template <>                                                                                     \
  struct api<variant##N> {                                                                        \
    static constexpr const char* kName = "LZSSE" #N;                                              \
    static constexpr bool kHasFast = N != 2;                                                      \
    static size_t decode(const void* in, size_t in_len, void* out, size_t out_len) {              \
      return LZSSE##N##_Decompress(in, in_len, out, out_len);                                     \
    }                                                                                             \
    static size_t reference(const void* in, size_t in_len, void* out, size_t out_len) {           \
      return LZSSE##N##_DecompressReference(in, in_len, out, out_len);                            \
    }                                                                                             \
    /* A state for inputs up to `size` bytes. */                                                  \
    static LZSSE##N##_OptimalParseState* state(size_t size) {                                     \
      static LZSSE##N##_OptimalParseState* s = nullptr;                                           \
      static size_t made_for = 0;                                                                 \
      if (!s || made_for < size) {                                                                \
        LZSSE##N##_FreeOptimalParseState(s);                                                      \
        made_for = std::max<size_t>(size, 1 << 17);                                               \
        s = LZSSE##N##_MakeOptimalParseState(made_for);                                           \
      }                                                                                           \
      return s;                                                                                   \
    }                                                                                             \
    static size_t optimal(const void* in, size_t in_len, void* out, size_t cap, unsigned level) { \
      return LZSSE##N##_CompressOptimalParse(state(in_len), in, in_len, out, cap, level);         \
    }                                                                                             \
    static size_t fast(const void* in, size_t in_len, void* out, size_t cap);                     \
  };

LZSSE_TEST_API(2)
LZSSE_TEST_API(4)
LZSSE_TEST_API(8)
#undef LZSSE_TEST_API

inline size_t api<variant2>::fast(const void*, size_t, void*, size_t) { return 0; }
inline size_t api<variant4>::fast(const void* in, size_t in_len, void* out, size_t cap) {
  static LZSSE4_FastParseState* s = LZSSE4_MakeFastParseState();
  return LZSSE4_CompressFast(s, in, in_len, out, cap);
}
inline size_t api<variant8>::fast(const void* in, size_t in_len, void* out, size_t cap) {
  static LZSSE8_FastParseState* s = LZSSE8_MakeFastParseState();
  return LZSSE8_CompressFast(s, in, in_len, out, cap);
}

using Variants = testing::Types<variant2, variant4, variant8>;
struct variant_names {
  template <class V>
  static std::string GetName(int) {
    return api<V>::kName;
  }
};

inline size_t bench_capacity(size_t n) { return n + n / 6 + 16384; }

// Level -1 selects the fast parse. Returns the stream (the stored form when
// the result equals the input length).
template <class V>
bytes compress(const bytes& in, int level) {
  bytes out(bench_capacity(in.size()));
  size_t n;
  if (level < 0) {
    n = api<V>::fast(in.data(), in.size(), out.data(), out.size());
  } else {
    n = api<V>::optimal(in.data(), in.size(), out.data(), out.size(), unsigned(level));
  }
  EXPECT_TRUE(n > 0 || in.empty());
  out.resize(n);
  return out;
}

struct decoding {
  size_t result;
  bytes out;  // the first `result` bytes, or all on success
};

// Decodes with buffers of exactly the stream's and the output's sizes, so
// that any access past either end is caught.
template <class V>
decoding decode(const bytes& stream, size_t out_len, bool vector) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size() + (stream.empty() ? 1 : 0)]);
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_len + (out_len ? 0 : 1)]);
  std::memset(out.get(), 0, out_len);
  size_t r = vector ? api<V>::decode(in.get(), stream.size(), out.get(), out_len)
                    : api<V>::reference(in.get(), stream.size(), out.get(), out_len);
  size_t kept = r <= out_len ? r : out_len;
  return {r, bytes(out.get(), out.get() + kept)};
}

// Both decoders on one stream: the same result and the same bytes written
// before it. Returns the result.
template <class V>
size_t decode_both(const bytes& stream, size_t out_len) {
  decoding a = decode<V>(stream, out_len, true);
  decoding b = decode<V>(stream, out_len, false);
  EXPECT_EQ(a.result, b.result) << api<V>::kName << " stream " << stream.size() << " output " << out_len;
  EXPECT_LE(a.result, out_len);
  EXPECT_TRUE(a.out == b.out) << api<V>::kName << " stream " << stream.size() << " output " << out_len;
  return a.result;
}

// One step of a stream as the format defines it.
struct step {
  enum kind_t { literal, match, continuation } kind;
  unsigned nibble;
  unsigned index;  // position in its control block
  size_t out;      // output position before the step
  size_t length;
  uint32_t offset;
};

// Walks the token section of a compressed stream without decoding it; stops
// when the output is complete. `complete` is set when the walk ends exactly
// on both token ends.
template <class V>
std::vector<step> walk(const bytes& s, size_t out_len, bool* complete) {
  std::vector<step> steps;
  *complete = false;
  const size_t in_end = s.size() - lzsse::kTail, out_end = out_len - lzsse::kTail;
  size_t in = V::kHead, out = V::kHead;
  uint32_t offset = V::kHead;
  bool after15 = false;
  while (out < out_end && in + 16 <= in_end) {
    const size_t control = in;
    in += 16;
    for (unsigned k = 0; k < 32 && out < out_end && in <= in_end; ++k) {
      unsigned v = (s[control + k / 2] >> (k % 2 * 4)) & 15;
      step st{step::continuation, v, k, out, v, offset};
      if (!after15 && v < V::kLiteralValues) {
        st = {step::literal, v, k, out, v + 1, offset};
        in += v + 1;
      } else if (!after15) {
        offset ^= uint32_t(s[in]) | uint32_t(s[in + 1]) << 8;
        st = {step::match, v, k, out, size_t(int(v) + V::kMatchBias), offset};
        in += 2;
      }
      after15 = v == 15;
      out += st.length;
      steps.push_back(st);
    }
  }
  *complete = in == in_end && out == out_end;
  return steps;
}

// Whole matches of a walked stream: (output position, length, offset).
struct whole_match {
  size_t out, length;
  uint32_t offset;
};
inline std::vector<whole_match> matches(const std::vector<step>& steps) {
  std::vector<whole_match> m;
  for (const step& s : steps) {
    if (s.kind == step::match) m.push_back({s.out, s.length, s.offset});
    if (s.kind == step::continuation) m.back().length += s.length;
  }
  return m;
}

// A step list for the builder: a literal run or a whole match.
struct op {
  bool is_match;
  size_t length;
  uint32_t offset;
};
inline op lit(size_t n) { return {false, n, 0}; }
inline op mat(size_t length, uint32_t offset) { return {true, length, offset}; }

// Builds the input these steps describe (random head, literal and tail
// bytes; match bytes copied from their offset) and its stream, written with
// the codec's writer.
template <class V>
std::pair<bytes, bytes> build(const std::vector<op>& ops, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  bytes in;
  for (unsigned i = 0; i < V::kHead; ++i) in.push_back(uint8_t(rng()));
  for (const op& o : ops)
    for (size_t j = 0; j < o.length; ++j) in.push_back(o.is_match ? in[in.size() - o.offset] : uint8_t(rng()));
  for (size_t i = 0; i < lzsse::kTail; ++i) in.push_back(uint8_t(rng()));
  bytes out(2 * in.size() + 64);
  lzsse::stream_writer<V> w(in.data(), out.data(), out.size());
  size_t p = V::kHead;
  for (const op& o : ops) {
    EXPECT_TRUE(o.is_match ? w.match(o.length, o.offset) : w.literals(p, o.length));
    p += o.length;
  }
  out.resize(w.finish(in.size()));
  return {in, out};
}

}  // namespace lzsse_test
