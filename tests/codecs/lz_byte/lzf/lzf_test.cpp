// LZF: worked streams of both compressor builds, the output-capacity rules of
// the compressor (including the run flush at 32 for the last literals), and
// the decoder's failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lzf.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using compress_fn = unsigned (*)(const void*, unsigned, void*, unsigned);

struct build {
  const char* name;
  compress_fn fn;
};
const build kBuilds[] = {{"fast", lzf_compress}, {"very", lzf_compress_very}};

bytes distinct(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

using fixtures::cat;

// Compresses with generous room; fails the test on a 0 result.
bytes pack(compress_fn fn, const bytes& in) {
  bytes out(in.size() + in.size() / 16 + 64);
  unsigned n = fn(in.data(), unsigned(in.size()), out.data(), unsigned(out.size()));
  EXPECT_NE(0u, n);
  out.resize(n);
  return out;
}

bytes unpack(const bytes& packed, size_t n) {
  bytes out(n);
  unsigned got = lzf_decompress(packed.data(), unsigned(packed.size()), out.data(), unsigned(n));
  EXPECT_EQ(n, got);
  return out;
}

struct worked {
  std::string name;
  bytes input;
  bytes stream;
};

std::vector<worked> worked_streams() {
  const bytes d33 = distinct(33), d32 = distinct(32);
  return {
      {"one_byte", {'q'}, {0, 'q'}},
      {"two_bytes", {'q', 'r'}, {1, 'q', 'r'}},
      // Position 0 is never a source: two literals, then 264 and 32 bytes
      // at distance 1 (length fields 7 + 255 and 7 + 23), then two literals.
      {"run_of_300", bytes(300, 'a'), {1, 'a', 'a', 0xE0, 0xFF, 0x00, 0xE0, 0x17, 0x00, 1, 'a', 'a'}},
      // The last two literals complete a run of 32 and start another.
      {"distinct_33", d33, cat(cat(bytes{31}, bytes(d33.begin(), d33.begin() + 32)), bytes{0, d33[32]})},
      // A run filled exactly by the last literal leaves no empty header.
      {"distinct_32", d32, cat(bytes{31}, d32)},
      // A reference may reach the very end when only its three bytes remain.
      {"reference_to_the_end", {'x', 'a', 'b', 'c', 'a', 'b', 'c'}, {3, 'x', 'a', 'b', 'c', 0x20, 0x02}},
  };
}

TEST(Lzf, WorkedStreamsOfBothBuilds) {
  for (const worked& w : worked_streams())
    for (const build& b : kBuilds) {
      SCOPED_TRACE(w.name + " " + b.name);
      EXPECT_EQ(w.stream, pack(b.fn, w.input));
      EXPECT_EQ(w.input, unpack(w.stream, w.input.size()));
    }
}

// Every output capacity from 0 up: the result is either 0 or the full stream,
// and nothing is written past the capacity.
TEST(Lzf, CompressorStaysWithinEveryCapacity) {
  std::vector<bytes> inputs = {bytes(300, 'a'), distinct(33), distinct(31), distinct(64), fixtures::text(700),
                               fixtures::random_bytes(100, 3)};
  for (const worked& w : worked_streams()) inputs.push_back(w.input);
  for (const bytes& in : inputs)
    for (const build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + " size " + std::to_string(in.size()));
      const bytes full = pack(b.fn, in);
      size_t smallest = 0;
      for (size_t cap = 0; cap <= full.size() + 5; ++cap) {
        bytes out(cap + 16, 0xA5);
        unsigned n = b.fn(in.data(), unsigned(in.size()), out.data(), unsigned(cap));
        for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "wrote past capacity " << cap;
        if (n == 0) continue;
        if (!smallest) smallest = cap;
        ASSERT_EQ(full, bytes(out.begin(), out.begin() + n)) << "capacity " << cap;
      }
      // The room checks keep at most four bytes in hand (a reference wants
      // one to spare, the last literals three).
      EXPECT_GE(smallest, full.size());
      EXPECT_LE(smallest, full.size() + 4);
    }
}

TEST(Lzf, EmptyInputOrCapacityGivesZero) {
  uint8_t in[4] = {1, 2, 3, 4}, out[16];
  EXPECT_EQ(0u, lzf_compress(in, 0, out, sizeof out));
  EXPECT_EQ(0u, lzf_compress_very(in, 4, out, 0));
}

TEST(Lzf, BuildsDifferButBothDecode) {
  const bytes text = fixtures::text(20000);
  const bytes fast = pack(lzf_compress, text), very = pack(lzf_compress_very, text);
  EXPECT_NE(fast, very);
  EXPECT_EQ(text, unpack(fast, text.size()));
  EXPECT_EQ(text, unpack(very, text.size()));
}

struct corruption {
  std::string name;
  bytes stream;
  size_t out_len;
  int error;
};

TEST(Lzf, DecoderFailures) {
  const bytes run = {1, 'a', 'a', 0xE0, 0xFF, 0x00, 0xE0, 0x17, 0x00, 1, 'a', 'a'};  // 300 x 'a'
  const std::vector<corruption> table = {
      {"output_one_byte_short", run, 299, E2BIG},
      {"literal_run_beyond_output", {3, 'a', 'b', 'c', 'd'}, 3, E2BIG},
      {"cut_by_one_byte", bytes(run.begin(), run.end() - 1), 300, EINVAL},
      {"cut_before_length_byte", {1, 'a', 'a', 0xE0}, 300, EINVAL},
      {"cut_before_distance_byte", {1, 'a', 'a', 0x20}, 300, EINVAL},
      {"distance_before_start", {1, 'a', 'a', 0x20, 0x02}, 300, EINVAL},
      {"distance_before_start_far", {0, 'a', 0x3F, 0xFF}, 300, EINVAL},
  };
  for (const corruption& c : table) {
    SCOPED_TRACE(c.name);
    bytes out(c.out_len + 16, 0xA5);
    errno = 0;
    EXPECT_EQ(0u, lzf_decompress(c.stream.data(), unsigned(c.stream.size()), out.data(), unsigned(c.out_len)));
    EXPECT_EQ(c.error, errno);
    for (size_t i = c.out_len; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  }
}

TEST(Lzf, OverlappingReferencesRepeatTheirPattern) {
  // "ab" then 10 bytes from distance 2, then 5 bytes from distance 3.
  const bytes stream = {1, 'a', 'b', 0xE0, 1, 0x01, 0x60, 0x02};
  bytes expect = {'a', 'b'};
  for (int i = 0; i < 10; ++i) expect.push_back(expect[expect.size() - 2]);
  for (int i = 0; i < 5; ++i) expect.push_back(expect[expect.size() - 3]);
  EXPECT_EQ(expect, unpack(stream, expect.size()));
}

}  // namespace
