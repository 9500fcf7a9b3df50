// The compression pass: literal runs, the worked streams, the stream's
// independence of the index settings, and agreement with a plain exact
// search for the candidates.
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/fixtures.h"
#include "lzss_test_support.h"

namespace {

using namespace lzss_test;

// The ratio file is read by its bare name, relative to the current directory, so the tests run on
// the InTempDir fixture and not as plain tests.
class CompressPass : public InTempDir {};

// A string literal passed here ends at its first NUL, so expected bytes that contain 0x00 have to
// be written as a bytes{...} list, as the 0xF3 tokens below are.
bytes Bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes Concat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string ReadFile(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Bytes that repeat no 4-byte sequence (so nothing in them matches): a
// de Bruijn-like walk over distinct pairs.
bytes NoRepeats(size_t n, uint8_t salt = 0) {
  bytes b;
  for (size_t i = 0; b.size() < n; ++i) {
    // Unsalted bytes start 00 00 00 01 00 02; with salt 0x80 they start 80 00 80 01 80 02. The
    // tests salt the tail so that it does not repeat the block before it.
    b.push_back(uint8_t(i >> 8 ^ salt));
    b.push_back(uint8_t(i));
  }
  // The loop adds two bytes at a time and overshoots an odd n by one.
  b.resize(n);
  return b;
}

TEST_F(CompressPass, AlfalfaIsTwoLiteralRuns) {
  // A run's header is its length times 16 plus 3: 0x73 for seven bytes, 0x53 for five. The
  // literals are split after the header because a hex escape would otherwise take in the following
  // "a" as another digit.
  EXPECT_EQ(CompressInProcess(Bytes("alfalfa-alfa")), Bytes("\x73" "alfalfa" "\x53" "-alfa"));
}

TEST_F(CompressPass, FourByteInputIsOneRunAndRatioFileHoldsPoint80) {
  EXPECT_EQ(CompressInProcess(Bytes("abcd")), Bytes("\x43" "abcd"));
  // Four bytes become five, and 4 / 5 = 0.80.
  EXPECT_EQ(ReadFile("Varnholde.ratio-graph.csv"), "input:\n0.80\n");
}

TEST_F(CompressPass, InputsUpTo705BytesAreLiteralRunsOnly) {
  for (size_t n : {4, 7, 8, 13, 14, 700, 705}) {
    const bytes data = fixtures::periodic(n, 3);  // full of repeats, all stored
    const bytes stream = CompressInProcess(data);
    // Each started group of seven bytes costs one header: 8 bytes give 8 + 14 / 7 = 10, and 705
    // give 705 + 101 = 806.
    EXPECT_EQ(stream.size(), n + (n + 6) / 7) << n;
    EXPECT_EQ(stream, LiteralRuns(data.data(), n)) << n;
  }
}

TEST_F(CompressPass, FourBytesRepeatingTheFourBeforeGive0x4F) {
  // The 720-byte tail takes the input past 705 bytes, the size up to which the test above expects
  // nothing but literals.
  const bytes tail = NoRepeats(720, 0x80);
  const bytes data = Concat({Bytes("wxyzwxyz"), tail});
  // The high nibble of 0x4F is the offset, 4, and the token copies 4 bytes.
  const bytes expected = Concat({Bytes("\x43" "wxyz" "\x4F"), LiteralRuns(tail.data(), tail.size())});
  EXPECT_EQ(CompressInProcess(data), expected);
}

TEST_F(CompressPass, RepeatedBlockOf512GivesOne0xF3) {
  const bytes block = NoRepeats(512), tail = NoRepeats(720, 0x80);
  const bytes data = Concat({block, block, tail});
  // The three bytes after 0xF3 are the offset, low byte first: 00 02 00 is 0x200 = 512.
  const bytes expected =
      Concat({LiteralRuns(block.data(), 512), bytes{0xF3, 0x00, 0x02, 0x00}, LiteralRuns(tail.data(), tail.size())});
  EXPECT_EQ(CompressInProcess(data), expected);
}

// A 704-byte repeat at a distance of 704 (below 2^24): the choice list
// reaches the 512-byte token before the 704-byte one, so the repeat is coded
// as 0xF3 and then the rest.
TEST_F(CompressPass, RepeatOf704WithinTwoTo24StartsWith0xF3) {
  const bytes block = NoRepeats(704), tail = NoRepeats(720, 0x80);
  const bytes data = Concat({block, block, tail});
  const bytes stream = CompressInProcess(data);
  const bytes literals = LiteralRuns(block.data(), 704);
  // Must hold before the four token bytes are read, or the iterators below could run past the end
  // of the stream.
  ASSERT_GT(stream.size(), literals.size() + 4);
  EXPECT_EQ(bytes(stream.begin(), stream.begin() + long(literals.size())), literals);
  // C0 02 00 is 0x2C0 = 704. How the remaining 192 bytes are coded is left open; the decode below
  // just requires them to come back right.
  EXPECT_EQ(bytes(stream.begin() + long(literals.size()), stream.begin() + long(literals.size()) + 4),
            (bytes{0xF3, 0xC0, 0x02, 0x00}));
  EXPECT_EQ(DecompressAll(stream, data.size()), data);
}

TEST_F(CompressPass, EightLiteralsCloseAFullRunAndCountIt) {
  const bytes data = Bytes("ABCDEFGH");
  bytes out(64);
  CompressCounters counters;
  // The search returns an empty Match, so EncodeStream has nothing but literals to write. The
  // second callback takes the progress reports and ignores them.
  const uint64_t n = EncodeStream(
      out.data(), data.data(), data.size(), [](const uint8_t*, const uint8_t*) { return Match{}; },
      [](uint64_t, uint64_t) {}, counters);
  EXPECT_EQ(bytes(out.begin(), out.begin() + long(n)), Bytes("\x73" "ABCDEFG" "\x13" "H"));
  EXPECT_EQ(counters.full_literal_runs, 1);
}

TEST_F(CompressPass, RunOfSevenClosedByAMatchIsNotCounted) {
  // Seven literals, then a 4-byte match (offset 4) from a scripted search.
  const bytes data = Concat({Bytes("ABCDEFGDEFG"), bytes(800, 'z')});
  bytes out(2048);
  CompressCounters counters;
  auto search = [&](const uint8_t*, const uint8_t* cur) {
    Match m;
    // At position 7 the input repeats the DEFG that starts at position 3, hence offset 4. Size
    // code 1 writes one token byte.
    if (cur == data.data() + 7) m.length = 4, m.token = 0x4F, m.size_code = 1;
    return m;
  };
  const uint64_t n = EncodeStream(out.data(), data.data(), data.size(), search, [](uint64_t, uint64_t) {}, counters);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 9), Bytes("\x73" "ABCDEFG" "\x4F"));
  // A full run counts when another literal follows it. The 800 literals make 114 runs of seven
  // with two bytes left over, so 114 count, and the run before the match adds nothing.
  EXPECT_EQ(counters.full_literal_runs, int32_t((800 - 1) / 7));
  EXPECT_LE(n, CompressBound(data.size()));
}

