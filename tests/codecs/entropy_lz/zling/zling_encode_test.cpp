// zling encoder: the ROLZ matcher's entries, the length-limited Huffman
// codes, rejected levels, and the row's answers when a result does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/compressors.h"
#include "support/fixtures.h"
#include "zling.h"
#include "zling_huffman.h"
#include "zling_lz.h"
#include "zling_streams.h"

namespace {

using namespace zling_test;
using zling::huffman::ZlingMakeDecodeTable;
using zling::huffman::ZlingMakeEncodeTable;
using zling::huffman::ZlingMakeLengthTable;

// The entries of one block over `in`, from a fresh encoder.
std::vector<uint16_t> entries(const bytes& in, int level) {
  auto enc = std::make_unique<zling::lz::ZlingRolzEncoder>();
  enc->Reset();
  std::vector<uint16_t> out(262144);
  int pos = 0;
  const int n = enc->Encode(level, in.data(), out.data(), int(in.size()), int(out.size()), &pos);
  EXPECT_EQ(pos, int(in.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

size_t match_entries(const std::vector<uint16_t>& e) {
  size_t n = 0;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i] >= 258) ++n, ++i;
  return n;
}

TEST(ZlingMatcher, RunOfSpaces) {
  const bytes spaces(1000, ' ');
  for (int level = 0; level <= 4; ++level) {
    SCOPED_TRACE(level);
    const std::vector<uint16_t> e = entries(spaces, level);
    // Two raw bytes, the rank of a space after a space (0), then 259-byte
    // matches with index 1 while positions are searched (p + 275 < 1000),
    // then repeats of the word "  ".
    const std::vector<uint16_t> head = {32, 32, 0, 513, 1, 513, 1, 513, 1};
    ASSERT_GE(e.size(), head.size());
    EXPECT_EQ(std::vector<uint16_t>(e.begin(), e.begin() + long(head.size())), head);
    EXPECT_EQ(match_entries(e), 3u);
    EXPECT_EQ(e.size(), head.size() + 110);
    for (size_t i = head.size(); i < e.size(); ++i) EXPECT_EQ(e[i], 256) << i;
  }
}

TEST(ZlingMatcher, LiteralRanksAndRepeatedWords) {
  // Starting ranks: c 12, d 11, y 21, b 22, x 49. A used byte moves from
  // rank r to mtfnext[r] (21 -> 19 -> 18). A literal at i records the word
  // (i - 1, i) as the newest after byte i - 2.
  struct {
    const char* in;
    std::vector<uint16_t> expect;
  } cases[] = {
      // Each y is a literal in context y; the last byte has no word to repeat.
      {"xyyyy", {'x', 'y', 21, 19, 18}},
      // "ab" followed x: repeated by 256.
      {"xabxab", {'x', 'a', 22, 49, 256}},
      // After x came "ab", then "cd": "ab" is now the second word, 257.
      {"xabxcdxab", {'x', 'a', 22, 49, 12, 11, 49, 257}},
  };
  for (const auto& c : cases) {
    const bytes in(c.in, c.in + std::strlen(c.in));
    EXPECT_EQ(entries(in, 0), c.expect) << c.in;
    EXPECT_EQ(decode(encode(in, 0)).data, in) << c.in;
  }
}

TEST(ZlingMatcher, NoSearchNearTheChunkEnd) {
  // Position 3 is the first with a candidate; it is searched only when
  // 3 + 275 < length.
  struct {
    bytes in;
    size_t matches;
  } cases[] = {
      {bytes(278, ' '), 0},
      {bytes(279, ' '), 1},
      {fixtures::periodic(278, 5), 0},
      {fixtures::text(278), 0},
  };
  for (const auto& c : cases)
    for (int level : {0, 4}) EXPECT_EQ(match_entries(entries(c.in, level)), c.matches) << c.in.size();
}

TEST(ZlingMatcher, LevelsOutsideTheRange) {
  auto enc = std::make_unique<zling::lz::ZlingRolzEncoder>();
  enc->Reset();
  const bytes in = fixtures::text(1000);
  std::vector<uint16_t> out(262144);
  for (int level : {-1, 5}) {
    int pos = 0;
    EXPECT_EQ(enc->Encode(level, in.data(), out.data(), int(in.size()), int(out.size()), &pos), -1);
    EXPECT_EQ(pos, 0);
  }
}

TEST(ZlingMatcher, BlocksStopAtTheEntryCapacity) {
  // A capacity of 100 entries: a block ends at 99 or 100 (a match adds two),
  // and the next call continues at the stored position.
  auto enc = std::make_unique<zling::lz::ZlingRolzEncoder>();
  enc->Reset();
  const bytes in = fixtures::text(3000);
  std::vector<uint16_t> out(100);
  int pos = 0, blocks = 0;
  while (pos < int(in.size())) {
    const int before = pos;
    const int n = enc->Encode(2, in.data(), out.data(), int(in.size()), 100, &pos);
    ASSERT_GT(pos, before);
    if (pos < int(in.size())) {
      EXPECT_GE(n, 99);
    }
    EXPECT_LE(n, 100);
    ++blocks;
  }
  EXPECT_GT(blocks, 10);
}

double kraft(const std::vector<uint32_t>& len) {
  double k = 0;
  for (uint32_t l : len)
    if (l) k += 1.0 / double(1u << l);
  return k;
}

TEST(ZlingHuffman, LengthsAreLimitedAndComplete) {
  // Fibonacci frequencies make the deepest tree: without the limit, one
  // level per symbol.
  struct {
    int symbols, max_len, used, stride;
  } cases[] = {{514, 15, 40, 13}, {32, 8, 30, 1}, {32, 8, 9, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbols);
    std::vector<uint32_t> freq(size_t(c.symbols), 0), len(size_t(c.symbols));
    uint32_t a = 1, b = 1;
    for (int i = 0; i < c.used; ++i) {
      freq[size_t(i * c.stride)] = a;
      const uint32_t next = a + b;
      a = b;
      b = next;
    }
    ZlingMakeLengthTable(freq.data(), len.data(), c.symbols, c.max_len);
    uint32_t longest = 0;
    for (int i = 0; i < c.symbols; ++i) {
      EXPECT_EQ(len[size_t(i)] == 0, freq[size_t(i)] == 0) << i;
      longest = std::max(longest, len[size_t(i)]);
    }
    EXPECT_LE(longest, uint32_t(c.max_len));
    EXPECT_DOUBLE_EQ(kraft(len), 1.0);
  }
}

TEST(ZlingHuffman, LoneAndAbsentSymbols) {
  std::vector<uint32_t> freq(32, 0), len(32, 9);
  ZlingMakeLengthTable(freq.data(), len.data(), 32, 8);
  EXPECT_EQ(len, std::vector<uint32_t>(32, 0));
  freq[17] = 1000;
  ZlingMakeLengthTable(freq.data(), len.data(), 32, 8);
  std::vector<uint32_t> expect(32, 0);
  expect[17] = 1;
  EXPECT_EQ(len, expect);
}

TEST(ZlingHuffman, CanonicalCodesBitReversed) {
  // Lengths 2, 1, 3, 3: canonical 10, 0, 110, 111, stored bit-reversed.
  const uint32_t len[4] = {2, 1, 3, 3};
  uint16_t codes[4];
  ZlingMakeEncodeTable(len, codes, 4, 15);
  EXPECT_EQ(std::vector<uint16_t>(codes, codes + 4), std::vector<uint16_t>({1, 0, 3, 7}));
  std::vector<uint16_t> table(8);
  ZlingMakeDecodeTable(len, codes, table.data(), 4, 3);
  EXPECT_EQ(table, std::vector<uint16_t>({1, 0, 1, 2, 1, 0, 1, 3}));
  // A 2-bit table leaves the 3-bit codes out.
  std::vector<uint16_t> small(4);
  ZlingMakeDecodeTable(len, codes, small.data(), 4, 2);
  EXPECT_EQ(small, std::vector<uint16_t>({1, 0, 1, 65535}));
}

TEST(ZlingHuffman, OversubscribedLengthsStayInsideTheTable) {
  // Corrupt streams can give more codes than a length has room for.
  std::vector<uint32_t> len(514, 1);
  std::vector<uint16_t> codes(514);
  ZlingMakeEncodeTable(len.data(), codes.data(), 514, 15);
  for (uint16_t c : codes) EXPECT_LT(c, 2);
  std::vector<uint16_t> table(1 << 10);  // exact size: a write past it is caught
  ZlingMakeDecodeTable(len.data(), codes.data(), table.data(), 514, 10);
  for (uint16_t s : table) EXPECT_LT(s, 514);
}

TEST(ZlingEncode, LevelsOutsideTheRangeReturnPromptly) {
  const bytes in = fixtures::text(5000);
  bytes out(10000);
  for (int level : {-1, 5, 100}) {
    VecInputter i(in);
    VecOutputter o;
    EXPECT_EQ(zling::Encode(&i, &o, nullptr, level), -1) << level;
    EXPECT_TRUE(o.data.empty());
    EXPECT_EQ(quindle_zling_compress(in.data(), in.size(), out.data(), out.size(), level, 0, nullptr), 0);
  }
}

TEST(ZlingAdapter, ResultsThatDoNotFitAreFailures) {
  const bytes noise = fixtures::random_bytes(10000, 3);
  bytes out(20000);
  EXPECT_EQ(quindle_zling_compress(noise.data(), noise.size(), out.data(), 5000, 0, 0, nullptr), 0);

  const bytes in = fixtures::text(20000);
  const int64_t n = quindle_zling_compress(in.data(), in.size(), out.data(), out.size(), 3, 0, nullptr);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int64_t(in.size()));
  // Exactly the compressed size fits.
  bytes exact(size_t(n), 0);
  EXPECT_EQ(quindle_zling_compress(in.data(), in.size(), exact.data(), exact.size(), 3, 0, nullptr), n);
  EXPECT_EQ(exact, bytes(out.begin(), out.begin() + n));
  EXPECT_EQ(quindle_zling_compress(in.data(), in.size(), exact.data(), exact.size() - 1, 3, 0, nullptr), 0);

  bytes back(in.size());
  EXPECT_EQ(quindle_zling_decompress(out.data(), uint64_t(n), back.data(), back.size(), 3, 0, nullptr),
            int64_t(in.size()));
  EXPECT_EQ(back, in);
  EXPECT_EQ(quindle_zling_decompress(out.data(), uint64_t(n), back.data(), back.size() - 1, 3, 0, nullptr), 0);
}

TEST(ZlingAdapter, CorruptStreamsGiveZero) {
  bytes ab = ab_stream();
  ab[0] = 2;
  bytes out(16);
  EXPECT_EQ(quindle_zling_decompress(ab.data(), ab.size(), out.data(), 2, 0, 0, nullptr), 0);
  ab[0] = 1;
  ab[4] = 3;  // end position 3
  EXPECT_EQ(quindle_zling_decompress(ab.data(), ab.size(), out.data(), 3, 0, 0, nullptr), 0);
}

TEST(ZlingEncode, InputsAcrossChunks) {
  // Two chunks: the second starts with raw bytes and empty rings but keeps
  // the move-to-front order of the first.
  bytes in = fixtures::text(1 << 24);
  const bytes tail = fixtures::random_bytes(3000, 9);
  in.insert(in.end(), tail.begin(), tail.end());
  for (size_t i = (1 << 24) + 10; i < in.size(); i += 3) in[i] = 'e';
  const bytes packed = encode(in, 0);
  const decoded d = decode(packed);
  EXPECT_EQ(d.error, "");
  ASSERT_EQ(d.data.size(), in.size());
  EXPECT_TRUE(d.data == in);
  // Each chunk ends in a 0 after its last block.
  EXPECT_EQ(packed.back(), 0);
}

}  // namespace
