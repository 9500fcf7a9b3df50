// csc's analyser verdicts and the three reversible filters: worked bytes of
// the x86 filter, the text filter's limits and escapes, the delta filter's
// layout, and round trips over samples and random data.
#include <gtest/gtest.h>

#include <string>

#include "csc_analyzer.h"
#include "csc_filters.h"
#include "csc_script.h"
#include "support/fixtures.h"

namespace {

using csc::Analyzer;
using csc::Filters;
using fixtures::bytes;

// googletest builds a new fixture object for each test, so no test sees scratch buffers or tables
// left by another one.
struct FiltersFixture : ::testing::Test {
  Filters f;
  void SetUp() override { f.Init(csc_script::heap()); }
  void TearDown() override { f.Destroy(); }
};

using CscFilters = FiltersFixture;

Analyzer make_analyzer() {
  Analyzer a;
  a.Init();
  return a;
}

TEST(CscAnalyzer, LogTable) {
  const Analyzer a = make_analyzer();
  EXPECT_EQ(299u, a.log_table[0]);
  EXPECT_EQ(1299u, a.log_table[511]);
  EXPECT_EQ(1300u, a.log_table[512]);
}

// Little-endian counters of `width` bytes, one after the other: with width 2, bytes 512 and 513
// belong to counter 256 and are 0x00 and 0x01. The last counter is cut when n is not a multiple of
// width, as with width 3 and 8,192 bytes.
bytes counters(size_t width, size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i / width) >> (8 * (i % width)));
  return b;
}

// Planted bytes raise the counts of 0x00, 0x8B and 0xE8 above what random data gives. The offsets
// 0, 7 and 13 within each 80-byte step keep them from overwriting each other, and the last one
// lands at 99 * 80 = 7,920, inside the block.
bytes x86_like() {
  bytes b = fixtures::random_bytes(8192, 3);
  for (size_t i = 0; i < 100; ++i) b[i * 80] = 0x00;
  for (size_t i = 0; i < 40; ++i) b[i * 80 + 7] = 0x8B;
  for (size_t i = 0; i < 10; ++i) b[i * 80 + 13] = 0xE8;
  return b;
}

// Ten byte values in random order: the alphabet of text and a low entropy, but no words, which
// must not earn the text verdict.
bytes ten_letters() {
  bytes b = fixtures::random_bytes(8192, 5);
  for (auto& c : b) c = uint8_t('a' + c % 10);
  return b;
}

// The counter verdicts are 16 plus a channel index: width 4 gives 19, and get_channel_idx returns
// 3 for the same data in the next test. The 511 and 512 byte rows pin the shortest length that is
// analysed.
TEST(CscAnalyzer, Verdicts) {
  const Analyzer a = make_analyzer();
  struct Case {
    std::string name;
    bytes data;
    uint32_t verdict;
  } cases[] = {
      {"text", fixtures::text(8192), 2},
      {"random", fixtures::random_bytes(8192, 1), 8},
      {"ten_letters", ten_letters(), 7},
      {"zeros", bytes(8192, 0), 1},
      {"counters2", counters(2, 8192), 17},
      {"counters3", counters(3, 8192), 18},
      {"counters4", counters(4, 8192), 19},
      {"x86", x86_like(), 3},
      {"short", fixtures::text(511), 30},
      {"text512", fixtures::text(512), 2},
      // Only the first 8,192 bytes are looked at.
      {"text_then_random", fixtures::cat(fixtures::text(8192), fixtures::random_bytes(20000, 2)), 2},
  };
  for (const Case& c : cases) {
    uint32_t bpb = 0;
    EXPECT_EQ(c.verdict, a.Analyze(c.data.data(), uint32_t(c.data.size()), &bpb)) << c.name;
  }
}

TEST(CscAnalyzer, DeltaEntropyFallsForCounters) {
  const Analyzer a = make_analyzer();
  const bytes b = counters(4, 8192);
  uint32_t bpb = 0;
  a.Analyze(b.data(), 8192, &bpb);
  // Bytes four apart hold the same place of neighbouring counters, so their differences are nearly
  // constant: the low byte always rises by 1 modulo 256.
  EXPECT_LT(a.GetDltBpb(b.data(), 8192, 4), bpb);
  EXPECT_EQ(3, a.get_channel_idx(b.data(), 8192));
  EXPECT_EQ(-1, a.get_channel_idx(b.data(), 16)) << "too short to measure";
}

// Node 0 is the root of the trie. Columns 0 to 25 lead on by letter and column 26 holds the code
// of the word ending at that node; word_index then takes a code back to its entry in wordList.
TEST_F(CscFilters, WordCodes) {
  struct Case {
    const char* word;
    uint32_t code;
  } cases[] = {{"ac", 130}, {"ve", 217}, {"all", 218}, {"tion", 251}, {"the", 235}};
  for (const Case& c : cases) {
    uint32_t node = 0;
    for (const char* p = c.word; *p; ++p) node = f.word_trie[node][*p - 'a'];
    EXPECT_EQ(c.code, f.word_trie[node][26]) << c.word;
    EXPECT_STREQ(c.word, csc::wordList[f.word_index[c.code]]);
  }
  EXPECT_LE(f.trie_next, 300u);
}

