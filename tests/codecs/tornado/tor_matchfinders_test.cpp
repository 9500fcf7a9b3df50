// Tornado's match finders: every match they report is real, ends by the
// limit and keeps its distance cap; lists improve strictly; the tree finder
// finds the longest match; the cache levels, row sizing, shifts and the
// short-match tables behave at their boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tor_matchfinders.h"

namespace {

using namespace tornado;
using fixtures::bytes;

// A window with room for the finders' reads past the data.
struct Window {
  bytes mem;
  uint8_t* buf;
  size_t size;
  explicit Window(const bytes& data) : mem(data), size(data.size()) {
    mem.resize(data.size() + 64);
    buf = mem.data();
  }
};

struct Input {
  std::string name;
  bytes data;
};

std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"random", fixtures::random_bytes(40000, 7)});
  v.push_back({"text", fixtures::text(60000)});
  for (size_t period = 1; period <= 4; ++period) v.push_back({"period" + std::to_string(period), fixtures::periodic(5000, period)});
  // Runs of varying lengths between text.
  bytes runs;
  const bytes t = fixtures::text(20000);
  for (size_t i = 0; i < 40; ++i) {
    runs.insert(runs.end(), t.begin() + i * 400, t.begin() + i * 400 + 300);
    runs.insert(runs.end(), 5 + i * 7, uint8_t('a' + i % 3));
  }
  v.push_back({"runs", runs});
  return v;
}

// Cap of a length reported through cache levels (no cap: 0xFFFFFFFF).
using CapFn = std::function<uint32_t(int len)>;

// Runs find_matchlen at every position from 4 on with the limit 600 bytes
// before the end, as the compressors do, and checks every match.
template <class MF, class... Args>
void check_matchlen(const char* what, int min, CapFn cap, Args... args) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(std::string(what) + " on " + in.name);
    Window w(in.data);
    MF mf(w.buf, args...);
    ASSERT_EQ(mf.error(), 0);
    uint8_t* limit = w.buf + (w.size > 600 ? w.size - 600 : 0);
    size_t found = 0;
    for (uint8_t* p = w.buf + 4; p < w.buf + w.size; ++p) {
      const int len = mf.find_matchlen(p, limit);
      if (len < min) continue;
      ++found;
      const uint8_t* src = mf.last_match;
      ASSERT_LT(src, p);
      ASSERT_GE(src, w.buf);
      ASSERT_LE(p + len, limit);
      ASSERT_EQ(std::memcmp(p, src, size_t(len)), 0) << "at " << (p - w.buf);
      if (p + len < limit) ASSERT_LE(uint32_t(p - src), cap(len)) << "length " << len;
    }
    if (in.name != "random") EXPECT_GT(found, 0u);
  }
}

uint32_t no_cap(int) { return 0xFFFFFFFFu; }

using Caching4H3 = Hash3<CachingMatchFinder<4>, 14, 10, false>;
using Cycled5H3 = Hash3<CombineMF<CycledCachingMatchFinder<5>, ExactMatchFinder<4, true>>, 16, 12, true>;
using Cycled7H3 = Hash3<CombineMF<CycledCachingMatchFinder<7>, CycledCachingMatchFinder<4>>, 16, 12, true>;
using Opt1 = CombineMF<CachingMatchFinder<5>, Hash3<ExactMatchFinder<4>, 14, 10, false>>;
using Opt2 = CombineMF<CachingMatchFinder<6>, Hash3<MatchFinderN<4>, 16, 12, true>>;
using Opt3 = CombineMF<BinaryTreeMatchFinder<5>, Hash3<ExactMatchFinder<4>, 16, 12, true>>;

uint32_t caps4(int len) { return len == 4 ? 49151u : len == 5 ? 0x2FFFFu : len == 6 ? 0xFFFFFu : ~0u; }
uint32_t caps5(int len) { return len == 5 ? 196607u : len == 6 ? 1048575u : len == 7 ? 0xBFFFFFu : ~0u; }
uint32_t caps7(int len) { return len == 7 ? 0xBFFFFFu : ~0u; }
uint32_t short_caps(int len) { return len == 2 ? 255u : len == 3 ? 6143u : ~0u; }

