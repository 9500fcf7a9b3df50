// The liblzma oracles themselves: what later coders are checked against.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/lzma_oracle.h"

namespace {

using fixtures::bytes;

TEST(LzmaOracle, Lzma2RoundTripAndLimits) {
  const bytes input = fixtures::sample_prefix("alice29.txt", 70000);
  const bytes stream = lzma_oracle::encode_lzma2(input, 6, 1 << 16);
  // Fatal on purpose: the last check takes stream.end() - 1, which is undefined for an empty
  // vector.
  ASSERT_FALSE(stream.empty());
  bytes out;
  EXPECT_TRUE(lzma_oracle::decode_lzma2(stream, 1 << 16, input.size(), out));
  EXPECT_TRUE(out == input);
  // A limit of 69999 for a stream that holds 70000 bytes must fail, not return a shortened output.
  EXPECT_FALSE(lzma_oracle::decode_lzma2(stream, 1 << 16, input.size() - 1, out));
  // An LZMA2 stream closes with a zero control byte, so this cut loses the end mark but no data.
  EXPECT_FALSE(lzma_oracle::decode_lzma2(bytes(stream.begin(), stream.end() - 1), 1 << 16, input.size(), out));
}

// The strict LZMA1 decoder rejects an end marker, a wrong size and a
// trailing byte.
TEST(LzmaOracle, StrictLzma1Decode) {
  const bytes input = fixtures::text(5000);
  lzma_oracle::lzma1_options o;
  o.preset = 1;
  const lzma_oracle::properties p = lzma_oracle::resolve(o);
  const bytes plain = lzma_oracle::encode_lzma1(input, o);
  // Set only after p and plain are made, so the two streams differ in this option alone.
  o.end_marker = true;
  const bytes marked = lzma_oracle::encode_lzma1(input, o);
  // Shows that the marker was really written; otherwise the rejection of marked below would prove
  // nothing.
  EXPECT_GT(marked.size(), plain.size());
  bytes out;
  EXPECT_TRUE(lzma_oracle::decode_lzma1(plain, p, input.size(), out));
  EXPECT_TRUE(out == input);
  EXPECT_FALSE(lzma_oracle::decode_lzma1(marked, p, input.size(), out));
  EXPECT_FALSE(lzma_oracle::decode_lzma1(plain, p, input.size() - 1, out));
  EXPECT_FALSE(lzma_oracle::decode_lzma1(plain, p, input.size() + 1, out));
  EXPECT_FALSE(lzma_oracle::decode_lzma1(fixtures::cat(plain, {0}), p, input.size(), out));
}

}  // namespace