// The trie has columns for lower-case letters only, so folding capitals lets more words match and
// the text shrink.
bytes lowercase_text(size_t n) {
  bytes t = fixtures::text(n);
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
  return t;
}

TEST_F(CscFilters, DictLeavesShortBlocksAndPadsTransformedOnes) {
  bytes small = lowercase_text(16383);
  const bytes small_copy = small;
  EXPECT_EQ(0, f.Foward_Dict(small.data(), uint32_t(small.size())));
  EXPECT_EQ(small_copy, small);

  bytes b = lowercase_text(16384);
  const bytes orig = b;
  ASSERT_EQ(1, f.Foward_Dict(b.data(), uint32_t(b.size())));
  EXPECT_EQ(orig.size(), b.size());
  EXPECT_NE(orig, b);
  // The block keeps its size, so the bytes saved at the front turn into spaces at the end. A space
  // 100 bytes before the end expects a saving of at least that much.
  EXPECT_EQ(' ', b.back());
  EXPECT_EQ(' ', b[b.size() - 100]);
  f.Inverse_Dict(b.data(), uint32_t(b.size()));
  EXPECT_EQ(orig, b);
}

TEST_F(CscFilters, DictEscapesHighBytesButNot128And129) {
  bytes b = lowercase_text(20000);
  // Plants each value from 128 to 255 once, at positions 3 to 12,703.
  for (size_t i = 0; i < 128; ++i) b[i * 100 + 3] = uint8_t(128 + i);
  const bytes orig = b;
  ASSERT_EQ(1, f.Foward_Dict(b.data(), uint32_t(b.size())));
  // The first high bytes appear escaped (254 before 130 to 255) or plain (128, 129).
  size_t seen = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == 128 || b[i] == 129) ++seen;
    if (b[i] == 254) {
      EXPECT_GE(b[i + 1], 130);
      // Steps over the escaped byte; otherwise an escaped 254 would be read as the start of
      // another escape.
      ++i;
    }
  }
  EXPECT_EQ(2u, seen);
  f.Inverse_Dict(b.data(), uint32_t(b.size()));
  EXPECT_EQ(orig, b);
}

TEST_F(CscFilters, DictRefusesWhatDoesNotShrink) {
  // Random data has few words to replace, while the 126 values from 130 up take two bytes each, so
  // about 14,800 bytes would be added. The refusal must come before the caller's block is changed.
  bytes r = fixtures::random_bytes(30000, 4);
  const bytes orig = r;
  EXPECT_EQ(0, f.Foward_Dict(r.data(), uint32_t(r.size())));
  EXPECT_EQ(orig, r);
}

// A trailing 254 has nothing after it: it is taken as a plain byte and
// nothing beyond the block is read.
TEST_F(CscFilters, InverseDictStopsAtTheBlockEnd) {
  for (size_t n : {1, 2, 7, 600}) {
    bytes b(n, 'x');
    b.back() = 254;
    std::vector<uint8_t> exact(b.begin(), b.end());  // exact size for ASan
    f.Inverse_Dict(exact.data(), uint32_t(n));
    EXPECT_EQ(254, exact.back()) << n;
  }
  bytes codes(50, 251);  // "tion" x 50 gives more than the block holds
  f.Inverse_Dict(codes.data(), 50);
  EXPECT_EQ('t', codes[0]);
  EXPECT_EQ('n', codes[3]);
  // Twelve codes fill 48 bytes, and the thirteenth has room for only "ti", so the last byte is the
  // second letter of the word.
  EXPECT_EQ('i', codes[49]);
  bytes escapes(10, 254);  // five escaped 254s: the rest reads as padding
  f.Inverse_Dict(escapes.data(), 10);
  EXPECT_EQ((bytes{254, 254, 254, 254, 254, ' ', ' ', ' ', ' ', ' '}), escapes);
}

// The first two rows show that a call needs a byte after its four-byte operand to be converted.
// The last row is left alone for its operand's top byte, 0x12. The inverse runs on the untouched
// rows too, so it must recognise them from the bytes alone.
TEST_F(CscFilters, E89WorkedBytes) {
  struct Case {
    std::string name;
    bytes in, out;
  } cases[] = {
      {"converted", {0xE8, 0x10, 0, 0, 0, 0x41}, {0xE8, 0x80, 0x00, 0x0A, 0x00, 0x41}},
      {"at_block_end", {0x41, 0xE8, 0x10, 0, 0, 0}, {0x41, 0xE8, 0x10, 0, 0, 0}},
      {"far_operand", {0xE8, 0x10, 0, 0, 0x12, 0x41}, {0xE8, 0x10, 0, 0, 0x12, 0x41}},
  };
  for (const Case& c : cases) {
    bytes b = c.in;
    f.Forward_E89(b.data(), uint32_t(b.size()));
    EXPECT_EQ(c.out, b) << c.name;
    f.Inverse_E89(b.data(), uint32_t(b.size()));
    EXPECT_EQ(c.in, b) << c.name;
  }
}

