// gipfeli compression: both drivers agree, both decoders agree, blocks and
// matches across block boundaries, the literal coder's choices.
#include <gtest/gtest.h>

#include <cstring>

#include "common/mem.h"
#include "gipfeli_support.h"

namespace gipfeli_test {
namespace {

using fixtures::cat;

std::vector<fixtures::fixture> sample_inputs() {
  std::vector<fixtures::fixture> t;
  for (const char* name : {"alice29.txt", "html", "geo.protodata", "kppkn.gtb", "fireworks.jpeg", "urls.10K",
                           "paper-100k.pdf"})
    t.push_back({name, fixtures::sample(name)});
  t.push_back({"zeros", bytes(150000, 0)});
  t.push_back({"random", fixtures::random_bytes(140000, 3)});
  return t;
}

// Compress and CompressStream write the same bytes; the memory decoder and
// the stream decoder (whole or in fragments of 1 to 7 bytes) give back the
// input.
TEST(GipfeliCompress, DriversAndDecodersAgreeOnSamples) {
  for (const fixtures::fixture& fx : sample_inputs()) {
    SCOPED_TRACE(fx.name);
    const bytes stream = compress_stream(fx.data);
    EXPECT_EQ(stream, compress_string(fx.data));
    EXPECT_LE(stream.size(), make()->MaxCompressedLength(fx.data.size()));
    const decoded m = uncompress_memory(stream);
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(m.out == fx.data);
    const decoded s = uncompress_stream(stream);
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.out == fx.data);
  }
  const bytes input = fixtures::sample_prefix("alice29.txt", 140000);
  const bytes stream = compress_stream(input);
  const decoded s = uncompress_stream(stream, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(s.out == input);
}

// A source that is not one contiguous buffer is read block by block into
// two buffers that are not adjacent; the stream still decodes.
TEST(GipfeliCompress, FragmentedSourceCompresses) {
  for (const bytes& input : {fixtures::sample_prefix("html_x_4", 200000), bytes(70000, 'k')}) {
    FragmentSource src(input, {1000, 3, 65536, 7});
    VectorSink sink;
    const size_t n = make()->CompressStream(&src, &sink);
    EXPECT_EQ(sink.out.size(), n);
    EXPECT_EQ(0u, src.Available());
    const decoded m = uncompress_memory(sink.out);
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(m.out == input);
    // Matches reach into the previous block all the same.
    EXPECT_LT(sink.out.size(), compress_stream(input).size() * 101 / 100 + 64);
  }
}

// A block repeated whole is coded as copies into the previous block, at
// distances up to 65,536, from a contiguous or a fragmented source.
TEST(GipfeliCompress, MatchesReachIntoThePreviousBlock) {
  const bytes half = fixtures::random_bytes(65536, 11);
  const bytes input = cat(half, half);
  for (std::vector<size_t> sizes : {std::vector<size_t>{input.size()}, {4096, 5}}) {
    FragmentSource src(input, sizes);
    VectorSink sink;
    make()->CompressStream(&src, &sink);
    EXPECT_LT(sink.out.size(), 65536u + 4 + 16 + 5000);
    const decoded m = uncompress_memory(sink.out), s = uncompress_stream(sink.out, {9});
    EXPECT_TRUE(m.ok && m.out == input);
    EXPECT_TRUE(s.ok && s.out == input);
  }
}

// 65,536 bytes are one block; one byte more is a second block of a single
// literal run: count 1, the run's 8-bit code, a zero mask, the byte.
TEST(GipfeliCompress, BlockBoundary) {
  const bytes one = fixtures::text(65536);
  const bytes two = cat(one, bytes{'#'});
  const bytes s1 = compress_stream(one), s2 = compress_stream(two);
  EXPECT_EQ(header(65537), bytes(s2.begin(), s2.begin() + 4));
  const bytes tail = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '#'};
  EXPECT_EQ(tail, bytes(s2.end() - long(tail.size()), s2.end()));
  EXPECT_EQ(s1.size() + tail.size(), s2.size());
  EXPECT_TRUE(std::equal(s1.begin() + 4, s1.end(), s2.begin() + 4));
}

// The table is reset per call: the same object repeats its output, also
// after a larger or smaller input in between.
TEST(GipfeliCompress, SecondCompressionRepeatsTheBytes) {
  const bytes small = fixtures::text(3000), large = fixtures::sample("html_x_4");
  auto g = make();
  const bytes a = compress_stream(*g, small);
  const bytes b = compress_stream(*g, large);
  EXPECT_EQ(a, compress_stream(*g, small));
  EXPECT_EQ(b, compress_stream(*g, large));
  std::string out;
  g->Compress(str(small), &out);
  EXPECT_EQ(a, vec(out));
  // A fresh object agrees.
  EXPECT_EQ(b, compress_stream(large));
  // Decoding on one object several times works alike.
  std::string back;
  EXPECT_TRUE(g->Uncompress(str(b), &back));
  EXPECT_TRUE(vec(back) == large);
  EXPECT_TRUE(g->Uncompress(str(a), &back));
  EXPECT_TRUE(vec(back) == small);
}

// The literal section of one block of a single literal run.
struct section {
  uint32_t mask;
  int table_values;  // values in the group maps
  int shorts;        // flags set
  size_t size;       // bytes after the command word
};
section literal_section(const bytes& literals) {
  const bytes b = block({uint32_t(literals.size())}, literals);
  section s{mem::load_be32(&b[10]), 0, 0, b.size() - 10};
  const int groups = __builtin_popcount(s.mask);
  for (int i = 0; i < groups && s.mask; ++i) s.table_values += __builtin_popcount(b[14 + size_t(i)]);
  if (s.mask)
    for (int i = 0; i < 12; ++i) s.shorts += __builtin_popcount(b[14 + size_t(groups + i)]);
  // The block decodes back through the memory decoder.
  const decoded m = uncompress_memory(cat(header(literals.size()), b));
  EXPECT_TRUE(m.ok && m.out == literals);
  return s;
}

TEST(GipfeliCompress, LiteralCoderChoices) {
  // Few distinct values: coded, still 96 table values (32 short).
  bytes few(5000);
  for (size_t i = 0; i < few.size(); ++i) few[i] = uint8_t("etaoin shrdlu"[(i * 7 + i / 13) % 13]);
  const section f = literal_section(few);
  EXPECT_NE(0u, f.mask);
  EXPECT_EQ(96, f.table_values);
  EXPECT_EQ(32, f.shorts);
  EXPECT_LT(f.size, few.size() * 7 / 8);
  // Text: coded.
  EXPECT_NE(0u, literal_section(fixtures::text(20000)).mask);
  // Random: raw.
  const bytes random = fixtures::random_bytes(20000, 4);
  const section r = literal_section(random);
  EXPECT_EQ(0u, r.mask);
  EXPECT_EQ(4 + random.size(), r.size);
  // At most 200 literals: raw, however repetitive; 201: coded.
  EXPECT_EQ(0u, literal_section(bytes(200, 'a')).mask);
  EXPECT_NE(0u, literal_section(bytes(201, 'a')).mask);
}

}  // namespace
}  // namespace gipfeli_test