TEST(TornadoMatchFinders, FindMatchlenReportsRealMatchesWithinCapsAndLimit) {
  check_matchlen<MatchFinder1>("MatchFinder1", 4, no_cap, 1u << 14, 1);
  check_matchlen<MatchFinder2>("MatchFinder2", 4, no_cap, 1u << 16, 2);
  check_matchlen<CachingMatchFinder<4>>("CachingMatchFinder<4>", 4, caps4, 1u << 18, 4);
  check_matchlen<CycledCachingMatchFinder<4>>("CycledCachingMatchFinder<4>", 4, caps4, 1u << 18, 8);
  check_matchlen<CycledCachingMatchFinder<5>>("CycledCachingMatchFinder<5>", 5, caps5, 1u << 18, 8);
  check_matchlen<CycledCachingMatchFinder<7>>("CycledCachingMatchFinder<7>", 7, caps7, 1u << 18, 8);
  check_matchlen<ExactMatchFinder<4, true>>("ExactMatchFinder<4> (lazy)", 4, [](int) { return 49151u; }, 1u << 16, 4);
  check_matchlen<Caching4H3>("Hash3<CachingMatchFinder<4>>", 2,
                             [](int len) { return len < 4 ? short_caps(len) : caps4(len); }, 1u << 18, 4);
  check_matchlen<Cycled5H3>("Hash3<CombineMF<CycledCachingMatchFinder<5>, ExactMatchFinder<4>>>", 2,
                            [](int len) { return len < 4 ? short_caps(len) : len == 4 ? 49151u : caps5(len); },
                            1u << 18, 8, 1u << 16, 4);
  check_matchlen<Cycled7H3>("Hash3<CombineMF<CycledCachingMatchFinder<7>, CycledCachingMatchFinder<4>>>", 2,
                            [](int len) { return len < 4 ? short_caps(len) : len < 7 ? caps4(len) : caps7(len); },
                            1u << 18, 8, 1u << 16, 16);
}

// Runs find_all_matches at every position; checks each pair and, when
// `strict`, that lengths increase along the list.
template <class MF, class... Args>
void check_all_matches(const char* what, bool strict, Args... args) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(std::string(what) + " on " + in.name);
    Window w(in.data);
    MF mf(w.buf, args...);
    ASSERT_EQ(mf.error(), 0);
    uint8_t* limit = w.buf + (w.size > 600 ? w.size - 600 : 0);
    std::vector<uint32_t> out(1 << 16);
    size_t found = 0;
    for (uint8_t* p = w.buf + 4; p < w.buf + w.size; ++p) {
      uint32_t* end = mf.find_all_matches(p, limit, out.data());
      uint32_t last = 0;
      for (uint32_t* q = out.data(); q < end; q += 2) {
        const uint32_t len = q[0], dist = q[1];
        ++found;
        ASSERT_GE(len, 2u);
        ASSERT_GE(dist, 1u);
        ASSERT_LE(dist, uint32_t(p - w.buf));
        ASSERT_LE(p + len, limit);
        ASSERT_EQ(std::memcmp(p, p - dist, len), 0) << "at " << (p - w.buf);
        if (strict) ASSERT_GT(len, last);
        last = len;
      }
    }
    if (in.name != "random") EXPECT_GT(found, 0u);
  }
}

TEST(TornadoMatchFinders, FindAllMatchesListsRealMatches) {
  check_all_matches<CachingMatchFinder<5>>("CachingMatchFinder<5>", true, 1u << 18, 8);
  check_all_matches<CachingMatchFinder<6>>("CachingMatchFinder<6>", true, 1u << 18, 16);
  check_all_matches<BinaryTreeMatchFinder<5>>("BinaryTreeMatchFinder<5>", true, 1u << 16, 32, 1u << 17);
  check_all_matches<MatchFinderN<4>>("MatchFinderN<4>", false, 1u << 16, 4);
  check_all_matches<Opt1>("CombineMF<CachingMatchFinder<5>, Hash3<ExactMatchFinder<4>>>", false, 1u << 18, 8,
                          1u << 16, 1);
  check_all_matches<Opt2>("CombineMF<CachingMatchFinder<6>, Hash3<MatchFinderN<4>>>", false, 1u << 18, 16, 1u << 16,
                          2);
  check_all_matches<Opt3>("CombineMF<BinaryTreeMatchFinder<5>, Hash3<ExactMatchFinder<4>>>", false, 1u << 16, 32,
                          1u << 16, 8, 1u << 17);
}

