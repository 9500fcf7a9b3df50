// GLZA string scores, checked against values worked out by hand from the
// scoring rules: bits saved per replaced occurrence f = x - (log2 N + 1.4 -
// log2(n - 1)) for a string of entropy sum x and n instances, d = (n - 1) f -
// production cost, score = d (f / x)^P, then the weights for strings ending in
// a space and, for capital-encoded text, the shorter string before a space.
// Also the suffix tree where two long repeats meet the 8,000-symbol cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "GLZAcompress.h"

namespace {

#ifdef QUINDLE_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "tree and scoring checks run under AddressSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

using symbols = std::vector<uint32_t>;

constexpr uint32_t kRule = 0x80001;  // a rule symbol of UTF-8 input

// reps copies of unit, each followed by a separator that occurs once.
symbols repeated(const symbols& unit, uint32_t reps, uint32_t first_separator = 200) {
  symbols a;
  for (uint32_t k = 0; k < reps; k++) {
    a.insert(a.end(), unit.begin(), unit.end());
    a.push_back(first_separator + k);
  }
  return a;
}

symbols str(const char* s) { return symbols(s, s + std::char_traits<char>::length(s)); }

// Greedy left-to-right count of the non-overlapping occurrences of s in a.
uint32_t greedy_count(const symbols& a, const symbols& s) {
  uint32_t count = 0;
  for (auto it = a.begin(); (it = std::search(it, a.end(), s.begin(), s.end())) != a.end(); it += s.size()) count++;
  return count;
}

struct score_case {
  const char* name;
  symbols array;
  uint32_t num_symbols;
  double power;
  bool capital, utf8;
  double min_score;
  symbols string;  // the string looked at
  double want;     // its score; 0: no entry for it
  symbols absent;  // a string that must have no entry (empty: none)
};

TEST(GlzaScoring, ScoresWorkedByHand) {
  SKIP_UNDER_TSAN();
  const double pc = 2.0;  // production cost of every case
  // "abcd" 8 times in N = 40: every symbol's entropy is log2 5, n = 8.
  const symbols abcd = repeated(str("abcd"), 8);
  // "xa yb" 8 times in N = 48 (capital rules: the string before the space
  // is "xa").
  const symbols xayb = repeated(str("xa yb"), 8);
  const symbols xayb_space = repeated(str("xa yb "), 8);
  const symbols xayC = repeated(str("xa yC"), 8);
  symbols ab_many;  // "ab" 2,100 times: n past the per-instance cost table
  for (uint32_t k = 0; k < 2100; k++) ab_many.insert(ab_many.end(), {'a', 'b', 256 + k});
  const score_case cases[] = {
      {"power 0", abcd, 256, 0.0, false, false, 1e-9, str("abcd"), 35.611974447037845, {}},
      {"power 1", abcd, 256, 1.0, false, false, 1e-9, str("abcd"), 20.602284858799774, {}},
      {"power 2", abcd, 256, 2.0, false, false, 1e-9, str("abcd"), 11.918860102361888, {}},
      {"power 3", abcd, 256, 3.0, false, false, 1e-9, str("abcd"), 6.895314141770874, {}},
      {"power 2.5", abcd, 256, 2.5, false, false, 1e-9, str("abcd"), 9.065554843339958, {}},
      {"a short string", abcd, 256, 2.0, false, false, 1e-9, str("cd"), 0.07657616974012607, {}},
      {"below min_score", abcd, 256, 2.0, false, false, 0.08, str("abcd"), 11.918860102361888, str("cd")},
      {"n of 2,000 and more", ab_many, 256 + 2100, 1.0, false, false, 1e-9, str("ab"), 22.36899403848835, {}},
      // UTF-8 text: a string ending in a space weighs 0.03 after a character,
      // 0.5 after a space, 0.1 after a rule; byte input has no weight.
      {"space after a character", repeated(str("ab "), 8), 256, 2.0, false, true, 1e-9, str("ab "),
       0.07172472091458182, {}},
      {"space of byte input", repeated(str("ab "), 8), 256, 2.0, false, false, 1e-9, str("ab "),
       2.3908240304860606, {}},
      {"space after a space", repeated(str("a  "), 8), 256, 2.0, false, true, 1e-9, str("a  "),
       0.004415426721528653, {}},
      {"space after a rule", repeated({'a', kRule, ' '}, 8), kRule + 1, 2.0, false, true, 1e-9, {'a', kRule, ' '},
       0.23908240304860606, {}},
      // Capital-encoded text: the full string ending in a small letter is
      // halved and still beats "xa" (0.5 d' (f' / x)^P with the full x).
      {"capital, full, power 0", xayb, 256, 0.0, true, false, 1e-9, str("xa yb"), 29.6152172372978, str("xa")},
      {"capital, full, power 1", xayb, 256, 1.0, true, false, 1e-9, str("xa yb"), 20.042872884930055, str("xa")},
      {"capital, full, power 2", xayb, 256, 2.0, true, false, 1e-9, str("xa yb"), 13.56453846894417, str("xa")},
      {"capital, full, power 3", xayb, 256, 3.0, true, false, 1e-9, str("xa yb"), 9.180156204743017, str("xa")},
      {"capital, full, power 2.5", xayb, 256, 2.5, true, false, 1e-9, str("xa yb"), 11.159058293160458, str("xa")},
      // Ending in a space, the full string weighs 0.03: the string before
      // that space wins.
      {"capital, shorter", xayb_space, 256, 2.0, true, false, 1e-9, str("xa yb"), 9.89471675634943, str("xa yb ")},
      // 'C' (and 'B') are not halved.
      {"capital, ends in C", xayC, 256, 2.0, true, false, 1e-9, str("xa yC"), 27.12907693788834, str("xa")},
      {"capital, full below min_score", xayb, 256, 2.0, true, false, 14.0, str("xa yb"), 0, str("xa")},
  };
  for (const auto& c : cases) {
    const auto scored = glza::GLZAcompress_scores(c.array, c.num_symbols, c.power, c.capital, c.utf8, pc, c.min_score);
    size_t entries = 0;
    for (const auto& e : scored) {
      EXPECT_GE(e.score, c.min_score) << c.name;
      EXPECT_GE(greedy_count(c.array, e.string), 2u) << c.name << ": a string that occurs once";
      EXPECT_NE(c.absent, e.string) << c.name << ": no entry expected";
      if (e.string != c.string) continue;
      entries++;
      EXPECT_NEAR(c.want, e.score, c.want * 1e-12) << c.name;
    }
    EXPECT_EQ(c.want > 0 ? 1u : 0u, entries) << c.name;
  }
}

// Two copies of 8,100 random symbols: suffixes from the first 100 positions
// of both copies agree past 8,000 symbols and are separated at 8,000; a
// marker between the copies and one inside them end every string.
TEST(GlzaScoring, SuffixTreeCutsAt8000Symbols) {
  SKIP_UNDER_TSAN();
  symbols r;
  uint32_t x = 12345;
  for (int k = 0; k < 8100; k++) {
    x = x * 1103515245 + 12345;
    r.push_back((x >> 16) % 3);
  }
  symbols a = r;
  a.push_back(0x80000000u);
  a.insert(a.end(), r.begin(), r.end());
  a.push_back(0x80000001u);
  a.insert(a.end(), r.begin(), r.begin() + 50);
  const auto tree = glza::GLZAcompress_suffix_tree(a, 3, false);
  uint32_t longest = 0;
  size_t checked = 0;
  for (size_t k = 0; k < tree.size(); k++) {
    const auto& n = tree[k];
    if (n.last >= 0x80000000u || n.length > 8000) {
      // A marker or the cut ends a string, and the suffix past the cut is
      // one leaf: counted once, never scored.
      EXPECT_EQ(1u, n.instances);
      EXPECT_LE(n.length, 8001u);
      continue;
    }
    const symbols s(a.begin() + (n.end + 1 - n.length), a.begin() + n.end + 1);
    ASSERT_TRUE(std::none_of(s.begin(), s.end(), [](uint32_t v) { return v >= 0x80000000u; }))
        << "a string crosses a marker";
    if (n.instances >= 2) longest = std::max(longest, n.length);
    // The greedy count is slow on long strings: check the long ones and a
    // spread of the others.
    if (n.length > 7990 || k % 211 == 0) {
      EXPECT_EQ(greedy_count(a, s), n.instances) << "string of " << n.length;
      checked++;
    }
  }
  EXPECT_EQ(8000u, longest);
  EXPECT_GT(checked, 100u);
}

}  // namespace