TEST_F(CompressPass, TokensRepeatsAndCountersAreWritten) {
  // Scripted matches of each size code and of the counted lengths.
  struct Scripted { uint64_t at; Match m; };
  // The matches follow each other without a gap: 20 + 16 = 36, 36 + 24 = 60, 60 + 48 = 108, 108 +
  // 704 = 812. Moving one means moving those after it, or literals appear between the tokens. The
  // values describe no real repeats in the data, so the stream is compared and not decoded.
  const Scripted script[] = {
      {20, {16, 0x1234567, 4, 0, 0}},         // 4 plain bytes, length 16
      {36, {24, 0xABCD08, 2, 0, 0}},          // length 24 (value wider than its 2 bytes)
      {60, {48, 0x111111, 3, 1, 0}},          // 24 +1 repeat, length 48
      {108, {704, 0x0102030405, kSizeCode93, 10, 0}},
      {812, {36, 0x3FFFF, kSizeCode03 + 4, 1, 0}},
  };
  const bytes data = fixtures::random_bytes(2000, 9);
  bytes out(4096);
  CompressCounters counters;
  auto search = [&](const uint8_t*, const uint8_t* cur) {
    for (const Scripted& s : script)
      if (cur == data.data() + s.at) return s.m;
    return Match{};
  };
  EncodeStream(out.data(), data.data(), data.size(), search, [](uint64_t, uint64_t) {}, counters);
  bytes expected = LiteralRuns(data.data(), 20);
  auto add = [&](std::initializer_list<uint8_t> b) { expected.insert(expected.end(), b); };
  add({0x67, 0x45, 0x23, 0x01});
  // The value 0xABCD08 is cut to its two low bytes, low byte first.
  add({0x08, 0xCD});
  add({0x11, 0x11, 0x11, 0x83});
  add({0x93, 0x05, 0x04, 0x03, 0x02, 0x01});
  // One 64-byte match and ten repeats make 64 * 11 = 704 bytes.
  expected.insert(expected.end(), 10, 0x83);
  add({0x03, 0xFF, 0xFF, 0x03, 0x83});
  EXPECT_EQ(bytes(out.begin(), out.begin() + long(expected.size())), expected);
  EXPECT_EQ(counters.matches16, 1);
  EXPECT_EQ(counters.matches24, 1);
  EXPECT_EQ(counters.matches48, 1);
  EXPECT_EQ(counters.matches128plus, 1);
}