TEST_F(CscFilters, E89SkipsTheOperandOfAConvertedCall) {
  // E8 xx xx xx xx: the operand holds an E8 that must not start a call.
  const bytes in = {0xE8, 0xE8, 0, 0, 0, 0xE8, 1, 0, 0, 0, 0x90, 0x90};
  bytes b = in;
  f.Forward_E89(b.data(), uint32_t(b.size()));
  EXPECT_NE(in, b);
  // Had the E8 at index 1 started a call, its operand would have been bytes 2 to 5 and this opcode
  // could have been overwritten.
  EXPECT_EQ(0xE8, b[5]);
  f.Inverse_E89(b.data(), uint32_t(b.size()));
  EXPECT_EQ(in, b);
}

TEST_F(CscFilters, DeltaIsChannelMajorWithCarriedPrevious) {
  bytes b(512);
  // Channel 0 counts from 0 to 255 and channel 1 from 100 with wrap-around, so each channel's
  // differences are 1 after its first byte. Channel 1 then begins with 100 - 255, which is 101 as
  // a byte.
  for (size_t i = 0; i < 512; ++i) b[i] = uint8_t(i % 2 ? 100 + i / 2 : i / 2);
  const bytes orig = b;
  f.Forward_Delta(b.data(), 512, 2);
  EXPECT_EQ(0, b[0]);
  EXPECT_EQ(1, b[1]);
  EXPECT_EQ(uint8_t(100 - 255), b[256]) << "channel 1 starts from channel 0's last byte";
  EXPECT_EQ(1, b[257]);
  f.Inverse_Delta(b.data(), 512, 2);
  EXPECT_EQ(orig, b);

  // One byte below the 512 that are filtered above, both directions leave the block alone. The two
  // limits must agree, or the inverse would scramble data that was never filtered.
  bytes small = fixtures::random_bytes(511, 8);
  const bytes small_orig = small;
  f.Forward_Delta(small.data(), 511, 2);
  EXPECT_EQ(small_orig, small);
  f.Inverse_Delta(small.data(), 511, 2);
  EXPECT_EQ(small_orig, small);
}

TEST_F(CscFilters, RoundTripsOnSamplesAndRandomData) {
  const std::vector<bytes> inputs = {
      fixtures::sample("alice29.txt"), fixtures::sample_prefix("html", 40000),
      fixtures::sample_prefix("fireworks.jpeg", 30000), fixtures::random_bytes(70000, 11), counters(3, 9000),
      x86_like(), bytes(20000, 0xE8), fixtures::random_bytes(600, 12)};
  for (size_t k = 0; k < inputs.size(); ++k) {
    const bytes& in = inputs[k];
    const uint32_t n = uint32_t(in.size());
    bytes b = in;
    // The inverse runs only after a transform: on an untouched block it would take plain high
    // bytes for word codes. The other two filters report nothing, so their inverses always run.
    // The same buffer goes on to each filter, so every step has to restore it fully.
    if (f.Foward_Dict(b.data(), n)) f.Inverse_Dict(b.data(), n);
    EXPECT_EQ(in, b) << "dict " << k;
    f.Forward_E89(b.data(), n);
    f.Inverse_E89(b.data(), n);
    EXPECT_EQ(in, b) << "e89 " << k;
    for (uint32_t w : csc::DltIndex) {
      f.Forward_Delta(b.data(), n, w);
      f.Inverse_Delta(b.data(), n, w);
      EXPECT_EQ(in, b) << "delta " << w << " " << k;
    }
  }
}

// A scratch buffer that cannot be had: the text filter leaves the block as
// it is, the others raise CSC_E_FAIL instead of writing through nothing.
TEST(CscFiltersNoMemory, ScratchAllocationFailure) {
  static ISzAlloc none = {[](const ISzAlloc*, uint64_t) -> void* { return nullptr; },
                          [](const ISzAlloc*, void*) {}};
  Filters f;
  f.Init(&none);
  bytes b = lowercase_text(20000);
  const bytes orig = b;
  // 20,000 bytes are above the 16,384 limit, so the block is not refused for its size.
  EXPECT_EQ(0, f.Foward_Dict(b.data(), uint32_t(b.size())));
  EXPECT_EQ(orig, b);
  // Gives 0 when nothing is thrown, so a missing exception shows up as a wrong code.
  auto code_of = [&](auto fn) {
    try {
      fn();
    } catch (const csc::Error& e) {
      return e.code;
    }
    return 0;
  };
  EXPECT_EQ(csc::CSC_E_FAIL, code_of([&] { f.Inverse_Dict(b.data(), uint32_t(b.size())); }));
  EXPECT_EQ(csc::CSC_E_FAIL, code_of([&] { f.Forward_Delta(b.data(), uint32_t(b.size()), 2); }));
  EXPECT_EQ(csc::CSC_E_FAIL, code_of([&] { f.Inverse_Delta(b.data(), uint32_t(b.size()), 2); }));
  // Must cope with scratch buffers that were never obtained.
  f.Destroy();
}

}  // namespace
