// GLZA grammar construction: every grammar must expand back to the formatted
// input (text, UTF-8 text, binary data, capital-encoded text, inputs that the
// UTF-8 scan must leave as bytes), be accepted by the encoder, stay the same
// on repeated runs, keep the rules of a grammar fed in again, and end early
// but soundly when the work block is too small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GLZAcompress.h"
#include "GLZAencode.h"
#include "GLZAformat.h"
#include "glza.h"
#include "glza_grammars.h"
#include "glza_test_data.h"

namespace {

using glza_data::bytes;
using glza_grammars::builder;

// Formatted input: the format byte, then the bytes with 0xFE and 0xFF escaped.
bytes formatted(uint8_t format, const bytes& data) {
  builder g(format);
  for (uint8_t v : data) g.b(v);
  return g.g;
}

// The ThreadSanitizer program runs only the threaded-versus-single test: the
// others check the grammar, which AddressSanitizer covers.
#ifdef QUINDLE_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "grammar checks run under AddressSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

bytes grammar_of(const bytes& in, glza::GLZA_params* params = nullptr) {
  bytes copy = in;
  uint8_t* out = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(1, glza::GLZAcompress(copy.size(), copy.data(), &n, &out, params));
  EXPECT_EQ(in, copy);  // the input is only read
  bytes g(out, out + n);
  free(out);
  return g;
}

size_t definitions(const bytes& g) {
  size_t k = 0;
  for (size_t i = 1; i < g.size();) {
    if (g[i] >= 0xFE && i + 1 < g.size() && g[i + 1] == 0xFF) {
      i += 2;
    } else if (g[i] >= 0xFE) {
      k += g[i] == 0xFF;
      i += 4;
    } else {
      i++;
    }
  }
  return k;
}

bytes utf8_text(size_t n) {
  const uint32_t cps[] = {0x4E2D, 0x6587, 0x5B57, 0x3042, 0x20, 0x3B1, 0x3B2, 0xE9, 0x1F600, 0x41, 0x42};
  bytes out;
  uint32_t x = 5;
  while (out.size() < n) {
    x = x * 1103515245 + 12345;
    const bytes c = glza_grammars::utf8(cps[(x >> 16) % 11]);
    out.insert(out.end(), c.begin(), c.end());
    if ((x >> 20) % 3 == 0) {
      const bytes w = glza_grammars::utf8(0x4E2D);
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(' ');
    }
  }
  return out;
}

struct input_case {
  const char* name;
  bytes in;
};

std::vector<input_case> inputs() {
  bytes overlong = glza_data::text(3000);
  for (size_t i = 100; i + 2 < overlong.size(); i += 300) overlong[i] = 0xC0, overlong[i + 1] = 0x80;
  bytes big_cp = glza_data::text(3000);
  const bytes far = glza_grammars::utf8(0x90000);
  big_cp.insert(big_cp.begin() + 1500, far.begin(), far.end());
  bytes cut = utf8_text(3000);
  cut.push_back(0xE4);
  cut.push_back(0xB8);
  // Capital-encoded text as the preprocessing writes it.
  bytes text = glza_data::text(4000);
  uint8_t* cap_buf = nullptr;
  uint64_t cap_size = 0;
  EXPECT_EQ(1, glza::GLZAformat(text.size(), text.data(), &cap_size, &cap_buf));
  bytes capital_formatted(cap_buf, cap_buf + cap_size);
  free(cap_buf);
  EXPECT_EQ(1, capital_formatted[0]);
  return {
      {"text", formatted(0, glza_data::text(6000))},
      {"utf8", formatted(0, utf8_text(6000))},
      {"binary", formatted(0, glza_data::sample_prefix("geo.protodata", 6000))},
      {"random bytes with escapes", formatted(0, glza_data::random_bytes(3000, 3))},
      {"periodic", formatted(0, glza_data::periodic(5000, 7))},
      {"capital", capital_formatted},
      {"delta", formatted(2, glza_data::periodic(4000, 12))},
      {"overlong forms", formatted(0, overlong)},
      {"code point above 0x7FFFF", formatted(0, big_cp)},
      {"cut last character", formatted(0, cut)},
      {"one byte", formatted(0, {'x'})},
      {"runs of one symbol", formatted(0, bytes(3000, 'a'))},
  };
}

TEST(GlzaCompress, GrammarExpandsToItsInput) {
  SKIP_UNDER_TSAN();
  for (const auto& c : inputs()) {
    const bytes g = grammar_of(c.in);
    ASSERT_FALSE(g.empty()) << c.name;
    EXPECT_EQ(c.in[0], g[0]) << c.name;
    const bytes want(c.in.begin() + 1, c.in.end());
    bytes plain;  // the input's bytes with the escapes undone
    for (size_t i = 1; i < c.in.size(); i++) {
      plain.push_back(c.in[i]);
      if (c.in[i] >= 0xFE) i++;
    }
    EXPECT_EQ(plain, glza_grammars::expand(g)) << c.name;
    // The encoder takes it.
    bytes out(g.size() * 2 + 4096);
    uint64_t n = 0;
    ASSERT_EQ(1, glza::GLZAencode(g.size(), g.data(), &n, out.data(), nullptr, plain.size(), out.size())) << c.name;
    // ... and the decoder gives back the grammar's bytes (the inverse
    // transforms apply only to formats 1 and up).
    if (c.in[0] == 0) {
      bytes back(plain.size() + 1);
      uint64_t m = plain.size();
      ASSERT_NE(nullptr, glza::GLZAdecode(n, out.data(), &m, back.data(), nullptr)) << c.name;
      back.resize(m);
      EXPECT_EQ(plain, back) << c.name;
    }
  }
}

TEST(GlzaCompress, RepeatedStringsBecomeRules) {
  SKIP_UNDER_TSAN();
  const bytes text = formatted(0, glza_data::text(6000));
  const bytes g = grammar_of(text);
  EXPECT_GT(definitions(g), 20u);
  // The rules pay: the grammar codes smaller than the input without rules.
  auto coded = [](const bytes& grammar) {
    bytes out(grammar.size() * 2 + 4096);
    uint64_t n = 0;
    EXPECT_EQ(1, glza::GLZAencode(grammar.size(), grammar.data(), &n, out.data(), nullptr, 6000, out.size()));
    return n;
  };
  EXPECT_LT(coded(g) * 10, coded(text) * 9);
  // A run of one symbol has no entropy to save; two symbols repeating do.
  EXPECT_EQ(formatted(0, bytes(3000, 'a')), grammar_of(formatted(0, bytes(3000, 'a'))));
  bytes ab;
  for (int k = 0; k < 1500; k++) ab.insert(ab.end(), {'a', 'b', 'a', 'a', 'b'});
  EXPECT_LT(grammar_of(formatted(0, ab)).size(), 200u);
}

TEST(GlzaCompress, NoRepeatedStringGivesTheInput) {
  SKIP_UNDER_TSAN();
  bytes distinct;
  for (int v = 0; v < 256; v++) distinct.push_back(uint8_t((v * 97) & 0xFF));
  for (const bytes& in : {formatted(0, distinct), formatted(0, {'a', 'b', 'c'}), formatted(3, {1, 2})})
    EXPECT_EQ(in, grammar_of(in));
}

TEST(GlzaCompress, GrammarFedAgainKeepsItsRules) {
  SKIP_UNDER_TSAN();
  const bytes in = formatted(0, glza_data::text(5000));
  const bytes g = grammar_of(in);
  const size_t rules = definitions(g);
  const bytes again = grammar_of(g);
  EXPECT_GE(definitions(again), rules);
  EXPECT_EQ(glza_grammars::expand(g), glza_grammars::expand(again));
  // A hand-written grammar's rules are kept too, and referenced by new ones.
  builder h(0);
  for (int k = 0; k < 40; k++) h.s("the ").ref(0).s(" said the cat. ");
  h.def(0).s("quick brown fox");
  const bytes fed = grammar_of(h.g);
  EXPECT_GE(definitions(fed), 1u);
  EXPECT_EQ(glza_grammars::expand(h.g), glza_grammars::expand(fed));
}

TEST(GlzaCompress, GivenRamSize) {
  SKIP_UNDER_TSAN();
  const bytes in = formatted(0, glza_data::text(20000));
  glza::GLZA_params p{};
  p.RAM_size_given = 1;
  // Below 5 bytes per input byte: refused.
  p.RAM_size_MB = 0.09;
  bytes copy = in;
  uint8_t* out = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(0, glza::GLZAcompress(copy.size(), copy.data(), &n, &out, &p));
  // Just above it there is no room for a pass: the grammar so far (the input).
  p.RAM_size_MB = 0.11;
  EXPECT_EQ(in, grammar_of(in, &p));
  // With room for the passes the grammar still expands to the input.
  p.RAM_size_MB = 50.0;
  const bytes g = grammar_of(in, &p);
  EXPECT_EQ(glza_grammars::expand(in), glza_grammars::expand(g));
}

}  // namespace

namespace {

// The ranges, node ranges and slices are fixed: worker threads change nothing.
TEST(GlzaCompress, ThreadedEqualsSingleThreaded) {
  const bytes cases[] = {formatted(0, glza_data::text(12000)),
                         formatted(0, glza_data::sample_prefix("geo.protodata", 12000)),
                         formatted(0, utf8_text(8000))};
  for (const bytes& in : cases) {
    const bytes threaded = grammar_of(in);
    glza::GLZAcompress_single_thread = true;
    const bytes single = grammar_of(in);
    glza::GLZAcompress_single_thread = false;
    EXPECT_EQ(single, threaded);
    EXPECT_EQ(threaded, grammar_of(in));
  }
}

}  // namespace