TEST_F(CompressPass, ProgressEvery64KiBFillsTheRatioFile) {
  const bytes data = fixtures::text(200000);
  std::string log;
  const bytes stream = CompressInProcess(data, {}, 0, &log);
  const std::string ratio = ReadFile("Varnholde.ratio-graph.csv");
  ASSERT_EQ(ratio.rfind("input:\n", 0), 0u);
  // A progress line holds one comma and the closing ratio line none. 200000 bytes pass three
  // multiples of 65536.
  EXPECT_EQ(std::count(ratio.begin(), ratio.end(), ','), 3);  // 64 Ki, 128 Ki, 192 Ki
  char last[32];
  std::snprintf(last, sizeof last, "%.2f\n", double(data.size()) / double(stream.size()));
  EXPECT_EQ(ratio.substr(ratio.size() - std::strlen(last)), last);
  EXPECT_NE(log.find("Done 100%; Compression Ratio: "), std::string::npos);
  EXPECT_NE(log.find("ETA: 0.00 hours  \n"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 3);
}

TEST_F(CompressPass, WorstCaseStaysWithinTheBound) {
  // 706 is the first size above the literal-only range, and 65541 lies just past the first
  // progress step.
  for (size_t n : {706, 7000, 65536 + 5}) {
    const bytes data = fixtures::random_bytes(n, uint32_t(n));
    const bytes stream = CompressInProcess(data);
    EXPECT_LE(stream.size(), CompressBound(n));
    EXPECT_EQ(DecompressAll(stream, n), data);
  }
}

// The candidate for each key length is exactly the latest earlier
// occurrence, so the settings of the index never change the stream.
TEST_F(CompressPass, StreamDoesNotDependOnHashSizePoolOrPlacement) {
  const bytes data = Concat({fixtures::text(40000), fixtures::periodic(3000, 300), fixtures::text(20000)});
  const bytes reference = CompressInProcess(data, {0, 64, kInternalTrees});
  EXPECT_EQ(CompressInProcess(data, {12, 64, kExternalTrees}), reference);
  EXPECT_EQ(CompressInProcess(data, {16, 64, kInternalTrees}), reference);
  // Equal streams alone would not show that they are right, so the shared result is decoded as
  // well.
  EXPECT_EQ(DecompressAll(reference, data.size()), data);
}

// The candidates by a plain exact map from key bytes to their latest
// registered position, with the same choice list and window searches.
struct ExactSearch {
  // For each key length, the first position not yet entered in its map. It moves forward only, so
  // the search must be called with cur never going back.
  const uint8_t* tail[kKeyLengthCount];
  // The keys are views into the input and not copies, so the input buffer must outlive this
  // object.
  std::unordered_map<std::string_view, const uint8_t*> latest[kKeyLengthCount];
  explicit ExactSearch(const uint8_t* in) {
    for (auto& t : tail) t = in;
  }
  Match operator()(const uint8_t* base, const uint8_t* cur) {
    uint64_t offset[kKeyLengthCount];
    for (int k = 0; k < kKeyLengthCount; ++k) {
      const uint32_t len = MatchLens[k];
      // A position is entered once its key ends at or before cur, so a candidate's offset is at
      // least the key length. With length 4 and cur at 7, positions 0 to 3 are in. Assigning over
      // an equal key keeps the latest position.
      for (; tail[k] + len <= cur; ++tail[k]) latest[k][std::string_view(reinterpret_cast<const char*>(tail[k]), len)] = tail[k];
      // Reads len bytes from cur, so that many must be readable there even for the longest key.
      auto it = latest[k].find(std::string_view(reinterpret_cast<const char*>(cur), len));
      // 0 can stand for "no candidate" because a real offset is at least len.
      offset[k] = it == latest[k].end() ? 0 : uint64_t(cur - it->second);
    }
    WindowSearches searches(base, cur, offset[KeyIndex(256)]);
    return ChooseToken(offset, uint64_t(cur - base), searches);
  }
};

TEST_F(CompressPass, BTreeSearchGivesTheSameStreamAsAnExactSearch) {
  const bytes inputs[] = {
      fixtures::text(60000),
      Concat({fixtures::random_bytes(3000, 5), fixtures::random_bytes(3000, 5), fixtures::text(9000),
              fixtures::periodic(5000, 700), fixtures::random_bytes(2000, 6)}),
      fixtures::sample_prefix("kppkn.gtb", 50000),
      fixtures::sample_prefix("html_x_4", 60000),
  };
  for (const bytes& data : inputs) {
    const bytes padded = Padded(data);
    bytes exact(CompressBound(data.size()));
    CompressCounters counters;
    // ExactSearch must be built on the same pointer the encoder reads from, since it compares and
    // subtracts positions in that buffer.
    const uint64_t n = EncodeStream(exact.data(), padded.data(), data.size(), ExactSearch(padded.data()),
                                    [](uint64_t, uint64_t) {}, counters);
    exact.resize(n);
    const bytes stream = CompressInProcess(data, {6, 32, kInternalTrees});
    EXPECT_EQ(stream, exact);
    EXPECT_EQ(DecompressAll(stream, data.size()), data);
  }
}

}  // namespace
