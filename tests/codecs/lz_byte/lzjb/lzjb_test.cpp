// LZJB: the group layout, the output-room rule (which must not wrap for small
// capacities), and the decoder's failures. The compressor's offsets can
// depend on where the input lies in memory, so tests compare decoded bytes
// except where the stream cannot depend on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzjb.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

bytes pack(const bytes& in) {
  bytes out(in.size() + in.size() / 8 + 64);
  const size_t n = lzjb_compress2010(in.data(), out.data(), in.size(), out.size());
  EXPECT_LT(n, out.size());
  out.resize(n);
  return out;
}

bytes unpack(const bytes& packed, size_t n) {
  bytes out(n);
  EXPECT_EQ(int64_t(n), lzjb_decompress2010(packed.data(), out.data(), packed.size(), n));
  return out;
}

TEST(Lzjb, ShortInputsAreLiteralGroups) {
  for (size_t n : {1, 7, 8, 9, 65}) {
    SCOPED_TRACE(n);
    const bytes in = fixtures::text(n);
    bytes expect;
    for (size_t i = 0; i < n; ++i) {
      if (i % 8 == 0) expect.push_back(0);
      expect.push_back(in[i]);
    }
    EXPECT_EQ(expect, pack(in));
    EXPECT_EQ(in, unpack(expect, n));
  }
}

// Position 0 is a literal whatever the table holds (no offset reaches before
// the input), and position 1 finds position 0 at offset 1 wherever the
// input lies: one literal, 66 bytes at offset 1, then 33 literals (fewer
// than 66 bytes remain).
TEST(Lzjb, RunOfOneHundredBytes) {
  const bytes in(100, 'a');
  bytes expect = {0x02, 'a', (66 - 3) << 2, 1, 'a', 'a', 'a', 'a', 'a', 'a'};
  for (int group = 0; group < 4; ++group) {
    expect.push_back(0);
    expect.insert(expect.end(), group < 3 ? 8 : 3, 'a');
  }
  EXPECT_EQ(expect, pack(in));
  EXPECT_EQ(in, unpack(expect, in.size()));
}

// With 17 bytes of room or less no group fits: the input length comes back
// at once and nothing is written, also for capacities below 17.
TEST(Lzjb, SmallCapacitiesReturnTheInputLength) {
  const bytes in = fixtures::text(100);
  for (size_t cap : {0, 1, 5, 16, 17}) {
    SCOPED_TRACE(cap);
    bytes out(cap + 32, 0xA5);
    EXPECT_EQ(in.size(), lzjb_compress2010(in.data(), out.data(), in.size(), cap));
    for (uint8_t b : out) ASSERT_EQ(0xA5, b);
  }
  bytes out(18 + 32, 0xA5);
  EXPECT_EQ(2u, lzjb_compress2010(in.data(), out.data(), 1, 18));
}

// Every capacity: the compressor either returns the input length or a stream
// that fits, and never writes past the capacity.
TEST(Lzjb, CompressorStaysWithinEveryCapacity) {
  for (const bytes& in : {fixtures::text(300), fixtures::random_bytes(200, 9), bytes(500, 'q')}) {
    const size_t full = pack(in).size();
    for (size_t cap = 0; cap <= full + 20; ++cap) {
      bytes out(cap + 32, 0xA5);
      const size_t n = lzjb_compress2010(in.data(), out.data(), in.size(), cap);
      for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "capacity " << cap;
      if (n == in.size()) continue;
      ASSERT_LE(n, cap);
      EXPECT_EQ(in, unpack(bytes(out.begin(), out.begin() + n), in.size()));
    }
  }
}

TEST(Lzjb, InputPlacementDoesNotChangeTheDecodedBytes) {
  const bytes text = fixtures::text(5000);
  bytes shifted(text.size() + 64);
  for (size_t shift : {0, 1, 3, 17, 33}) {
    SCOPED_TRACE(shift);
    std::copy(text.begin(), text.end(), shifted.begin() + shift);
    bytes out(text.size() + text.size() / 8 + 64);
    const size_t n = lzjb_compress2010(shifted.data() + shift, out.data(), text.size(), out.size());
    ASSERT_LT(n, text.size());
    out.resize(n);
    EXPECT_EQ(text, unpack(out, text.size()));
  }
}

TEST(Lzjb, DecoderZeroSizeReadsNothing) {
  uint8_t out[1] = {0};
  EXPECT_EQ(0, lzjb_decompress2010(nullptr, out, 0, 0));
}

// A copy that would pass the requested size is cut at the output end.
TEST(Lzjb, CopiesAreCutAtTheOutputEnd) {
  const bytes stream = {0x02, 'a', (66 - 3) << 2, 1};
  bytes out(10 + 16, 0xA5);
  EXPECT_EQ(10, lzjb_decompress2010(stream.data(), out.data(), stream.size(), 10));
  EXPECT_EQ(bytes(10, 'a'), bytes(out.begin(), out.begin() + 10));
  for (size_t i = 10; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
}

// A copy at offset 0 copies the output's bytes onto themselves.
TEST(Lzjb, OffsetZeroLeavesTheOutput) {
  const bytes stream = {0x02, 'x', 0, 0};
  bytes out(4, 0xEE);
  EXPECT_EQ(4, lzjb_decompress2010(stream.data(), out.data(), stream.size(), 4));
  EXPECT_EQ((bytes{'x', 0xEE, 0xEE, 0xEE}), out);
}

struct corruption {
  std::string name;
  bytes stream;
  size_t size;
  int64_t result;
};

TEST(Lzjb, DecoderResultsForCorruptions) {
  const bytes in = fixtures::text(400);
  const bytes good = pack(in);
  const std::vector<corruption> table = {
      {"cut_by_one_byte", bytes(good.begin(), good.end() - 1), in.size(), -1},
      {"cut_inside_copy", {0x02, 'a', 0x10}, 20, -1},
      {"cut_before_flag_byte", {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 20, -1},
      {"empty", {}, 20, -1},
      // The decoder stops when the output is full: a short output succeeds.
      {"output_one_byte_short", good, in.size() - 1, int64_t(in.size() - 1)},
      {"offset_before_start", {0x02, 'a', 0x00, 2}, 20, -1},
      {"far_offset_before_start", {0x01, 0x03, 0xFF}, 20, -1},
  };
  for (const corruption& c : table) {
    SCOPED_TRACE(c.name);
    bytes out(c.size + 16, 0xA5);
    EXPECT_EQ(c.result, lzjb_decompress2010(c.stream.data(), out.data(), c.stream.size(), c.size));
    for (size_t i = c.size; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]);
  }
}

TEST(Lzjb, ShortOffsetsRepeatTheirPattern) {
  for (size_t period : {1, 2, 3, 5, 7, 8, 13, 16, 17, 100}) {
    SCOPED_TRACE(period);
    const bytes in = fixtures::periodic(3000, period);
    EXPECT_EQ(in, unpack(pack(in), in.size()));
  }
}

}  // namespace
