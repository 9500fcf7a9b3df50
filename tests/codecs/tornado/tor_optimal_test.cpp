// Tornado's optimal parser: the streams of its presets, round trips of its
// four instances and of the byte, bit and Huffman price rows through window
// moves, block boundaries, and its prices against what the coders write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tor_method.h"
#include "tor_optimal.h"
#include "tornado.h"

namespace {

using namespace tornado;
using fixtures::bytes;
using fixtures::cat;

struct Io {
  const bytes* in = nullptr;
  size_t pos = 0;
  bytes out;
};

int io_callback(const char* what, void* buf, int size, void* aux) {
  Io& io = *static_cast<Io*>(aux);
  if (!std::strcmp(what, "read")) {
    const size_t n = std::min(size_t(size), io.in->size() - io.pos);
    std::memcpy(buf, io.in->data() + io.pos, n);
    io.pos += n;
    return int(n);
  }
  if (!std::strcmp(what, "write")) {
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    io.out.insert(io.out.end(), b, b + size);
    return size;
  }
  return 0;
}

bytes decompress(const bytes& stream, size_t size) {
  bytes out(size + 1);
  out.resize(tor_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(size)));
  return out;
}

bytes compress(int method, const bytes& in) {
  bytes out(in.size() * 2 + 16384);
  out.resize(tor_compress(uint8_t(method), in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())));
  return out;
}

using Optimal6 = CombineMF<CachingMatchFinder<6>, Hash3<MatchFinderN<4>, 16, 12, true>>;

// Text, random, a run, repeats of a few hundred bytes and sample pieces.
bytes mix() {
  bytes m = fixtures::text(120000);
  m = cat(m, fixtures::random_bytes(40000, 4));
  m = cat(m, bytes(15000, 'z'));
  m = cat(m, fixtures::sample_prefix("html", 100000));
  m = cat(m, fixtures::periodic(20000, 3));
  m = cat(m, fixtures::sample_prefix("kppkn.gtb", 80000));
  m = cat(m, fixtures::sample_prefix("geo.protodata", 60000));
  m = cat(m, fixtures::text(160000));
  return m;
}

TEST(TornadoOptimal, ShortInputsGiveTheLiteralStream) {
  const bytes in = {'a', 'b', 'c', 'd'};
  const bytes method5 = fixtures::hex("04 02 00 80 00 00 00 1E 59 8D 6A B6 C9 AF 8C 0D 3B FF FA 25 F1 C4 00 00");
  for (int method : {11, 13, 14, 16}) EXPECT_EQ(compress(method, in), method5) << method;
}

TEST(TornadoOptimal, RoundTripsThroughWindowMoves) {
  const bytes in = mix();
  struct Case {
    int method, encoding;
  } cases[] = {{11, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4}, {14, 1}, {14, 2}, {14, 3}, {16, 1}, {16, 2}, {16, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " with encoding " + std::to_string(c.encoding));
    PackMethod m = std_Tornado_method[c.method];
    m.buffer = 65536;
    m.encoding = c.encoding;
    Io io;
    io.in = &in;
    ASSERT_EQ(tor_compress(m, io_callback, &io, nullptr, -1), 0);
    EXPECT_EQ(io.out[0], c.encoding);
    EXPECT_LT(io.out.size(), in.size());
    EXPECT_EQ(decompress(io.out, in.size()), in);
  }
}

// A block holds 32,768 positions after the four plain literals: inputs that
// end exactly at a block's end, one byte later, and a block later.
TEST(TornadoOptimal, BlockBoundaries) {
  for (size_t n : {size_t(4 + 32768), size_t(4 + 32768 + 1), size_t(4 + 2 * 32768)}) {
    const bytes in = cat(fixtures::text(n / 2), fixtures::random_bytes(n - n / 2, 5));
    for (int method : {11, 16}) EXPECT_EQ(decompress(compress(method, in), in.size()), in) << n << " " << method;
  }
}

