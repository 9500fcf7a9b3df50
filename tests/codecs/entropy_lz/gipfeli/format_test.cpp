// gipfeli's stream format: worked streams, the command code, and the
// decoders' checks on damaged streams (memory decoder and stream decoder).
#include <gtest/gtest.h>

#include <cstring>

#include "common/mem.h"
#include "gipfeli_support.h"

namespace gipfeli_test {
namespace {

using fixtures::cat;

// The plain source and sink: an empty source shows nothing; the unchecked
// sink copies nothing when handed its own write position, yet advances.
TEST(GipfeliInterface, ByteArraySourceAndUncheckedSink) {
  gc::ByteArraySource empty("", 0);
  size_t len = 9;
  empty.Peek(&len);
  EXPECT_EQ(0u, len);
  EXPECT_EQ(0u, empty.Available());

  char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  gc::UncheckedByteArraySink sink(buf);
  sink.Append("xy", 2);
  EXPECT_EQ(buf + 2, sink.CurrentDestination());
  char* own = sink.CurrentDestination();
  sink.Append(own, 3);
  EXPECT_EQ(buf + 5, sink.CurrentDestination());
  EXPECT_EQ(std::string("xycdefgh"), std::string(buf, 8));
  // A block handed over is appended, then freed by the sink.
  sink.AppendMemBlock(new gc::NewedMemBlock(new char[3]{'1', '2', '3'}, 2, 3));
  EXPECT_EQ(std::string("xycde12h"), std::string(buf, 8));
}

TEST(GipfeliFormat, MaxCompressedLength) {
  auto g = make();
  EXPECT_EQ(75u, g->MaxCompressedLength(0));
  EXPECT_EQ(83u, g->MaxCompressedLength(1));
  EXPECT_EQ(82053u, g->MaxCompressedLength(65536));
}

// Empty input: the header byte alone. Seventeen 'a': header 1, 17; two
// commands (a run of 1 as 8 zero bits, a copy of 16 at distance 1 as the
// 25-bit code 7/12/0) in one word; a zero mask and the one raw literal.
TEST(GipfeliFormat, WorkedStreamsFromBothDriversAndDecoders) {
  struct worked {
    const char* name;
    bytes input, stream;
  };
  const worked cases[] = {
      {"empty", {}, {0x00}},
      {"seventeen_a", bytes(17, 'a'),
       {0x01, 0x11, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61}},
      // Up to 16 bytes: one literal run (run 16 = the 8-bit code 15).
      {"sixteen_a", bytes(16, 'a'), cat({0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0}, bytes(16, 'a'))},
  };
  for (const worked& w : cases) {
    SCOPED_TRACE(w.name);
    size_t result = 0;
    EXPECT_EQ(w.stream, compress_stream(*make(), w.input, &result));
    EXPECT_EQ(w.stream.size(), result);
    EXPECT_EQ(w.stream, compress_string(w.input));
    const decoded m = uncompress_memory(w.stream), s = uncompress_stream(w.stream);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(w.input, m.out);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(w.input, s.out);
  }
}

// Bits packed from the most significant end of 64-bit little-endian words,
// the low bits of the last word zero.
bytes pack_bits(const std::vector<std::pair<uint64_t, int>>& codes) {
  bytes out;
  uint64_t word = 0;
  int used = 0;
  for (auto [value, bits] : codes)
    for (int i = bits - 1; i >= 0; --i) {
      word |= ((value >> i) & 1) << (63 - used);
      if (++used == 64) {
        for (int b = 0; b < 8; ++b) out.push_back(uint8_t(word >> (8 * b)));
        word = 0;
        used = 0;
      }
    }
  if (used)
    for (int b = 0; b < 8; ++b) out.push_back(uint8_t(word >> (8 * b)));
  return out;
}

// Command codes, with matches split as the matcher splits them. A match is
// given as (distance, length); a literal run as (0, run).
TEST(GipfeliFormat, CommandCodes) {
  using code = std::pair<uint64_t, int>;
  struct row {
    const char* name;
    uint32_t distance, length;
    std::vector<uint32_t> words;
    std::vector<code> codes;
  };
  const row rows[] = {
      {"run 1", 0, 1, {1}, {{0, 8}}},
      {"run 53", 0, 53, {53}, {{52, 8}}},
      {"run 54", 0, 54, {54}, {{53u << 6 | 53, 14}}},
      {"run 65536", 0, 65536, {65536}, {{63u << 16 | 65535, 24}}},
      {"copy 4 at 1", 1, 4, {copy(1, 4)}, {{2u << 12, 15}}},
      {"copy 7 at 1024", 1024, 7, {copy(1024, 7)}, {{2u << 12 | 3u << 10 | 1023, 15}}},
      {"copy 5 at 1025", 1025, 5, {copy(1025, 5)}, {{3u << 15 | 1u << 13 | 1024, 18}}},
      {"copy 4 at 8193", 8193, 4, {copy(8193, 4)}, {{4u << 18 | 8192, 21}}},
      {"copy 8 at 1024", 1024, 8, {copy(1024, 8)}, {{5u << 13 | 1023, 16}}},
      {"copy 9 at 1025", 1025, 9, {copy(1025, 9)}, {{6u << 19 | 1u << 16 | 1024, 22}}},
      {"copy 16 at 1", 1, 16, {copy(1, 16)}, {{7u << 22 | 12u << 16, 25}}},
      {"copy 67 at 65536", 65536, 67, {copy(65536, 67)}, {{7u << 22 | 63u << 16 | 65535, 25}}},
      {"copy 68 splits 64 + 4", 300, 68, {copy(300, 64), copy(300, 4)}, {{7u << 22 | 60u << 16 | 299, 25}, {2u << 12 | 299, 15}}},
      {"copy 131 splits 64 + 67", 2, 131, {copy(2, 64), copy(2, 67)},
       {{7u << 22 | 60u << 16 | 1, 25}, {7u << 22 | 63u << 16 | 1, 25}}},
      {"copy 132 splits 64 + 64 + 4", 2, 132, {copy(2, 64), copy(2, 64), copy(2, 4)},
       {{7u << 22 | 60u << 16 | 1, 25}, {7u << 22 | 60u << 16 | 1, 25}, {2u << 12 | 1, 15}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> words(8);
    uint32_t count = 0;
    if (r.distance)
      EXPECT_EQ(r.words.size(), gg::EmitCopyForTesting(r.distance, r.length, words.data(), &count));
    else
      words[count++] = r.length;
    words.resize(count);
    EXPECT_EQ(r.words, words);

    std::vector<char> out(64, 0x55);
    gg::Entropy e;
    e.CompressCommands(words.data(), count, out.data());
    const bytes expect = pack_bits(r.codes);
    ASSERT_EQ(expect.size() / 8, e.GetWriteBitsOutputSize());
    EXPECT_EQ(expect, bytes(out.begin(), out.begin() + long(expect.size())));

    // And back through the decoder's command reader.
    std::vector<uint32_t> back(count);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
    EXPECT_EQ(p + expect.size(), gg::DecompressCommands(p, p + expect.size(), count, back.data()));
    EXPECT_EQ(words, back);
  }
}

TEST(GipfeliFormat, CodeTablesByRowAndColumn) {
  namespace t = gg::testing;
  // Row 0 (lengths 4-7): columns 9 / 10 / 13; row 1: columns 9 / 10; row 4.
  const int index[] = {9, 10, 13, 16 + 9, 16 + 10, 64 + 15};
  const int type[] = {2, 3, 4, 5, 6, 7}, offset[] = {10, 13, 16, 10, 16, 16}, length[] = {12, 15, 18, 13, 19, 22};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(type[i], t::ExposeKBitsType(index[i]));
    EXPECT_EQ(offset[i], t::ExposeKOffsetBits(index[i]));
    EXPECT_EQ(length[i], t::ExposeKLengthBits(index[i]));
  }
  EXPECT_EQ(0, t::ExposeOrder(0));
  EXPECT_EQ(14, t::ExposeOrder(15));
  EXPECT_EQ(1, t::ExposeOrder(16));
  EXPECT_EQ(15, t::ExposeOrder(31));
}

TEST(GipfeliFormat, LengthHeader) {
  for (uint64_t n : {0ull, 1ull, 255ull, 256ull, 65536ull, 0x7FFFFFFFull}) {
    SCOPED_TRACE(n);
    // EncodeLength counts the source's Available bytes.
    struct counted : gc::Source {
      uint64_t n;
      size_t Available() const override { return n; }
      const char* Peek(size_t* len) override { *len = 0; return nullptr; }
      void Skip(size_t) override {}
    } src;
    src.n = n;
    VectorSink sink;
    const size_t size = gg::EncodeLength(&src, &sink);
    EXPECT_EQ(header(n), sink.out);
    EXPECT_EQ(sink.out.size(), size);
    size_t length = 1;
    EXPECT_TRUE(make()->GetUncompressedLength(str(sink.out), &length));
    EXPECT_EQ(n, length);
  }
}

// A stream whose coded block carries the mask at a known place: a single
// literal run of 1,000 text bytes (one command word).
struct coded_stream {
  bytes input, stream;
  size_t mask_at;
};
coded_stream one_coded_block() {
  coded_stream c;
  c.input = fixtures::text(1000);
  const bytes b = block({uint32_t(c.input.size())}, c.input);
  c.stream = cat(header(c.input.size()), b);
  c.mask_at = header(c.input.size()).size() + 2 + 8;
  return c;
}

enum class expect { fail, ok };

struct damaged {
  const char* name;
  bytes stream;
  expect result;
  bytes decoded;  // what both decoders produce (the stream decoder's deliveries)
};

std::vector<damaged> damaged_streams() {
  std::vector<damaged> d;
  const bytes abc = {'a', 'b', 'c'};
  // A valid stream of 7 bytes: "abc", then a copy of 4 at distance 3.
  const bytes good = cat(header(7), block({3, copy(3, 4)}, abc));
  d.push_back({"valid", good, expect::ok, {'a', 'b', 'c', 'a', 'b', 'c', 'a'}});
  for (uint8_t count : {5, 6, 7, 8}) {
    bytes s = cat(bytes{count}, bytes(count, 0));
    s[1] = 7;
    d.push_back({"length count above 4", cat(s, block({3, copy(3, 4)}, abc)), expect::fail, {}});
  }
  d.push_back({"length 0x80000000", cat(bytes{4, 0, 0, 0, 0x80}, block({3}, abc)), expect::fail, {}});
  d.push_back({"copy reaching the first byte", cat(header(7), block({3, copy(3, 4)}, abc)), expect::ok,
               {'a', 'b', 'c', 'a', 'b', 'c', 'a'}});
  d.push_back({"copy one byte before the output", cat(header(7), block({3, copy(4, 4)}, abc)), expect::fail, {}});
  d.push_back({"copy at distance 0", cat(header(7), block({3, copy(0, 4)}, abc)), expect::fail, {}});
  d.push_back({"copy longer than the room", cat(header(6), block({3, copy(3, 4)}, abc)), expect::fail, {}});
  d.push_back({"literal run longer than the room", cat(header(2), block({3}, abc)), expect::fail, {}});
  d.push_back({"raw literals past the input", cat(header(4), block({4}, abc)), expect::fail, {}});
  d.push_back({"one byte after the last block", cat(good, bytes{0}), expect::fail, {}});
  // A block of no commands still has its first command word.
  d.push_back({"a block of no commands after the last", cat(good, bytes(14, 0)), expect::ok,
               {'a', 'b', 'c', 'a', 'b', 'c', 'a'}});
  d.push_back({"header one too large", cat(header(8), block({3, copy(3, 4)}, abc)), expect::fail,
               {'a', 'b', 'c', 'a', 'b', 'c', 'a'}});
  d.push_back({"truncated command word", bytes(good.begin(), good.end() - 8), expect::fail, {}});
  d.push_back({"header cut short", {2, 7}, expect::fail, {}});

  // Coded blocks with damaged tables.
  const coded_stream c = one_coded_block();
  const uint32_t mask = mem::load_be32(&c.stream[c.mask_at]);
  EXPECT_NE(0u, mask) << "the fixture block is coded";
  d.push_back({"coded block", c.stream, expect::ok, c.input});
  const size_t maps = c.mask_at + 4, flags = maps + size_t(__builtin_popcount(mask));
  {
    bytes s = c.stream;
    for (size_t i = maps; i < flags; ++i)
      if (s[i] != 0xFF) {
        s[i] |= uint8_t(s[i] + 1) & uint8_t(~s[i]);  // sets the lowest clear bit
        break;
      }
    d.push_back({"group maps with 97 values", s, expect::fail, {}});
  }
  {
    bytes s = c.stream;
    s[maps] &= uint8_t(s[maps] - 1);  // clears the lowest set bit
    d.push_back({"group maps with 95 values", s, expect::fail, {}});
  }
  {
    bytes s = c.stream;
    for (size_t i = flags; i < flags + 12; ++i)
      if (s[i] != 0xFF) {
        s[i] |= uint8_t(s[i] + 1) & uint8_t(~s[i]);
        break;
      }
    d.push_back({"33 short flags", s, expect::fail, {}});
  }
  d.push_back({"literal bits cut short", bytes(c.stream.begin(), c.stream.end() - 1), expect::fail, {}});
  return d;
}

TEST(GipfeliDecoders, DamagedStreams) {
  for (const damaged& d : damaged_streams()) {
    SCOPED_TRACE(d.name);
    const decoded m = uncompress_memory(d.stream);
    EXPECT_EQ(d.result == expect::ok, m.ok);
    if (m.ok) {
      EXPECT_EQ(d.decoded, m.out);
    }
    for (std::vector<size_t> sizes : {std::vector<size_t>{}, {1}, {3, 1, 7}}) {
      const decoded s = uncompress_stream(d.stream, sizes);
      EXPECT_EQ(d.result == expect::ok, s.ok);
      if (s.ok || !d.decoded.empty()) {
        EXPECT_EQ(d.decoded, s.out);
      }
    }
  }
}

// Every cut of a valid stream fails in both decoders.
TEST(GipfeliDecoders, EveryTruncationFails) {
  const bytes input = cat(fixtures::text(3000), fixtures::random_bytes(400, 9));
  const bytes stream = compress_stream(input);
  for (size_t n = 0; n < stream.size(); ++n) {
    const bytes cut(stream.begin(), stream.begin() + long(n));
    ASSERT_FALSE(uncompress_memory(cut).ok) << n;
    const decoded s = uncompress_stream(cut);
    ASSERT_FALSE(s.ok) << n;
    ASSERT_LE(s.out.size(), input.size());
    ASSERT_TRUE(std::equal(s.out.begin(), s.out.end(), input.begin())) << "delivered bytes are a prefix";
  }
}

// Copies in the second block reaching into the first: in window output from
// the previous window, also when a copy continues into the current one.
TEST(GipfeliDecoders, CopiesIntoThePreviousWindow) {
  const bytes first = fixtures::random_bytes(65536, 5);
  const bytes b1 = block({65536}, first);  // random literals: raw
  struct row {
    const char* name;
    std::vector<uint32_t> commands;
    bytes literals, tail;
  };
  const row rows[] = {
      {"distance 65536 from the first byte", {copy(65536, 8)}, {}, bytes(first.begin(), first.begin() + 8)},
      {"starting 2 bytes before the window's end", {3, copy(5, 10)}, {'x', 'y', 'z'},
       cat(bytes{'x', 'y', 'z', first[65534], first[65535]}, {'x', 'y', 'z', first[65534], first[65535], 'x', 'y', 'z'})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const bytes stream = cat(cat(header(65536 + r.tail.size()), b1), block(r.commands, r.literals));
    const bytes want = cat(first, r.tail);
    const decoded m = uncompress_memory(stream);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(want, m.out);
    const decoded s = uncompress_stream(stream, {5, 1000});
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(want, s.out);
  }
}

// The stream decoder hands over 64 KiB windows; a sink that offers a buffer
// for the whole output gets it decoded in place.
TEST(GipfeliDecoders, WindowsAndFlatOutput) {
  const bytes input = fixtures::text(200000);
  const bytes stream = compress_stream(input);
  {
    VectorSink sink;
    gc::ByteArraySource src(reinterpret_cast<const char*>(stream.data()), stream.size());
    EXPECT_TRUE(make()->UncompressStream(&src, &sink));
    EXPECT_EQ(input, sink.out);
    EXPECT_EQ(4, sink.blocks);  // 3 x 65,536 + 3,392
    EXPECT_EQ(0u, src.Available());
  }
  struct flat_sink : VectorSink {
    std::vector<char> buffer;
    char* GetAppendBuffer(size_t, size_t desired, char*, size_t, size_t* size) override {
      buffer.resize(desired);
      *size = desired;
      return buffer.data();
    }
  } sink;
  gc::ByteArraySource src(reinterpret_cast<const char*>(stream.data()), stream.size());
  EXPECT_TRUE(make()->UncompressStream(&src, &sink));
  EXPECT_EQ(input, sink.out);
  EXPECT_EQ(0, sink.blocks);
}

// The stream decoder leaves the source just after the stream.
TEST(GipfeliDecoders, StreamDecoderStopsAfterItsStream) {
  const bytes a = compress_stream(fixtures::text(70000)), b = compress_stream(bytes(300, 'z'));
  const bytes both = cat(a, b);
  for (std::vector<size_t> sizes : {std::vector<size_t>{both.size()}, {1, 2, 7}}) {
    FragmentSource src(both, sizes);
    size_t length = 0;
    auto g = make();
    ASSERT_TRUE(g->GetUncompressedLengthStream(&src, &length));
    EXPECT_EQ(70000u, length);
    EXPECT_EQ(header(70000).size(), src.position());
  }
  // The second stream follows the first: decoding the pair reads it as
  // blocks after the first stream's length is reached, which fails.
  EXPECT_FALSE(uncompress_stream(both).ok);
}

}  // namespace
}  // namespace gipfeli_test
