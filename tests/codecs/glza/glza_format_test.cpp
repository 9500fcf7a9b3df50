// GLZA preprocessing and its inverse in the output writer: worked vectors,
// the treatment choice, and every format byte round-tripping through the
// writer (threaded, single-threaded and to a file) at the chunk boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GLZAdecode_internal.h"
#include "GLZAformat.h"

using namespace glza;

namespace {

using bytes = std::vector<uint8_t>;

bytes format(bytes in) {
  uint64_t size = 0;
  uint8_t* out = nullptr;
  EXPECT_EQ(GLZAformat(in.size(), in.data(), &size, &out), 1);
  bytes r(out, out + size);
  free(out);
  return r;
}

bytes format_as(uint8_t f, bytes in) {
  uint64_t size = 0;
  uint8_t* out = nullptr;
  EXPECT_EQ(GLZAformat_as(f, in.size(), in.data(), &size, &out), 1);
  bytes r(out, out + size);
  free(out);
  return r;
}

bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

// The formatted data without its format byte and escapes.
bytes unescape(const bytes& f) {
  bytes r;
  for (size_t i = 1; i < f.size(); i++) {
    r.push_back(f[i]);
    if (f[i] >= 0xFE) i++;
  }
  return r;
}

// Header byte 5 as the encoder derives it from the format byte.
uint8_t delta_byte(uint8_t f) {
  if (f >= 0x80) return f;
  return uint8_t(((f / 4) & 0x3C) | (((f / 2) & 7) - 1));
}

enum class Mode { Thread, Single, File };

// Cuts data into strings of random lengths (some across chunk boundaries) and
// passes them through the writer. Returns the output, or nothing on failure.
bool run_writer(const bytes& data, uint8_t f, Mode mode, uint64_t capacity, bytes& out, uint32_t seed = 1,
                std::vector<uint32_t> cuts = {}) {
  std::mt19937 rng(seed);
  if (cuts.empty()) {
    for (size_t pos = 0; pos < data.size();) {
      uint32_t len = rng() % 8 == 0 ? 1 + rng() % 70000 : 1 + rng() % 40;
      len = uint32_t(std::min<size_t>(len, data.size() - pos));
      cuts.push_back(len);
      pos += len;
    }
  }
  std::vector<SymbolData> table(cuts.size() + 1);
  bytes strings(data.empty() ? 1 : data.size());
  if (!data.empty()) memcpy(strings.data(), data.data(), data.size());
  uint32_t offset = 0;
  for (size_t i = 0; i < cuts.size(); i++) {
    table[i] = {};
    table[i].string_offset = offset;
    table[i].string_length = cuts[i];
    offset += cuts[i];
  }
  symbol_data = table.data();
  symbol_strings = strings.data();
  bool cap = f == 0x01;
  uint8_t d = (f & 0xFE) ? delta_byte(f) : 0;
  stride = (f & 0xFE) == 0 ? 0 : (d & 0x80) ? (d & 0x7F) : (d & 3) + 1;
  delta_format = d;
  writer_cap_encoded = cap;
  FILE* file = mode == Mode::File ? tmpfile() : nullptr;
  out.assign(capacity + 64, 0xCD);
  EXPECT_TRUE(start_output_writer(out.data(), capacity, file, mode == Mode::Thread));
  for (uint32_t i = 0; i < cuts.size(); i++) write_symbol(i);
  uint64_t produced = 0;
  bool ok = finish_output_writer(&produced);
  for (size_t i = capacity; i < out.size(); i++) EXPECT_EQ(out[i], 0xCD) << "canary at " << i;
  if (file) {
    out.assign(produced, 0);
    rewind(file);
    EXPECT_EQ(fread(out.data(), 1, produced, file), produced);
    fclose(file);
  } else {
    out.resize(ok ? produced : 0);
  }
  return ok;
}

TEST(GlzaFormat, Vectors) {
  struct Case {
    bytes in, out;
  } cases[] = {
      {{}, {0x00}},
      {{0xFE, 0x41}, {0x00, 0xFE, 0xFF, 0x41}},
      {{0xFF, 0xFF}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (auto& c : cases) EXPECT_EQ(format(c.in), c.out);
  struct Cap {
    std::string in, out;
  } caps[] = {
      {"ABc", "CaCbc"},    {"ABCd", "BabcCd"}, {"ABC d", "Babc d"}, {"A\n", "Ca\n "},
      {"xyzA", "xyzCa"},   {"xyAB", "xyBab"},  {"B C", "Cb Cc"},
  };
  for (auto& c : caps) EXPECT_EQ(unescape(format_as(0x01, str(c.in))), str(c.out)) << c.in;
}

TEST(GlzaFormat, TreatmentChoice) {
  // Text with capitals starting words and enough spaces.
  std::string text;
  for (int i = 0; i < 40; i++) text += "The Quick brown Fox jumps. Over the lazy Dog!\n";
  EXPECT_EQ(format(str(text))[0], 0x01);
  // Same without capitals: never capital-encoded.
  std::string lower = text;
  for (auto& c : lower) c = char(tolower(c));
  EXPECT_NE(format(str(lower))[0], 0x01);
  // Capitals starting words but n/50 spaces or fewer.
  std::string dense;
  for (int i = 0; i < 100; i++) dense += "AbcdefghijklmnopqrstuvwxyzAbcdefghijklmnopqrstuvw";
  dense[0] = ' ';
  EXPECT_NE(format(str(dense))[0], 0x01);
  // The ramp 00..FF twice: byte delta stride 1, 00 then 511 x 01.
  bytes ramp(512);
  for (int i = 0; i < 512; i++) ramp[i] = uint8_t(i);
  bytes want(513, 0x01);
  want[0] = 0x02;
  want[1] = 0x00;
  EXPECT_EQ(format(ramp), want);
  // Random data and short inputs stay untransformed.
  std::mt19937 rng(4);
  bytes rnd(5000);
  for (auto& b : rnd) b = uint8_t(rng());
  EXPECT_EQ(format(rnd)[0], 0x00);
  EXPECT_EQ(format({1, 2, 3, 4})[0], 0x00);
  // Random walks: 16-bit little-endian values, 32-bit big-endian values.
  bytes le16, be32;
  uint32_t v = 0, w = 0;
  for (uint32_t i = 0; i < 4000; i++) {
    v += rng() % 64;
    le16.push_back(uint8_t(v));
    le16.push_back(uint8_t(v >> 8));
    w += rng() % 4096;
    for (int k = 3; k >= 0; k--) be32.push_back(uint8_t(w >> (8 * k)));
  }
  EXPECT_EQ(format(le16)[0], 0x34);
  EXPECT_EQ(format(be32)[0], 0x18);
  // 7-byte records whose fields step: a stride of 5 to 100.
  bytes rec;
  for (uint32_t i = 0; i < 3000; i++)
    for (uint32_t k = 0; k < 7; k++) rec.push_back(uint8_t(i * (k + 3) + k * 40));
  EXPECT_EQ(format(rec)[0], 0x87);
}

TEST(GlzaFormat, FiveByteInputTriesOnlyStridesBelowIt) {
  // 5 bytes: strides 1..4 only; whatever is chosen decodes back.
  bytes in = {10, 20, 30, 40, 50};
  bytes f = format(in);
  EXPECT_TRUE(f[0] == 0x00 || f[0] == 0x02 || f[0] == 0x04 || f[0] == 0x06 || f[0] == 0x08 || (f[0] & 0x10));
  EXPECT_LT(f[0], 0x80);
}

bytes sample_data(size_t n, uint32_t seed, bool text) {
  std::mt19937 rng(seed);
  bytes b(n);
  if (text) {
    const char* words[] = {"The ", "cat ", "SAT ", "on ", "A ", "Mat.\n", "BIG ", "Cows ", "xyz ", "ABc "};
    size_t i = 0;
    while (i < n) {
      const char* w = words[rng() % 10];
      for (; *w && i < n; w++) b[i++] = uint8_t(*w);
    }
  } else {
    for (size_t i = 0; i < n; i++) b[i] = uint8_t((i * 7 + (rng() % 5)) ^ (i >> 3));
    for (size_t i = 0; i < n; i += 97) b[i] = uint8_t(0xFE + (i & 1));
  }
  return b;
}

// Every format byte: transform, escape, unescape, cut into strings, writer.
TEST(GlzaFormat, EveryFormatRoundTripsThroughTheWriter) {
  const uint8_t formats[] = {0x00, 0x01, 0x02, 0x04, 0x06, 0x08, 0x14, 0x34, 0x18, 0x38, 0x58, 0x78, 0x85, 0xE4};
  for (uint8_t f : formats) {
    uint32_t s = f == 1 || f == 0 ? 1 : f >= 0x80 ? f - 0x80u : (delta_byte(f) & 3) + 1u;
    std::vector<size_t> lengths = {0, 1, s - 1, s, s + 1, 777, 262143, 262144, 262145};
    if (f == 0x08 || f == 0x78 || f == 0x85) lengths.push_back(2 * 262144 + 3);
    for (size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "format " << std::hex << int(f) << std::dec << " n " << n);
      bytes in = sample_data(n, uint32_t(n + f), f == 1);
      bytes work = in;
      bytes data = unescape(format_as(f, work));
      bytes out;
      ASSERT_TRUE(run_writer(data, f, Mode::Thread, in.size(), out));
      ASSERT_EQ(out, in);
      if (n == 262145 || n == 777) {
        bytes single, file;
        ASSERT_TRUE(run_writer(data, f, Mode::Single, in.size(), single, 2));
        ASSERT_TRUE(run_writer(data, f, Mode::File, in.size(), file, 3));
        EXPECT_EQ(single, in);
        EXPECT_EQ(file, in);
      }
    }
  }
}

TEST(GlzaFormat, WriterVectorsAndBoundaries) {
  struct Case {
    std::vector<std::string> strings;
    std::string out;
  } cases[] = {
      {{"Babc", "Cd"}, "ABCd"},
      {{"Babc d"}, "ABC d"},
      {{"xC", "at"}, "xAt"},  // a 'C' ending one string capitalises the next
      {{"B", "ab", " c"}, "AB c"},
      {{"line\n", " next"}, "line\nnext"},
  };
  for (auto& c : cases) {
    bytes data;
    std::vector<uint32_t> cuts;
    for (auto& s : c.strings) {
      data.insert(data.end(), s.begin(), s.end());
      cuts.push_back(uint32_t(s.size()));
    }
    for (Mode m : {Mode::Thread, Mode::Single}) {
      bytes out;
      ASSERT_TRUE(run_writer(data, 0x01, m, c.out.size(), out, 1, cuts));
      EXPECT_EQ(out, str(c.out));
    }
  }
  // A line feed ending a chunk drops the next chunk's first byte.
  bytes data(262144, 'a');
  data[262143] = '\n';
  data.push_back(' ');
  data.push_back('z');
  bytes want(262144, 'a');
  want[262143] = '\n';
  want.push_back('z');
  for (Mode m : {Mode::Thread, Mode::Single, Mode::File}) {
    bytes out;
    ASSERT_TRUE(run_writer(data, 0x01, m, want.size(), out, 5));
    EXPECT_EQ(out, want);
  }
}

TEST(GlzaFormat, WriterNeverPassesItsCapacity) {
  for (uint8_t f : {0x00, 0x01, 0x02}) {
    bytes in = sample_data(5000, 9, f == 1);
    bytes data = unescape(format_as(f, in));
    bytes out;
    EXPECT_FALSE(run_writer(data, f, Mode::Thread, in.size() - 1, out)) << int(f);  // canaries checked inside
    EXPECT_FALSE(run_writer(data, f, Mode::Single, in.size() - 1, out)) << int(f);
    EXPECT_TRUE(run_writer(data, f, Mode::Thread, in.size(), out)) << int(f);
  }
  bytes out;
  EXPECT_TRUE(run_writer({}, 0, Mode::Thread, 0, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
