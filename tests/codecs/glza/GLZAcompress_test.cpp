// GLZA grammar construction: every grammar must expand back to the formatted
// input (text, UTF-8 text, binary data, capital-encoded text, inputs that the
// UTF-8 scan must leave as bytes), be accepted by the encoder, stay the same
// on repeated runs, keep the rules of a grammar fed in again, and end early
// but soundly when the work block is too small.
#include <gtest/gtest.h>

#include <algorithm>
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

// The ThreadSanitizer program runs only the tests that compare threaded runs:
// the others check the grammar, which AddressSanitizer covers.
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
  // The same with the substitution parsed in slices by finder threads.
  const bytes& text = cases[0];
  const bytes whole = grammar_of(text);
  glza::GLZAcompress_finder_threshold = 1000;
  EXPECT_EQ(whole, grammar_of(text));
  glza::GLZAcompress_single_thread = true;
  EXPECT_EQ(whole, grammar_of(text));
  glza::GLZAcompress_single_thread = false;
  glza::GLZAcompress_finder_threshold = 1000000;
}

#if defined(__SANITIZE_ADDRESS__)
#define GLZA_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLZA_ASAN_BUILD 1
#endif
#endif

// Over 1,000,000 symbols the finder threads parse the substitution in
// slices: threaded runs repeat, and equal a single-threaded run that parses
// the array in one piece. Slow under AddressSanitizer, so it runs in the
// optimized and ThreadSanitizer programs.
TEST(GlzaCompress, JoinedSampleTextsGiveOneGrammar) {
#ifdef GLZA_ASAN_BUILD
  GTEST_SKIP() << "runs in the ThreadSanitizer program";
#endif
  bytes text;
  for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"}) {
    const bytes b = glza_data::sample_prefix(name, SIZE_MAX);
    text.insert(text.end(), b.begin(), b.end());
  }
  uint8_t* buf = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(1, glza::GLZAformat(text.size(), text.data(), &size, &buf));
  const bytes in(buf, buf + size);
  free(buf);
  ASSERT_GT(in.size(), 1100000u);
  const uint64_t carries = glza::GLZAcompress_finder_carries;
  const bytes threaded = grammar_of(in);
  EXPECT_NE(carries, glza::GLZAcompress_finder_carries) << "no match ran past a slice stop";
  EXPECT_EQ(threaded, grammar_of(in));
  glza::GLZAcompress_single_thread = true;
  glza::GLZAcompress_finder_threshold = UINT32_MAX;
  const bytes single = grammar_of(in);
  glza::GLZAcompress_single_thread = false;
  glza::GLZAcompress_finder_threshold = 1000000;
  EXPECT_EQ(threaded, single);
}

}  // namespace

