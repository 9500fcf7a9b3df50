// GLZA grammar encoder: worked streams, header fields, the input test's byte
// data cases, the capacity bound, extra-length digits read back through the
// range decoder, code-length invariants on a large alphabet, a size check on
// an order-1 Markov source against its entropy, and the grammar fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "GLZAencode.h"
#include "GLZAmodel.h"
#include "glza_grammars.h"
#include "glza_test_data.h"

namespace {

using glza_data::bytes;
using glza_data::hex;
using glza_grammars::builder;

bytes encode(const bytes& grammar, uint64_t file_size = 0) {
  bytes out(grammar.size() * 2 + 4096);
  uint64_t n = 0;
  EXPECT_EQ(1, glza::GLZAencode(grammar.size(), grammar.data(), &n, out.data(), nullptr,
                                file_size ? file_size : grammar.size(), out.size()));
  out.resize(n);
  return out;
}

struct header {
  uint8_t cap, utf8, use_mtf, use_mtfg, mcl, mrcl, m, num_inst;
  uint32_t length;
};

header parse(const bytes& s) {
  header h{};
  h.cap = s[1] >> 7;
  h.utf8 = (s[1] >> 6) & 1;
  h.use_mtf = (s[1] >> 5) & 1;
  h.mcl = uint8_t((s[1] & 0x1F) + 1);
  h.m = s[2] & 0x1F;
  h.mrcl = uint8_t(h.mcl - (s[3] & 0x1F));
  h.use_mtfg = h.use_mtf && h.mrcl > 10;
  h.num_inst = uint8_t(h.mrcl - h.m + 15);
  h.length = (h.utf8 || (s[2] & 0x20)) ? 6 : 5;
  return h;
}

TEST(GlzaEncode, WorkedStreams) {
  // One base symbol used once: header, a new symbol (SID 0, INST 14), the
  // byte, then the end-of-stream symbol in the symbol's own class.
  EXPECT_EQ(hex("01 58 18 01 00 07 87 DE CC F1"), encode(hex("00 61"), 1));
  // 0x80 alone is not UTF-8: byte data, 5-byte header.
  EXPECT_EQ(hex("01 18 18 01 00 87 BB 99 C7"), encode(hex("00 80"), 1));
  // The grammar of an empty input is the one-byte stream 00.
  EXPECT_EQ(hex("00"), encode(hex("00"), 0));
  EXPECT_EQ(hex("00"), encode(bytes{}, 0));
}

TEST(GlzaEncode, HeaderByte5) {
  struct {
    uint8_t format;
    int byte5;  // -1: no byte 5
  } cases[] = {{0x58, 0x17}, {0x34, 0x0D}, {0x85, 0x85}, {0x02, 0x00}, {0x08, 0x03}, {0x00, -1}, {0x01, -1}};
  for (auto c : cases) {
    // 0x80 makes the data bytes, so formats 0 and 1 write no byte 5.
    const bytes s = encode(bytes{c.format, 'a', 'b', 0x80, 'a', 'b'});
    const header h = parse(s);
    EXPECT_EQ(0, h.utf8) << int(c.format);
    EXPECT_EQ(c.byte5 >= 0, (s[2] & 0x20) != 0) << int(c.format);
    if (c.byte5 >= 0) {
      EXPECT_EQ(c.byte5, s[5]) << int(c.format);
    }
  }
  // UTF-8 data: byte 5 holds base_bits, the width of the largest code point.
  EXPECT_EQ(7, encode(builder(0).s("abc").g)[5]);
  EXPECT_EQ(8, encode(builder(0).raw(glza_grammars::utf8(0xE9)).g)[5]);
  EXPECT_EQ(17, encode(builder(0).raw(glza_grammars::utf8(0x1F600)).g)[5]);
  // Size code: log2(n) x 4 + 1.
  EXPECT_EQ(40, encode(hex("00 61"), 1000)[0]);  // 40.86
}

TEST(GlzaEncode, ByteDataCases) {
  struct {
    const char* name;
    bytes grammar;
    int utf8;
  } cases[] = {
      {"two-byte overlong", hex("00 41 C0 80 41"), 0},
      {"two-byte overlong C1", hex("00 C1 BF"), 0},
      {"three-byte overlong", hex("00 E0 80 80"), 0},
      {"four-byte overlong", hex("00 F0 80 80 80"), 0},
      {"escaped FE", hex("00 41 FE FF 42"), 0},
      {"cut last character", hex("00 41 E4 B8"), 0},
      {"continuation first", hex("00 80 41"), 0},
      {"two-byte", hex("00 C3 A9 41"), 1},
      {"three-byte", hex("00 E0 A0 80"), 1},
      {"four-byte", hex("00 F0 90 80 80"), 1},
      {"capital text", hex("01 43 61 62"), 1},
      {"delta format", hex("02 41 42"), 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.utf8, parse(encode(c.grammar)).utf8) << c.name;
  // A 512-byte ramp 00..FF twice takes format 0x02 and becomes 00 + 511 x 01:
  // valid UTF-8, but delta data: byte data with the delta format in byte 5.
  bytes ramp{0x02, 0x00};
  ramp.insert(ramp.end(), 511, 0x01);
  const bytes s = encode(ramp, 512);
  EXPECT_EQ(0, s[1] & 0x40);
  EXPECT_NE(0, s[2] & 0x20);
  EXPECT_EQ(0x00, s[5]);
}

TEST(GlzaEncode, CapacityIsNeverPassed) {
  for (const auto& f : glza_grammars::fixtures()) {
    const bytes full = encode(f.grammar);
    ASSERT_GT(full.size(), 5u);
    for (uint64_t cap : {uint64_t(full.size() - 1), uint64_t(3), uint64_t(0)}) {
      bytes out(full.size() + 64, 0xA5);
      uint64_t n = 12345;
      EXPECT_EQ(0, glza::GLZAencode(f.grammar.size(), f.grammar.data(), &n, out.data(), nullptr, 100, cap))
          << f.name << " " << cap;
      for (size_t i = cap; i < out.size(); i++) ASSERT_EQ(0xA5, out[i]) << f.name << " " << cap << " at " << i;
    }
    bytes out(full.size() + 64, 0xA5);
    uint64_t n = 0;
    ASSERT_EQ(1, glza::GLZAencode(f.grammar.size(), f.grammar.data(), &n, out.data(), nullptr, f.grammar.size(),
                                  full.size()))
        << f.name;
    ASSERT_EQ(full.size(), n);
    EXPECT_EQ(full, bytes(out.begin(), out.begin() + long(n))) << f.name;
    EXPECT_EQ(0xA5, out[n]);
  }
}

// Decodes the first symbol of a stream, which must be a new rule, and
// returns its SID and extra-length digits.
std::vector<int> first_definition_length(const bytes& s) {
  const header h = parse(s);
  glza::WriteInCharNum(h.length);
  EXPECT_EQ(1, glza::InitDecoder(h.mrcl, h.num_inst, h.cap, h.utf8, h.use_mtf, h.use_mtfg, s.data(), s.size()));
  glza::DecodeSymTypeStart(0);
  EXPECT_EQ(0, glza::DecodeSymTypeCheckDict(0));
  EXPECT_EQ(1, glza::DecodeSymTypeCheckNew(0));
  glza::DecodeSymTypeFinishNew(0);
  glza::DecodeSIDStart(0);
  EXPECT_EQ(0, glza::DecodeSIDCheck0(0));
  std::vector<int> fields{glza::DecodeSIDFinish(0)};
  if (fields[0] == 15) {
    // Leading 3s, then a digit below 2 (t more digits) or 2 (t + 1 more).
    int t = 0, d;
    while ((d = glza::DecodeExtraLength()) == 3) {
      fields.push_back(3);
      t++;
    }
    fields.push_back(d);
    for (int k = 0; k < t + (d == 2 ? 1 : 0); k++) fields.push_back(glza::DecodeExtraLength());
  }
  return fields;
}

TEST(GlzaEncode, ExtraLengthDigits) {
  struct {
    int length;
    std::vector<int> fields;
  } cases[] = {{2, {1}},          {15, {14}},          {16, {15, 0}},       {17, {15, 1}},
               {18, {15, 2, 0}},  {20, {15, 2, 2}},    {22, {15, 3, 0, 0}}, {30, {15, 3, 2, 0, 0}},
               {29, {15, 3, 1, 3}}, {62, {15, 3, 3, 1, 0, 0}}};
  for (auto& c : cases) {
    builder g(0);
    g.ref(0).ref(0).def(0);
    for (int k = 0; k < c.length; k++) g.b(uint8_t('a' + k % 26));
    EXPECT_EQ(c.fields, first_definition_length(encode(g.g))) << c.length;
  }
  // A rule used once inside the definition counts with its own symbols.
  builder g(0);
  g.ref(0).ref(0).def(0).s("abcdefgh").ref(1).def(1).s("ijklmnopq");
  EXPECT_EQ((std::vector<int>{15, 1}), first_definition_length(encode(g.g)));
}

std::vector<std::pair<uint32_t, uint8_t>> seen_lengths;

TEST(GlzaEncode, CodeLengthsOnLargeAlphabet) {
  // 3,000 frequent rules of two bytes with 16 to 40 uses, 300 rare ones, one
  // dominant byte.
  builder g(0);
  std::mt19937 rng(7);
  const uint32_t kRules = 3300;
  std::vector<uint32_t> uses;
  for (uint32_t r = 0; r < kRules; r++)
    for (uint32_t k = 0; k < (r < 3000 ? 16 + r % 25 : 2 + r % 14); k++) uses.push_back(r);
  std::shuffle(uses.begin(), uses.end(), rng);
  for (size_t i = 0; i < uses.size(); i++) {
    g.ref(uses[i]);
    for (int k = 0; k < 4; k++) g.b('a');
  }
  for (uint32_t r = 0; r < kRules; r++) g.def(r).b(uint8_t(0x80 + r % 64)).b(uint8_t(0x80 + r / 64));
  seen_lengths.clear();
  glza::GLZAencode_length_hook = [](uint32_t inst, uint8_t len) { seen_lengths.push_back({inst, len}); };
  const bytes s = encode(g.g);
  glza::GLZAencode_length_hook = nullptr;
  ASSERT_GT(seen_lengths.size(), 3002u);
  const uint8_t num_inst = seen_lengths.back().second;
  const uint8_t mcl = seen_lengths[seen_lengths.size() - 2].second;
  seen_lengths.resize(seen_lengths.size() - 2);
  const header h = parse(s);
  EXPECT_EQ(mcl, h.mcl);
  EXPECT_EQ(num_inst, h.num_inst);
  EXPECT_LE(num_inst, 36);
  EXPECT_LE(mcl, 25);
  const uint8_t first = seen_lengths[0].second;
  EXPECT_EQ(first, h.m + 1);
  uint8_t prev = first;
  for (auto [inst, len] : seen_lengths) {
    if (inst <= 15) {
      EXPECT_GE(len, 2);
      EXPECT_LE(len, mcl);
      continue;
    }
    EXPECT_GE(len, prev) << inst;
    EXPECT_LE(len, h.mrcl);
    EXPECT_LE(len, 25);
    prev = len;
  }
  EXPECT_LT(first, 4);  // the dominant byte
}

TEST(GlzaEncode, MarkovSourceNearItsEntropy) {
  // Order-1 Markov source over 16 byte values (half of them above 0x7F, so
  // byte data); H is the empirical conditional entropy of the sequence.
  const size_t n = 200000;
  std::mt19937 rng(11);
  std::vector<std::vector<double>> p(16, std::vector<double>(16));
  for (auto& row : p) {
    double sum = 0;
    for (auto& v : row) sum += (v = std::pow(std::uniform_real_distribution<double>(0, 1)(rng), 4));
    for (auto& v : row) v /= sum;
  }
  std::vector<int> seq(n);
  std::vector<std::vector<double>> counts(16, std::vector<double>(16));
  int state = 0;
  for (size_t i = 0; i < n; i++) {
    std::discrete_distribution<int> next(p[size_t(state)].begin(), p[size_t(state)].end());
    const int x = next(rng);
    if (i) counts[size_t(state)][size_t(x)]++;
    seq[i] = state = x;
  }
  double bits = 0;
  for (auto& row : counts) {
    double t = 0;
    for (double c : row) t += c;
    for (double c : row)
      if (c > 0) bits -= c * std::log2(c / t);
  }
  bytes grammar{0};
  for (int v : seq) grammar.push_back(uint8_t(v * 16 + 3));
  const bytes s = encode(grammar);
  EXPECT_EQ(0, parse(s).utf8);
  RecordProperty("stream_per_entropy", std::to_string(double(s.size()) / (bits / 8)));
  EXPECT_LE(double(s.size()), 1.05 * bits / 8 + 2048) << "H = " << bits / n << " bits per byte";
}

TEST(GlzaEncode, FixturesAreDeterministicAndFileOutputMatches) {
  for (const auto& f : glza_grammars::fixtures()) {
    const bytes a = encode(f.grammar), b = encode(f.grammar);
    EXPECT_EQ(a, b) << f.name;
    EXPECT_LT(a.size(), f.grammar.size()) << f.name;
    FILE* fd = tmpfile();
    ASSERT_NE(nullptr, fd);
    uint64_t n = 0;
    ASSERT_EQ(1, glza::GLZAencode(f.grammar.size(), f.grammar.data(), &n, nullptr, fd, f.grammar.size(), 0));
    EXPECT_EQ(a.size(), n);
    rewind(fd);
    bytes back(n + 1);
    EXPECT_EQ(n, fread(back.data(), 1, back.size(), fd));
    back.resize(n);
    fclose(fd);
    EXPECT_EQ(a, back) << f.name;
  }
}

TEST(GlzaEncode, MalformedGrammarsFail) {
  const bytes cases[] = {
      hex("00 41 FE 00 00 05"),      // reference to an undefined rule
      hex("00 41 FE 00"),            // reference cut short
      hex("00 FE 00 00 00 FF 00 00 00 41"),  // a definition of one symbol
      // Capital-encoded text breaking the marker rules: the models would code
      // a zero-width interval there.
      hex("01 61 41 62 61 62"),  // a capital other than the markers
      hex("01 61 43 2E 61 62"),  // a marker not followed by a lower-case letter
      hex("01 61 0A 61 61 62"),  // a line feed not followed by a space
  };
  for (const auto& g : cases) {
    bytes out(256);
    uint64_t n = 0;
    EXPECT_EQ(0, glza::GLZAencode(g.size(), g.data(), &n, out.data(), nullptr, 10, out.size()));
  }
}

}  // namespace