// Where the walk is never cut (row width beyond any bucket), the tree's last
// listed length is the longest match of at least 5 bytes among all earlier
// positions.
TEST(TornadoMatchFinders, TreeFinderFindsTheLongestMatch) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    const size_t n = std::min<size_t>(in.data.size(), 2500);
    Window w(bytes(in.data.begin(), in.data.begin() + n));
    BinaryTreeMatchFinder<5> mf(w.buf, 1u << 16, 1 << 20, 1u << 16);
    ASSERT_EQ(mf.error(), 0);
    uint8_t* limit = w.buf + n;
    std::vector<uint32_t> out(1 << 16);
    for (uint8_t* p = w.buf + 1; p < limit; ++p) {
      uint32_t* end = mf.find_all_matches(p, limit, out.data());
      const uint32_t room = uint32_t(limit - p);
      uint32_t best = 0;
      for (uint8_t* q = w.buf + 1; q < p; ++q) best = std::max(best, check_match_len(p, q, room));
      const uint32_t got = end == out.data() ? 0 : end[-2];
      ASSERT_EQ(got, best >= 5 && room > 4 ? best : 0) << "at " << (p - w.buf);
    }
  }
}

// Position p gets a candidate at distance d whose bytes agree with p's in
// exactly `agree` leading bytes; the rest of the window is random.
Window two_positions(uint32_t d, int agree, size_t extra = 64) {
  bytes data = fixtures::random_bytes(d + 4096 + extra, 3);
  const size_t q = 2048, p = q + d;
  for (int i = 0; i < 16; ++i) data[p + i] = data[q + i];
  data[p + agree] = uint8_t(data[q + agree] ^ 0x55);
  return Window(data);
}

TEST(TornadoMatchFinders, CachingFinderCapsFourByteMatchesAt49151) {
  for (uint32_t d : {49151u, 49152u}) {
    Window w = two_positions(d, 4);
    CachingMatchFinder<4> mf(w.buf, 1u << 18, 4);
    uint8_t* limit = w.buf + w.size;
    mf.find_matchlen(w.buf + 2048, limit);
    EXPECT_EQ(mf.find_matchlen(w.buf + 2048 + d, limit), d == 49151 ? 4 : 0) << d;
  }
}

TEST(TornadoMatchFinders, CacheLevelsGiveExactLengths) {
  struct Case {
    int agree, expect;
  } cases[] = {{4, 4}, {5, 5}, {6, 6}, {9, 9}, {12, 12}};
  for (const Case& c : cases) {
    Window w = two_positions(1000, c.agree);
    CachingMatchFinder<4> mf(w.buf, 1u << 18, 4);
    mf.find_matchlen(w.buf + 2048, w.buf + w.size);
    EXPECT_EQ(mf.find_matchlen(w.buf + 3048, w.buf + w.size), c.expect) << c.agree;
    EXPECT_EQ(mf.last_match, w.buf + 2048);
  }
}

TEST(TornadoMatchFinders, RowGeometry) {
  struct Case {
    uint32_t hash_size;
    int width, expect_width;
    uint32_t expect_log_rows;
  } cases[] = {
      {0x80000000u, 256, 255, 20},  // 2 GiB, power-of-two rows lose a slot
      {0x80000000u, 255, 255, 20},
      {0x40000000u, 256, 256, 19},
      {1u << 14, 4, 4, 9},
      {1000, 256, 256, 0},  // smaller than one row: one row
  };
  for (const Case& c : cases) {
    int width = c.width;
    uint32_t log_rows = 99;
    CachingTable<4>::geometry(c.hash_size, width, log_rows);
    EXPECT_EQ(width, c.expect_width) << c.hash_size;
    EXPECT_EQ(log_rows, c.expect_log_rows) << c.hash_size;
  }
}