namespace {

// Left-to-right count of the non-overlapping occurrences of s in a.
uint32_t greedy_count(const std::vector<uint32_t>& a, const std::vector<uint32_t>& s) {
  uint32_t count = 0;
  for (size_t i = 0; i + s.size() <= a.size();) {
    if (std::equal(s.begin(), s.end(), a.begin() + i)) {
      count++;
      i += s.size();
    } else {
      i++;
    }
  }
  return count;
}

// Every node counts the non-overlapping occurrences of its string, and a
// string ends at the first marker it reaches.
void check_tree(const std::vector<uint32_t>& a, uint32_t num_symbols, const std::string& name) {
  const auto tree = glza::GLZAcompress_suffix_tree(a, num_symbols);
  ASSERT_FALSE(tree.empty()) << name;
  for (const auto& n : tree) {
    const auto marker = std::find_if(n.string.begin(), n.string.end(), [](uint32_t v) { return v >= 0x80000000u; });
    if (marker != n.string.end()) {
      EXPECT_EQ(marker + 1, n.string.end()) << name << ": a string crosses a marker";
      EXPECT_EQ(1u, n.instances) << name;
    } else {
      EXPECT_EQ(greedy_count(a, n.string), n.instances) << name << ": string of " << n.string.size();
    }
  }
}

TEST(GlzaCompress, SuffixTreeCountsNonOverlappingOccurrences) {
  SKIP_UNDER_TSAN();
  // Six equal symbols: two of them occur 3 times, three of them twice.
  const std::vector<uint32_t> six(6, 1);
  const auto tree = glza::GLZAcompress_suffix_tree(six, 2);
  auto instances_of = [&](size_t len) {
    for (const auto& n : tree)
      if (n.string == std::vector<uint32_t>(len, 1)) return n.instances;
    return 0u;
  };
  EXPECT_EQ(3u, instances_of(2));
  EXPECT_EQ(2u, instances_of(3));
  check_tree(six, 2, "six equal symbols");
  check_tree({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 2, "runs around one other");
  check_tree({0, 1, 0, 1, 0, 1, 0x80000000u, 0, 1, 0, 1}, 2, "marker between repeats");
  check_tree(std::vector<uint32_t>(45, 0), 1, "a run longer than the eight-symbol compares");

  uint32_t x = 77;
  for (int round = 0; round < 60; round++) {
    const uint32_t symbols = 2 + round % 3;
    std::vector<uint32_t> a;
    uint32_t markers = 0;
    const size_t n = 20 + round * 5;
    while (a.size() < n) {
      x = x * 1103515245 + 12345;
      const uint32_t r = x >> 16;
      if (r % 23 == 0)
        a.push_back(0x80000000u | markers++);
      else if (r % 7 == 0)
        a.insert(a.end(), 1 + r % 29, r % symbols);  // runs, overlapping their own repeats
      else
        a.push_back((r >> 3) % symbols);
    }
    check_tree(a, symbols, "random " + std::to_string(round));
  }
}

// The bytes 81 F0 10 81 F0 11 81 F0 12 81 F0 13, then a 111-symbol string of
// 0x81, 0x82 and 0x83 (c, a, b) that repeats with periods of three shifted
// against each other: inserting one of its suffixes splits node after node
// for overlap.
glza_data::bytes shifted_periods() {
  glza_data::bytes b = glza_data::hex("81F010 81F011 81F012 81F013");
  for (const char* c = "cbacbacaacaacaacaacaacaaccaccbccbccbccbccbccbccbccbccbccbccbccbc"
                       "bccbccbccbccbccbccbccbccbccbccbccbccbccbccbccbc";
       *c; c++)
    b.push_back(*c == 'c' ? 0x81 : *c == 'a' ? 0x82 : 0x83);
  return b;
}

// (aab)^k ab (aab)^k: its costliest suffix takes one node for every divisor
// of k and two more.
std::vector<uint32_t> aab_shifted(int k) {
  std::vector<uint32_t> v;
  for (int r = 0; r < k; r++) v.insert(v.end(), {0, 0, 1});
  v.insert(v.end(), {0, 1});
  for (int r = 0; r < k; r++) v.insert(v.end(), {0, 0, 1});
  return v;
}

// A builder never writes a node at or past its range's limit, whatever the
// limit: near it, a suffix that needs more nodes than are left stops the
// builder first (range 0's scan and the building threads alike). Otherwise it
// stops only once fewer than four nodes are left, so it stops within one
// suffix's nodes of the limit.
TEST(GlzaCompress, BuildersStayInsideTheirNodeRanges) {
  SKIP_UNDER_TSAN();
  struct range_case {
    const char* name;
    std::vector<uint32_t> symbols;
    uint32_t num_symbols, min_symbol, max_symbol;
    uint32_t most;  // no suffix takes more nodes
  };
  const glza_data::bytes issue = shifted_periods();
  const std::vector<uint32_t> issue_symbols(issue.begin(), issue.end());
  const range_case cases[] = {
      {"shifted periods, all first symbols", issue_symbols, 256, 0, 255, 7},
      {"shifted periods, range 0 of a pass", issue_symbols, 256, 0, 0x81, 7},
      {"shifted periods, one first symbol", issue_symbols, 256, 0x81, 0x81, 7},
      {"(aab)^12 ab (aab)^12", aab_shifted(12), 2, 0, 1, 8},
      {"(aab)^36 ab (aab)^36", aab_shifted(36), 2, 0, 1, 11},
      {"(aab)^120 ab (aab)^120", aab_shifted(120), 2, 0, 1, 18},
  };
  for (const auto& c : cases) {
    for (const bool first_range : {true, false}) {
      const std::string name = std::string(c.name) + (first_range ? ", range 0's scan" : ", building thread");
      const uint32_t room = uint32_t(8 * c.symbols.size() + 64);
      const uint32_t all = glza::GLZAcompress_build_range(c.symbols, c.num_symbols, c.min_symbol, c.max_symbol,
                                                          room, first_range);
      ASSERT_LT(all, room - 4) << name;
      bool stopped_short = false;  // a suffix that did not fit stopped the builder
      bool overrun = false;
      uint32_t before = 0;
      for (uint32_t limit = 5; limit <= all + 4; limit++) {
        const uint32_t highest = glza::GLZAcompress_build_range(c.symbols, c.num_symbols, c.min_symbol,
                                                                c.max_symbol, limit, first_range);
        if (highest >= limit) {
          ADD_FAILURE() << name << ": node " << highest << " written past nodes 1 to " << limit - 1;
          overrun = true;
          break;
        }
        EXPECT_GE(highest, before) << name << ", limit " << limit;
        if (highest != all) {
          EXPECT_GE(highest + c.most, limit) << name << ": stopped early at limit " << limit;
        }
        stopped_short |= highest != all && highest + 4 < limit;
        before = highest;
      }
      if (!overrun) {
        EXPECT_TRUE(stopped_short) << name;
      }
    }
  }
}

// The shifted periods in a whole pass: with 0.048328 MB, range 0 has nodes 1
// to 89 and one of its suffixes would take nodes 85 to 91, two of range 1's.
// No builder writes another's nodes (the ThreadSanitizer program checks the
// threaded runs), and every run gives the single-threaded grammar, which
// expands to the input.
TEST(GlzaCompress, SmallNodeRangesGiveOneGrammar) {
  const bytes in = formatted(0, shifted_periods());
  glza::GLZA_params p{};
  p.RAM_size_given = 1;
  p.RAM_size_MB = 0.048328;
  glza::GLZAcompress_single_thread = true;
  const bytes single = grammar_of(in, &p);
  glza::GLZAcompress_single_thread = false;
  EXPECT_EQ(glza_grammars::expand(in), glza_grammars::expand(single));
  for (int run = 0; run < 8; run++) EXPECT_EQ(single, grammar_of(in, &p)) << "run " << run;
}

}  // namespace

namespace {

struct rank_case {
  const char* name;
  std::vector<uint32_t> symbols;  // a = 0, b = 1, c = 2, d = 3; 10 and up occur once
  uint32_t max_scores;
  double min_score;
  std::vector<glza::GLZAcompress_entry> entries;
  std::vector<std::pair<uint32_t, bool>> want;  // (first occurrence's end, flagged) in rank order
  double want_min_score;
};

std::vector<uint32_t> distinct(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t k = 0; k < n; k++) v.push_back(10 + k);
  return v;
}

TEST(GlzaCompress, RankingAndConflicts) {
  SKIP_UNDER_TSAN();
  constexpr uint32_t a = 0, b = 1, c = 2, d = 3;
  const rank_case cases[] = {
      {"below min_score never enters", distinct(40), 10, 10.0, {{9.5, 5, 9, 2}, {12.0, 20, 30, 2}}, {{20, false}}, 10.0},
      {"equal scores stay ahead", distinct(40), 10, 1.0,
       {{5.0, 5, 9, 2}, {5.0, 20, 30, 2}, {6.0, 13, 16, 2}},
       {{13, false}, {5, false}, {20, false}}, 1.0},
      {"a full list drops its last and raises min_score", distinct(70), 2, 1.0,
       {{5.0, 10, 20, 2}, {3.0, 30, 40, 2}, {4.0, 50, 60, 2}, {3.5, 25, 35, 2}},
       {{10, false}, {50, false}}, 4.0},
      {"a full list keeps its last against an equal score", distinct(70), 2, 1.0,
       {{5.0, 10, 20, 2}, {3.0, 30, 40, 2}, {3.0, 50, 60, 2}},
       {{10, false}, {30, false}}, 3.0},
      {"the better of two overlapping strings stays", distinct(40), 10, 1.0,
       {{5.0, 10, 20, 3}, {7.0, 11, 30, 3}, {3.0, 29, 5, 2}},
       {{11, false}}, 1.0},
      {"an earlier prefix flags the longer string",
       {a, b, 10, a, b, 11, a, b, c, 12, a, b, c, 13}, 10, 1.0,
       {{9.0, 1, 4, 2}, {8.0, 8, 12, 3}},
       {{1, false}, {8, true}}, 1.0},
      {"a prefix of an earlier string is flagged",
       {a, b, 10, a, b, 11, a, b, c, 12, a, b, c, 13}, 10, 1.0,
       {{8.0, 1, 4, 2}, {9.0, 8, 12, 3}},
       {{8, false}, {1, true}}, 1.0},
      {"a string holding a better one is flagged",
       {a, b, c, d, 10, b, c, 11, a, b, c, d, 12, b, c, 13}, 10, 1.0,
       {{9.0, 6, 14, 2}, {8.0, 3, 11, 4}},
       {{6, false}, {3, true}}, 1.0},
      {"a string inside a better one is flagged",
       {a, b, c, d, 10, b, c, 11, a, b, c, d, 12, b, c, 13}, 10, 1.0,
       {{8.0, 6, 14, 2}, {9.0, 3, 11, 4}},
       {{3, false}, {6, true}}, 1.0},
      {"overlapping in the data flags the worse",
       {a, b, c, 10, a, b, 11, b, c, 12, a, b, c}, 10, 1.0,
       {{9.0, 5, 11, 2}, {8.0, 2, 8, 2}},
       {{5, false}, {2, true}}, 1.0},
      {"overlapping only itself stays", {a, a, a, 10, a, a, a, 11}, 10, 1.0, {{9.0, 1, 5, 2}}, {{1, false}}, 1.0},
  };
  for (const auto& t : cases) {
    double min_score = t.min_score;
    const auto list = glza::GLZAcompress_rank(t.symbols, 100, t.max_scores, min_score, t.entries);
    std::vector<std::pair<uint32_t, bool>> got;
    for (const auto& r : list) got.push_back({r.end, r.bad});
    EXPECT_EQ(t.want, got) << t.name;
    EXPECT_FLOAT_EQ(float(t.want_min_score), float(min_score)) << t.name;
  }
}

// Twenty-five strings that all overlap one another in one stretch of the data
// (windows of 30 at successive starts of a run of distinct symbols), each also
// found twice on its own: every one of them stays in the overlap check's list
// of active matches while the stretch is read, so the worse of every pair is
// flagged and only the best string survives, wherever it ranks in the stretch.
TEST(GlzaCompress, MoreThanTwentyActiveMatches) {
  SKIP_UNDER_TSAN();
  constexpr uint32_t kWindows = 25, kLength = 30;
  std::vector<uint32_t> symbols;
  for (uint32_t v = 0; v < kWindows + kLength - 1; v++) symbols.push_back(v);
  uint32_t separator = 100;
  symbols.push_back(separator++);
  std::vector<uint32_t> ends[2];
  for (uint32_t k = 0; k < kWindows; k++)
    for (auto& e : ends) {
      for (uint32_t i = 0; i < kLength; i++) symbols.push_back(k + i);
      e.push_back(uint32_t(symbols.size() - 1));
      symbols.push_back(separator++);
    }
  struct order_case {
    const char* name;
    uint32_t best;                        // the window that survives
    double (*score)(uint32_t k);          // window k's score
  };
  const order_case cases[] = {
      {"the best string comes last in the stretch", kWindows - 1, [](uint32_t k) { return double(k + 1); }},
      {"the best string comes first, the rest rise", 0, [](uint32_t k) { return k == 0 ? 100.0 : double(k); }},
  };
  for (const auto& c : cases) {
    std::vector<glza::GLZAcompress_entry> entries;
    for (uint32_t k = 0; k < kWindows; k++) entries.push_back({c.score(k), ends[0][k], ends[1][k], uint16_t(kLength)});
    double min_score = 0.5;
    const auto list = glza::GLZAcompress_rank(symbols, 200, 100, min_score, entries);
    ASSERT_EQ(kWindows, list.size()) << c.name;
    for (const auto& r : list) EXPECT_EQ(r.end != ends[0][c.best], r.bad) << c.name << ", window ending at " << r.end;
  }
}

}  // namespace