// The byte coder's prices are its bits: 10 per literal and 18, 26, 34 or
// more per match, flag pairs included, so the chosen paths cost exactly the
// stream's bits apart from the header, the end marker and the unused pairs
// of the last flag word.
TEST(TornadoOptimal, ByteCoderPricesAreTheBitsWritten) {
  const bytes in = cat(fixtures::text(50000), fixtures::random_bytes(3000, 8));
  PackMethod m = std_Tornado_method[14];
  m.encoding = 1;
  m.buffer = 1 << 20;
  adapt_tornado_method(m, 1 << 20);
  bytes window((1 << 20) + 1200);
  Io io;
  io.in = &in;
  uint64_t total = 0;
  const int r = tor_compress_chunk_optimal<Optimal6, LZ77_DynamicCoder>(m, io_callback, &io, window.data(), -1, &total);
  ASSERT_EQ(r, 0);
  // Items: count them by decoding flag words.
  const uint8_t* p = io.out.data() + 6;
  const uint8_t* end = io.out.data() + io.out.size();
  uint64_t items = 0;
  bool done = false;
  while (!done && p + 4 <= end) {
    uint32_t flags;
    std::memcpy(&flags, p, 4);
    p += 4;
    for (int i = 0; i < 16 && !done; ++i, flags >>= 2) {
      ++items;
      switch (flags & 3) {
        case 0: p += 1; break;
        case 1: p += 2; break;
        case 2: p += 3; break;
        default:
          if (*p == 0xFF) p += 2;
          if (*p == 0xFE) p += 4;
          // The end marker is the only long item with length and distance 0x3FFFFFFF.
          if (p + 4 == end) done = true;
          p += 4;
      }
    }
  }
  ASSERT_TRUE(done);
  ASSERT_EQ(p, end);
  const uint64_t flag_words = (items + 15) / 16;
  const uint64_t bits = 8 * uint64_t(io.out.size()) - 48 - 82 - 2 * (16 * flag_words - items);
  // The first four literals are written before any block: 10 bits each.
  EXPECT_EQ(total + 40, bits);
  EXPECT_EQ(decompress(io.out, in.size()), in);
}

// The arithmetic coder's prices follow its model, which changes at every
// rebuild: the total stays close to the bytes written.
TEST(TornadoOptimal, ArithmeticPricesFollowTheStream) {
  const bytes in = cat(fixtures::text(200000), fixtures::sample_prefix("html", 60000));
  PackMethod m = std_Tornado_method[14];
  m.buffer = 1 << 20;
  adapt_tornado_method(m, 1 << 20);
  bytes window((1 << 20) + 1200);
  Io io;
  io.in = &in;
  uint64_t total = 0;
  using Arith = LZ77_Coder<ArithCoder<832>>;
  const int r = tor_compress_chunk_optimal<Optimal6, Arith>(m, io_callback, &io, window.data(), -1, &total);
  ASSERT_EQ(r, 0);
  const double priced = double(total) / 1024 / 8, written = double(io.out.size());
  EXPECT_LT(std::fabs(priced - written) / written, 0.05) << priced << " priced, " << written << " written";
}

// Counts the positions the finder is asked about.
struct CountingFinder : CombineMF<CachingMatchFinder<5>, Hash3<ExactMatchFinder<4>, 14, 10, false>> {
  using CombineMF::CombineMF;
  static inline int searches = 0;
  uint32_t* find_all_matches(uint8_t* p, uint8_t* limit, uint32_t* out) {
    ++searches;
    return CombineMF::find_all_matches(p, limit, out);
  }
};

// A repeat at least as long as the immediate length is taken at once: the
// positions inside it are neither priced nor searched.
TEST(TornadoOptimal, LongRepeatsSkipTheirPositions) {
  const bytes text = fixtures::text(3000);
  bytes in = cat(text, bytes(text.begin() + 1000, text.begin() + 1400));  // 400 bytes again
  in = cat(in, fixtures::random_bytes(1000, 3));
  auto searches = [&](int immediate) {
    PackMethod m = std_Tornado_method[11];
    m.immediate_length = immediate;
    adapt_tornado_method(m, 32768);
    bytes window(32768 + 1200);
    Io io;
    io.in = &in;
    CountingFinder::searches = 0;
    EXPECT_EQ((tor_compress_chunk_optimal<CountingFinder, LZ77_Coder<ArithCoder<832>>>(m, io_callback, &io,
                                                                                         window.data(), -1)),
              0);
    EXPECT_EQ(decompress(io.out, in.size()), in);
    return CountingFinder::searches;
  };
  const int all = searches(100000), skipping = searches(16);
  EXPECT_GE(all, int(in.size()) - 4 - 600);
  EXPECT_LT(skipping, all - 350);
}

}  // namespace