TEST(TornadoMatchFinders, ShiftDropsPositionsAtOrBeforeTheMove) {
  Window w(fixtures::random_bytes(4096, 5));
  const uint32_t n = 1000;
  CachingMatchFinder<4> caching(w.buf, 1u << 14, 2);
  CycledCachingMatchFinder<4> cycled(w.buf, 1u << 14, 2);
  for (uint32_t off : {n, n + 1, n + 500}) {
    caching.update_hash1(w.buf + off);
    cycled.update_hash(w.buf + off);
  }
  caching.shift(w.buf, n);
  cycled.shift(w.buf, n);
  // The entries once at n, n + 1 and n + 500 now read 1 (caching: the
  // window's second byte; cycled: empty), 1 and 500.
  std::vector<uint32_t> seen_caching, seen_cycled;
  for (size_t i = 0; i < caching.table.count; i += 2)
    if (caching.table.data[i] != 1 || caching.table.data[i + 1] != w32(w.buf + 4)) seen_caching.push_back(caching.table.data[i]);
  for (size_t i = 0; i < cycled.table.count; i += 2)
    if (cycled.table.data[i]) seen_cycled.push_back(cycled.table.data[i]);
  std::sort(seen_caching.begin(), seen_caching.end());
  std::sort(seen_cycled.begin(), seen_cycled.end());
  EXPECT_EQ(seen_caching, (std::vector<uint32_t>{1, 1, 500}));  // offset 1 keeps its cache
  EXPECT_EQ(seen_cycled, (std::vector<uint32_t>{1, 500}));
}

TEST(TornadoMatchFinders, FindAllMatchesListsOnlyLongerCandidates) {
  // Two earlier positions agree with p in exactly 6 bytes: only the nearer
  // (first walked) is listed; a third agreeing in 9 follows it.
  bytes data = fixtures::random_bytes(8192, 9);
  const size_t p = 6000;
  for (size_t q : {3000u, 4000u, 5000u})
    for (int i = 0; i < 16; ++i) data[q + i] = data[p + i];
  data[5000 + 6] ^= 1;
  data[4000 + 6] ^= 1;
  data[3000 + 9] ^= 1;
  Window w(data);
  CachingMatchFinder<5> mf(w.buf, 1u << 16, 8);
  uint8_t* limit = w.buf + w.size;
  for (size_t q : {3000u, 4000u, 5000u}) mf.update_hash1(w.buf + q);
  uint32_t out[16];
  uint32_t* end = mf.find_all_matches(w.buf + p, limit, out);
  ASSERT_EQ(end - out, 4);
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(out[1], 1000u);
  EXPECT_EQ(out[2], 9u);
  EXPECT_EQ(out[3], 3000u);
}

TEST(TornadoMatchFinders, ShortMatchesKeepTheirCaps) {
  // A 3-byte match at distance 6144 is too far: the 2-byte table's entry at
  // distance 100 answers.
  bytes data = fixtures::random_bytes(16384, 11);
  const size_t p = 10000;
  for (int i = 0; i < 3; ++i) data[p - 6144 + i] = data[p + i];
  data[p - 100] = data[p];
  data[p - 100 + 1] = data[p + 1];
  data[p - 100 + 2] = uint8_t(data[p + 2] ^ 1);
  Window w(data);
  Caching4H3 mf(w.buf, 1u << 16, 4);
  uint8_t* limit = w.buf + w.size;
  mf.find_matchlen(w.buf + p - 6144, limit);
  mf.find_matchlen(w.buf + p - 100, limit);
  EXPECT_EQ(mf.find_matchlen(w.buf + p, limit), 2);
  EXPECT_EQ(mf.last_match, w.buf + p - 100);
}

TEST(TornadoMatchFinders, ExactFinderOfTheLazyPresetsStopsAtFarEntries) {
  for (uint32_t d : {49151u, 49152u}) {
    Window w = two_positions(d, 4);
    ExactMatchFinder<4, true> lazy(w.buf, 1u << 16, 4);
    ExactMatchFinder<4> optimal(w.buf, 1u << 16, 4);
    uint8_t* limit = w.buf + w.size;
    lazy.find_matchlen(w.buf + 2048, limit);
    optimal.find_matchlen(w.buf + 2048, limit);
    EXPECT_EQ(lazy.find_matchlen(w.buf + 2048 + d, limit), d == 49151 ? 4 : 0);
    EXPECT_EQ(optimal.find_matchlen(w.buf + 2048 + d, limit), 4);
  }
}

}  // namespace