namespace {

// The refusal names the size needed in whole MB, as a plain decimal number.
TEST(GlzaCompress, RamMessageGivesTheSizeNeeded) {
  SKIP_UNDER_TSAN();
  bytes in = formatted(0, bytes(1234567, 'q'));
  glza::GLZA_params p{};
  p.RAM_size_given = 1;
  p.RAM_size_MB = 3.0;
  uint8_t* out = nullptr;
  uint64_t n = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, glza::GLZAcompress(in.size(), in.data(), &n, &out, &p));
  // 5 bytes per input byte, rounded up: (5 * 1234568 + 999999) / 1000000.
  EXPECT_EQ("ERROR - Insufficient RAM to compress - program requires at least 7 MB\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace

namespace {

// Sets the substitution's test hooks for one scope.
struct parse_hooks {
  parse_hooks(uint32_t threshold, bool single) {
    glza::GLZAcompress_finder_threshold = threshold;
    glza::GLZAcompress_single_thread = single;
  }
  ~parse_hooks() {
    glza::GLZAcompress_finder_threshold = 1000000;
    glza::GLZAcompress_single_thread = false;
  }
};

struct parse_case {
  const char* name;
  std::vector<uint32_t> symbols;                // values below 100; markers have the top bit
  std::vector<glza::GLZAcompress_entry> entries;  // candidate strings by two of their ends
};

// A left-to-right parse that replaces, at each position, the surviving
// candidate that starts there (no survivor is a prefix of another).
std::vector<uint32_t> greedy_parse(const std::vector<uint32_t>& a, const std::vector<glza::GLZAcompress_ranked>& list) {
  std::vector<std::vector<uint32_t>> strings;
  for (const auto& r : list)
    if (!r.bad) strings.emplace_back(a.begin() + (r.end + 1 - r.length), a.begin() + r.end + 1);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < a.size();) {
    size_t k = 0;
    while (k < strings.size() &&
           !(i + strings[k].size() <= a.size() && std::equal(strings[k].begin(), strings[k].end(), a.begin() + i)))
      k++;
    if (k < strings.size()) {
      out.push_back(100 + uint32_t(k));
      i += strings[k].size();
    } else {
      out.push_back(a[i++]);
    }
  }
  return out;
}

std::vector<parse_case> parse_cases() {
  std::vector<parse_case> cases;
  cases.push_back({"a run of one symbol, matched out of step at the slice stops", std::vector<uint32_t>(1000, 0),
                   {{9.0, 2, 5, 3}}});
  std::vector<uint32_t> ab;
  for (int k = 0; k < 500; k++) ab.insert(ab.end(), {0, 1});
  cases.push_back({"a string overlapping its own repeats", ab, {{9.0, 2, 4, 3}}});
  // A 40-symbol string between short fillers: matches straddle every stop.
  std::vector<uint32_t> word, filler;
  for (uint32_t k = 0; k < 40; k++) word.push_back(10 + k * 7 % 40);
  std::vector<uint32_t> long_matches;
  uint32_t x = 3;
  while (long_matches.size() < 2400) {
    long_matches.insert(long_matches.end(), word.begin(), word.end());
    for (int k = 0; k < 7; k++) {
      x = x * 1103515245 + 12345;
      long_matches.push_back(60 + (x >> 16) % 30);
    }
  }
  cases.push_back({"long matches across the slice stops", long_matches, {{9.0, 39, 86, 40}}});
  std::vector<uint32_t> longer;
  while (longer.size() < 90) {
    longer.insert(longer.end(), word.begin(), word.begin() + 25);
    longer.push_back(99);
  }
  cases.push_back({"matches longer than the slices after them", longer, {{9.0, 24, 50, 25}}});
  std::vector<uint32_t> marked(1200, 0);
  for (size_t k = 37; k < marked.size(); k += 37) marked[k] = 0x80000000u + uint32_t(k);
  cases.push_back({"runs cut by markers", marked, {{9.0, 2, 5, 3}}});
  // Several candidates on random data over three symbols: the conflict
  // checks decide which survive.
  std::vector<uint32_t> random;
  for (int k = 0; k < 1500; k++) {
    x = x * 1103515245 + 12345;
    random.push_back((x >> 16) % 3);
  }
  std::vector<glza::GLZAcompress_entry> random_entries;
  for (uint32_t k = 0; k < 8; k++) {
    x = x * 1103515245 + 12345;
    const uint16_t length = uint16_t(2 + k % 5);
    const uint32_t end = length + (x >> 8) % 1400;
    // Its next occurrence, if any, as the second end.
    uint32_t end2 = end;
    for (uint32_t e = end + length; e < random.size() && end2 == end; e++)
      if (std::equal(random.begin() + (end + 1 - length), random.begin() + end + 1, random.begin() + (e + 1 - length)))
        end2 = e;
    random_entries.push_back({20.0 - k, end, end2, length});
  }
  cases.push_back({"several candidates on random symbols", random, random_entries});
  return cases;
}

// Slices parsed apart and merged (carrying matches that run past a stop and
// redoing a parse that began inside one) give the one left-to-right parse.
TEST(GlzaCompress, SlicedParseEqualsOneParse) {
  SKIP_UNDER_TSAN();
  const uint64_t carries = glza::GLZAcompress_finder_carries;
  const uint64_t restarts = glza::GLZAcompress_finder_restarts;
  for (const auto& t : parse_cases()) {
    double min_score = 0.0;
    const auto want = greedy_parse(t.symbols, glza::GLZAcompress_rank(t.symbols, 100, 30000, min_score, t.entries));
    std::vector<uint32_t> one, sliced, sliced_single;
    {
      parse_hooks h(UINT32_MAX, false);
      one = glza::GLZAcompress_substitute(t.symbols, 100, t.entries);
    }
    {
      parse_hooks h(0, false);
      sliced = glza::GLZAcompress_substitute(t.symbols, 100, t.entries);
    }
    {
      parse_hooks h(0, true);
      sliced_single = glza::GLZAcompress_substitute(t.symbols, 100, t.entries);
    }
    EXPECT_NE(t.symbols, want) << t.name << ": nothing to replace";
    EXPECT_EQ(want, one) << t.name;
    EXPECT_EQ(want, sliced) << t.name;
    EXPECT_EQ(want, sliced_single) << t.name;
  }
  EXPECT_NE(carries, glza::GLZAcompress_finder_carries) << "no match ran past a slice stop";
  EXPECT_NE(restarts, glza::GLZAcompress_finder_restarts) << "no slice parse was redone";
}

}  // namespace

namespace {

// The ranked list kept by scanning it whole for every new string.
struct scanned_list {
  struct item {
    float score;
    uint32_t end1, end2;
    uint16_t length;
  };
  std::vector<item> items;
  double min_score;
  size_t max_scores;

  static bool overlap(uint32_t end_a, uint32_t len_a, uint32_t end_b, uint32_t len_b) {
    return int64_t(end_a) - len_a < int64_t(end_b) && int64_t(end_b) - len_b < int64_t(end_a);
  }
  void rank(const glza::GLZAcompress_entry& e) {
    if (e.score < min_score) return;
    const item n{float(e.score), std::min(e.end1, e.end2), std::max(e.end1, e.end2), e.length};
    auto conflicts = [&](const item& c) {
      return overlap(n.end1, n.length, c.end1, c.length) || overlap(n.end1, n.length, c.end2, c.length) ||
             overlap(n.end2, n.length, c.end1, c.length) || overlap(n.end2, n.length, c.end2, c.length);
    };
    size_t pos = 0;
    while (pos < items.size() && !(items[pos].score < n.score)) pos++;
    if (pos == max_scores) return;
    for (size_t k = 0; k < pos; k++)
      if (conflicts(items[k])) return;
    size_t from = pos;
    while (from < items.size() && !conflicts(items[from])) from++;
    if (from < items.size())
      items.erase(items.begin() + long(from));
    else if (items.size() == max_scores)
      items.pop_back();
    items.insert(items.begin() + long(pos), n);
    if (items.size() == max_scores) min_score = items.back().score;
  }
};

// Random strings with many equal scores and long occurrences: the ranking's
// position index gives the list a whole scan gives.
TEST(GlzaCompress, RankingAgreesWithAWholeListScan) {
  SKIP_UNDER_TSAN();
  for (uint32_t round = 0; round < 6; round++) {
    const uint32_t n = 3000;
    std::vector<uint32_t> symbols(n);
    uint32_t x = 11 + round;
    auto next = [&x] { return (x = x * 1103515245 + 12345) >> 8; };
    for (auto& s : symbols) s = next() % 4;
    std::vector<glza::GLZAcompress_entry> entries;
    for (int k = 0; k < 3000; k++) {
      const uint16_t length = uint16_t(next() % 8 == 0 ? 2 + next() % 300 : 2 + next() % 12);
      const uint32_t end1 = length - 1 + next() % (n - length);
      const uint32_t end2 = next() % 4 == 0 ? end1 : std::min(n - 1, end1 + uint32_t(next() % 500));
      entries.push_back({1.0 + (next() % 40) * 0.5, end1, end2, length});
    }
    const uint32_t max_scores = round % 2 ? 40 : 400;
    scanned_list want{{}, 1.0, max_scores};
    for (const auto& e : entries) want.rank(e);
    double min_score = 1.0;
    const auto got = glza::GLZAcompress_rank(symbols, 4, max_scores, min_score, entries);
    ASSERT_EQ(want.items.size(), got.size()) << "round " << round;
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_EQ(want.items[k].score, got[k].score) << "round " << round << " position " << k;
      EXPECT_EQ(want.items[k].end1, got[k].end) << "round " << round << " position " << k;
      EXPECT_EQ(want.items[k].length, got[k].length) << "round " << round << " position " << k;
    }
    EXPECT_EQ(float(want.min_score), float(min_score)) << "round " << round;
  }
}

}  // namespace

namespace {

// A thread that cannot start fails the call, whichever it is (the ranking,
// a builder, an overlap checker, the substitution or a finder): every thread
// started is joined, and the next call works.
TEST(GlzaCompress, ThreadThatCannotStartFailsTheCall) {
  SKIP_UNDER_TSAN();
  const bytes in = formatted(0, glza_data::text(1500));
  const bytes want = grammar_of(in);
  glza::GLZAcompress_finder_threshold = 100;
  // The first pass starts the ranking (1), builders (2 to 13), overlap
  // checkers (14 to 20), the substitution (21) and finders (22 to 27).
  for (uint32_t k : {1, 2, 8, 14, 20, 21, 22, 27}) {
    glza::GLZAcompress_failing_thread_start = k;
    bytes copy = in;
    uint8_t* out = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(0, glza::GLZAcompress(copy.size(), copy.data(), &n, &out, nullptr)) << "start " << k;
    EXPECT_EQ(nullptr, out) << "start " << k;
    free(out);
  }
  glza::GLZAcompress_failing_thread_start = 0;
  glza::GLZAcompress_finder_threshold = 1000000;
  EXPECT_EQ(want, grammar_of(in));
}

}  // namespace
