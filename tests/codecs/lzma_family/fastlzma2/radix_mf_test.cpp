// fastlzma2's radix match table, checked from outside: entries are read
// straight from the table memory by the layout rules, then every entry is
// compared with the data (links backwards, bytes agreeing for the length),
// every position that has an earlier twin of its first two bytes must have
// a match, both layouts must agree, and the table's own integrity walk must
// find nothing. Data sit in exact-size heap blocks so that a read past the
// block end is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "radix_internal.h"
#include "radix_mf.h"
#include "support/fixtures.h"
#include "tests/codecs/lzma_family/fastlzma2/radix_entries.h"

namespace {

using fixtures::bytes;

using radix_entries::entry;
using radix_entries::Entry;
using radix_entries::TablePtr;

constexpr uint32_t kNull = RMF_NULL_LINK;

struct Config {
  uint64_t dict = 65536;
  unsigned resize = 2;
  unsigned depth = 42;
  unsigned split = 1;
};

RMF_Params params_of(const Config& c) { return RMF_Params{c.dict, c.resize, 2, c.split, c.depth}; }

TablePtr make_table(const Config& c, bool structured) {
  const RMF_Params p = params_of(c);
  return TablePtr(RMF_createMatchTable_internal(&p, 0, 1, structured ? 1 : 0));
}

// The block's bytes in a heap block of exactly their size.
struct Block {
  std::unique_ptr<uint8_t[]> mem;
  size_t size;
  explicit Block(const bytes& b) : mem(new uint8_t[b.empty() ? 1 : b.size()]), size(b.size()) {
    if (!b.empty()) std::memcpy(mem.get(), b.data(), b.size());
  }
};

int build(RMF_MatchTable* t, const Block& b, size_t start) {
  RMF_initTable(t, b.mem.get(), b.size);
  return RMF_buildTable(t, 0, 0, FL2_DataBlock{b.mem.get(), start, b.size});
}

// Every entry from start on: null, or a backward link whose bytes agree with
// the position's for its length (at least 2, within the block).
::testing::AssertionResult invariant(const RMF_MatchTable* t, const uint8_t* data, size_t start, size_t end) {
  for (size_t p = start; p < end; ++p) {
    const Entry e = entry(t, p);
    if (e.link == kNull) continue;
    if (e.link >= p) return ::testing::AssertionFailure() << "forward link at " << p << " to " << e.link;
    if (e.len < 2) return ::testing::AssertionFailure() << "length " << e.len << " at " << p;
    if (e.len > end - p) return ::testing::AssertionFailure() << "length " << e.len << " past the end at " << p;
    if (std::memcmp(data + e.link, data + p, e.len) != 0)
      return ::testing::AssertionFailure() << "bytes differ at " << p << " link " << e.link << " length " << e.len;
  }
  return ::testing::AssertionSuccess();
}

// A position from start to end - 2 has no match exactly when no earlier
// position of the block begins with the same two bytes.
::testing::AssertionResult coverage(const RMF_MatchTable* t, const uint8_t* data, size_t start, size_t end) {
  std::vector<bool> seen(65536, false);
  for (size_t p = 0; p + 1 < end; ++p) {
    const unsigned v = unsigned(data[p]) << 8 | data[p + 1];
    if (p >= start) {
      const bool null = entry(t, p).link == kNull;
      if (null == seen[v])
        return ::testing::AssertionFailure() << "position " << p << (null ? " has no match" : " has a match")
                                             << (seen[v] ? " after an earlier twin" : " without an earlier twin");
    }
    seen[v] = true;
  }
  return ::testing::AssertionSuccess();
}

// The table's own walk: no failure and no forward link in what it prints.
::testing::AssertionResult self_check(const RMF_MatchTable* t, const uint8_t* data, size_t start, size_t end,
                                      unsigned depth) {
  ::testing::internal::CaptureStdout();
  const int r = RMF_integrityCheck(t, data, start, end, depth);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (r != 0 || out.find("Failed") != std::string::npos || out.find("Forward") != std::string::npos)
    return ::testing::AssertionFailure() << "integrity check " << r << ": " << out.substr(0, 300);
  return ::testing::AssertionSuccess();
}

// Builds, then runs all three checks, then limits the lengths and checks again.
void check_all(const std::string& name, const bytes& data, size_t start, const Config& c, bool structured) {
  SCOPED_TRACE(name + " depth " + std::to_string(c.depth) + " resize " + std::to_string(c.resize) + " split " +
               std::to_string(c.split) + (structured ? " structured" : " bitpack") + " start " +
               std::to_string(start));
  TablePtr t = make_table(c, structured);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->structured, structured ? 1 : 0);
  const Block b(data);
  ASSERT_EQ(build(t.get(), b, start), 0);
  EXPECT_TRUE(invariant(t.get(), b.mem.get(), start, b.size));
  EXPECT_TRUE(coverage(t.get(), b.mem.get(), start, b.size));
  EXPECT_TRUE(self_check(t.get(), b.mem.get(), start, b.size, c.depth));
  RMF_limitLengths(t.get(), b.size);
  EXPECT_TRUE(invariant(t.get(), b.mem.get(), start, b.size));
  for (size_t p = start; p < b.size; ++p) {
    const Entry e = entry(t.get(), p);
    if (e.link != kNull) {
      ASSERT_LE(e.len, b.size - p) << "at " << p;
    }
  }
  if (b.size) {
    EXPECT_EQ(entry(t.get(), b.size - 1).link, kNull);
  }
}

bytes repeat_str(const std::string& s, size_t n) {
  bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(s[i % s.size()]);
  return out;
}

// Runs and periodic stretches between text and random bytes.
bytes mixed(size_t n) {
  bytes out;
  uint32_t seed = 7;
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned kind = (seed >> 16) % 5;
    const size_t len = 20 + (seed >> 8) % 300;
    bytes part;
    if (kind == 0) part = bytes(len, uint8_t(seed >> 24));
    else if (kind == 1) part = repeat_str(std::string{char(seed >> 20), char(seed >> 12)}, len);
    else if (kind == 2) part = fixtures::periodic(len, 2 + (seed >> 4) % 40);
    else if (kind == 3) part = fixtures::random_bytes(len, seed);
    else part = fixtures::text(len);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

const std::vector<fixtures::fixture>& shapes() {
  static const std::vector<fixtures::fixture> s = [] {
    std::vector<fixtures::fixture> v;
    v.push_back({"alice", fixtures::sample_prefix("alice29.txt", 16384)});
    v.push_back({"geo", fixtures::sample_prefix("geo.protodata", 12000)});
    v.push_back({"kppkn", fixtures::sample_prefix("kppkn.gtb", 12000)});
    v.push_back({"random", fixtures::random_bytes(9000, 3)});
    v.push_back({"one byte", bytes(6000, 'x')});
    v.push_back({"alternating", repeat_str("ab", 6001)});
    v.push_back({"period 3", repeat_str("abc", 5000)});
    v.push_back({"period 5", fixtures::periodic(5000, 5)});
    v.push_back({"period 12", fixtures::periodic(7000, 12)});
    v.push_back({"period 37", fixtures::periodic(7000, 37)});
    v.push_back({"text", fixtures::text(10000)});
    v.push_back({"mixed", mixed(16384)});
    v.push_back({"tiny", fixtures::text(5)});
    return v;
  }();
  return s;
}

TEST(RadixMatchTable, InvariantsOnManyShapes) {
  for (const auto& f : shapes()) {
    for (unsigned depth : {6u, 7u, 42u, 254u})
      for (unsigned split : {0u, 1u})
        for (bool structured : {false, true}) {
          Config c;
          c.depth = depth;
          c.split = split;
          check_all(f.name, f.data, 0, c, structured);
        }
  }
}

TEST(RadixMatchTable, InvariantsWithHistoryAndBufferSizes) {
  for (const auto& f : shapes()) {
    if (f.data.size() < 64) continue;
    for (unsigned resize = 0; resize <= 4; ++resize)
      for (bool structured : {false, true}) {
        Config c;
        c.resize = resize;
        c.dict = 4096 << resize;  // small sorting buffers: long lists go in pieces
        c.dict = std::max<uint64_t>(c.dict, f.data.size());
        c.split = resize % 2;
        check_all(f.name, f.data, f.data.size() / 3, c, structured);
      }
  }
}

// The bit-packed and structured tables agree: the same links, and the same
// lengths once capped at 63, when lists are split into pieces or D <= 62.
TEST(RadixMatchTable, LayoutsAgree) {
  for (const auto& f : shapes()) {
    for (unsigned depth : {6u, 42u, 62u, 254u})
      for (unsigned split : {0u, 1u}) {
        if (split == 0 && depth > 62) continue;
        Config c;
        c.depth = depth;
        c.split = split;
        TablePtr a = make_table(c, false), s = make_table(c, true);
        const Block b(f.data);
        ASSERT_EQ(build(a.get(), b, 0), 0);
        ASSERT_EQ(build(s.get(), b, 0), 0);
        for (size_t p = 0; p < b.size; ++p) {
          const Entry ea = entry(a.get(), p), es = entry(s.get(), p);
          ASSERT_EQ(ea.link, es.link) << f.name << " depth " << depth << " split " << split << " at " << p;
          if (ea.link != kNull) {
            ASSERT_EQ(ea.len, std::min(es.len, 63u)) << f.name << " at " << p;
          }
        }
      }
  }
}

// A 64 KiB dictionary gives a 256-entry buffer: 64 KiB of text makes lists
// far longer, sorted in pieces with overlap or, unsplit, by four bytes first.
TEST(RadixMatchTable, LargeListsInPiecesAndByFourBytes) {
  const bytes text = fixtures::sample_prefix("plrabn12.txt", 65536);
  for (unsigned split : {1u, 0u})
    for (bool structured : {false, true}) {
      Config c;
      c.split = split;
      TablePtr t = make_table(c, structured);
      ASSERT_EQ(t->workers[0]->bufLimit, 256u);
      check_all("plrabn12 64K", text, 0, c, structured);
      check_all("plrabn12 64K history", text, 40000, c, structured);
    }
}

TEST(RadixMatchTable, ShortBlocks) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<uint32_t> links;  // expected link per position
  };
  const Case cases[] = {
      {"one byte", "a", {kNull}},
      {"two bytes", "aa", {kNull, kNull}},
      {"three equal", "aaa", {kNull, 0, kNull}},
      {"three distinct", "abc", {kNull, kNull, kNull}},
      {"aba", "aba", {kNull, kNull, kNull}},
      {"abab", "abab", {kNull, kNull, 0, kNull}},
  };
  for (const Case& c : cases)
    for (bool structured : {false, true}) {
      TablePtr t = make_table(Config{}, structured);
      const Block b(bytes(c.data.begin(), c.data.end()));
      RMF_initTable(t.get(), b.mem.get(), b.size);
      if (b.size < 3) {
        EXPECT_EQ(t->listCount, 0) << c.name;
      }
      ASSERT_EQ(RMF_buildTable(t.get(), 0, 0, FL2_DataBlock{b.mem.get(), 0, b.size}), 0);
      for (size_t p = 0; p < b.size; ++p) {
        const Entry e = entry(t.get(), p);
        EXPECT_EQ(e.link, c.links[p]) << c.name << " at " << p;
        if (e.link != kNull) {
          EXPECT_EQ(e.len, 2u) << c.name << " at " << p;
        }
      }
    }
}

// Runs of one byte and of a two-byte pattern: every position links to the
// one a period before, and lengths grow by the period downwards from the top
// of each handled run (2 or 3 there, D in the end zone), up to the cap.
TEST(RadixMatchTable, RunsLinkOnePeriodBack) {
  struct Case {
    const char* name;
    bytes data;
    uint32_t period;
    size_t from;  // first position of the run
  };
  const Case cases[] = {
      {"one byte", bytes(5000, 0), 1, 0},
      {"one byte after text", fixtures::cat(fixtures::text(300), bytes(3000, 'e')), 1, 300},
      {"alternating", repeat_str("xy", 5000), 2, 0},
      {"alternating after text", fixtures::cat(fixtures::text(301), repeat_str("-=", 4001)), 2, 301},
  };
  for (const Case& c : cases)
    for (bool structured : {false, true})
      for (unsigned depth : {6u, 42u, 254u}) {
        Config cfg;
        cfg.depth = depth;
        TablePtr t = make_table(cfg, structured);
        const Block b(c.data);
        ASSERT_EQ(build(t.get(), b, 0), 0);
        const uint32_t cap = structured ? 255 : 63;
        const size_t end = b.size;
        const size_t from = c.from;
        for (size_t p = from + c.period; p + 2 < end; ++p) {
          const Entry e = entry(t.get(), p);
          ASSERT_EQ(e.link, p - c.period) << c.name << " at " << p;
          if (p + c.period + 2 < end) {
            const Entry up = entry(t.get(), p + c.period);
            const bool grows = e.len == std::min(up.len + c.period, cap);
            const bool top = e.len == 2 || e.len == 3 || e.len == (depth & ~1u);
            ASSERT_TRUE(grows || top) << c.name << " depth " << depth << " at " << p << ": " << e.len << " above "
                                      << up.len;
          }
        }
        EXPECT_EQ(entry(t.get(), end - 1).link, kNull);
        RMF_limitLengths(t.get(), end);
        for (size_t p = from; p < end; ++p) {
          const Entry e = entry(t.get(), p);
          if (e.link != kNull) {
            ASSERT_LE(e.len, end - p);
          }
        }
        EXPECT_TRUE(invariant(t.get(), b.mem.get(), 0, end));
      }
}

// A two-byte list wholly in the history is not sorted: its entries keep the
// list links of the initialisation (length 0).
TEST(RadixMatchTable, HistoryOnlyListsAreSkipped) {
  const bytes data = fixtures::cat(bytes(64, 'q'), fixtures::text(2000));
  TablePtr t = make_table(Config{}, false);
  const Block b(data);
  ASSERT_EQ(build(t.get(), b, 64), 0);
  for (size_t p = 1; p < 62; ++p) {
    uint32_t w;
    std::memcpy(&w, static_cast<uint8_t*>(t->links) + 4 * p, 4);
    EXPECT_EQ(w, uint32_t(p - 1)) << p;
  }
  // The same block without history sorts the run.
  TablePtr u = make_table(Config{}, false);
  ASSERT_EQ(build(u.get(), b, 0), 0);
  EXPECT_GE(entry(u.get(), 30).len, 2u);
}

// radixDepth is clamped to [6, 254] and its lowest bit cleared: 7 acts as 6.
TEST(RadixMatchTable, EffectiveDepth) {
  const bytes text = fixtures::sample_prefix("alice29.txt", 20000);
  const Block b(text);
  auto table_for = [&](unsigned depth) {
    Config c;
    c.depth = depth;
    TablePtr t = make_table(c, true);
    EXPECT_EQ(build(t.get(), b, 0), 0);
    std::vector<uint64_t> v(b.size);
    for (size_t p = 0; p < b.size; ++p) v[p] = uint64_t(entry(t.get(), p).link) << 8 | entry(t.get(), p).len;
    return v;
  };
  EXPECT_EQ(table_for(7), table_for(6));
  EXPECT_NE(table_for(8), table_for(6));
  EXPECT_EQ(table_for(255), table_for(254));
  EXPECT_EQ(table_for(1000), table_for(254));
  EXPECT_EQ(table_for(0), table_for(6));
}

TEST(RadixMatchTable, SortingBufferSizes) {
  struct Case {
    uint64_t dict;
    size_t entries;
  };
  const Case cases[] = {{16u << 20, 65536},  {48u << 20, 135168},  {64u << 20, 139264},
                        {128u << 20, 147456}, {1u << 30, 172032},   {65536, 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(RMF_bufferSize(c.dict, 2), c.entries) << c.dict;
    // Sized from the configured dictionary, not from the positions the
    // table holds (here limited to a small input).
    const RMF_Params p{c.dict, 2, 2, 1, 42};
    TablePtr t(RMF_createMatchTable(&p, 10000, 1));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->params.dictBytes, 10000u);
    EXPECT_EQ(t->configuredDictBytes, c.dict);
    EXPECT_EQ(t->workers[0]->bufCapacity, c.entries);
    EXPECT_EQ(t->workers[0]->bufLimit, c.entries);
  }
  // The resize steps: 1/2, 3/4, 1, 3/2, 2.
  const size_t resized[] = {32768, 49152, 65536, 98304, 131072};
  for (unsigned r = 0; r <= 4; ++r) EXPECT_EQ(RMF_bufferSize(16u << 20, r), resized[r]) << r;
  // Allocation clamps to at least 256 entries; the estimate does not clamp.
  const RMF_Params small{4096, 0, 2, 1, 42};
  TablePtr t(RMF_createMatchTable(&small, 0, 1));
  EXPECT_EQ(t->workers[0]->bufCapacity, 256u);
  const size_t worker = sizeof(RMF_Worker);
  EXPECT_EQ(RMF_memoryUsage(4096, 0, 1), 4 * 4096 + worker + 8 * sizeof(RMF_BufEntry));
  EXPECT_EQ(RMF_memoryUsage(16u << 20, 2, 2), 4 * (16u << 20) + 2 * (worker + 65536 * 12));
  EXPECT_EQ(RMF_memoryUsage((64u << 20) + 1, 2, 1), 5 * ((64u << 20) + 1) + worker + 139264 * 12);
  EXPECT_EQ(sizeof(RMF_BufEntry), 12u);
}

TEST(RadixMatchTable, LayoutBySize) {
  struct Case {
    uint64_t dict;
    int structured;
    uint32_t cap;
  };
  const Case cases[] = {{64u << 20, 0, 63}, {(64u << 20) + 1, 1, 255}};
  for (const Case& c : cases) {
    const RMF_Params p{c.dict, 2, 2, 1, 254};
    TablePtr t(RMF_createMatchTable(&p, 0, 1));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->structured, c.structured);
    EXPECT_EQ(t->allocStructured, c.structured);
    EXPECT_EQ(t->params.dictBytes, c.dict);
    EXPECT_EQ(t->workers[0]->lengthCap, c.cap);
  }
}

TEST(RadixMatchTable, ParametersOnAnExistingTable) {
  const RMF_Params base{1u << 20, 2, 2, 1, 42};
  TablePtr t(RMF_createMatchTable(&base, 0, 1));
  ASSERT_TRUE(t);
  struct Case {
    uint64_t dict;
    uint64_t reduce;
    int compatible;
  };
  const Case cases[] = {
      {1u << 20, 0, 1},        {(1u << 20) - 1, 0, 1}, {(1u << 20) + 1, 0, 0},  {2u << 20, 0, 0},
      {2u << 20, 1u << 20, 1}, {2u << 20, 100, 1},     {100, 0, 1},            {2u << 30, 1u << 20, 1},
  };
  for (const Case& c : cases) {
    const RMF_Params p{c.dict, 2, 2, 1, 42};
    EXPECT_EQ(RMF_compatibleParameters(t.get(), &p, c.reduce), c.compatible) << c.dict << " " << c.reduce;
  }
  const RMF_Params larger{2u << 20, 2, 2, 1, 42};
  EXPECT_EQ(RMF_applyParameters(t.get(), &larger, 0), FL2_errorValue(FL2_errUnsupportedParameter));
  // A smaller buffer reuses the workers; a larger one replaces them.
  const RMF_Params smaller{1u << 20, 0, 2, 1, 42};
  EXPECT_EQ(RMF_applyParameters(t.get(), &smaller, 0), 0u);
  EXPECT_EQ(t->workers[0]->bufCapacity, 4096u);
  EXPECT_EQ(t->workers[0]->bufLimit, 2048u);
  const RMF_Params bigger{1u << 20, 4, 2, 1, 42};
  EXPECT_EQ(RMF_applyParameters(t.get(), &bigger, 0), 0u);
  EXPECT_EQ(t->workers[0]->bufCapacity, 8192u);
  EXPECT_EQ(t->params.dictBytes, 1u << 20);
  // The structured layout needs structured memory.
  const RMF_Params big{(64u << 20) + 1, 2, 2, 1, 42};
  TablePtr b(RMF_createMatchTable(&big, 0, 1));
  EXPECT_EQ(RMF_compatibleParameters(b.get(), &big, 0), 1);
  const RMF_Params bitpack{64u << 20, 2, 2, 1, 42};
  EXPECT_EQ(RMF_applyParameters(b.get(), &bitpack, 0), 0u);
  EXPECT_EQ(b->structured, 0);
  EXPECT_EQ(b->workers[0]->lengthCap, 63u);
  EXPECT_EQ(RMF_compatibleParameters(t.get(), &big, 0), 0);
  EXPECT_EQ(RMF_threadCount(t.get()), 1u);
}

TEST(RadixMatchTable, CancelledBuildLeavesHeadsEmpty) {
  const bytes text = fixtures::text(8000);
  const Block b(text);
  TablePtr t = make_table(Config{}, false);
  RMF_initTable(t.get(), b.mem.get(), b.size);
  ASSERT_GT(t->listCount, 0);
  RMF_cancelBuild(t.get());
  EXPECT_EQ(RMF_buildTable(t.get(), 0, 0, FL2_DataBlock{b.mem.get(), 0, b.size}), 1);
  EXPECT_GE(t->nextList, RMF_CANCEL_OFFSET);
  for (const RMF_ListHead& h : t->heads) {
    ASSERT_EQ(h.first, kNull);
    ASSERT_EQ(h.count, 0u);
  }
}

// After a complete build every head is empty again, so a second block
// builds exactly as on a fresh table.
TEST(RadixMatchTable, SecondBlockStartsFromEmptyHeads) {
  const Block first(fixtures::random_bytes(7000, 9));
  const Block second(fixtures::text(9000));
  for (bool structured : {false, true}) {
    TablePtr reused = make_table(Config{}, structured), fresh = make_table(Config{}, structured);
    ASSERT_EQ(build(reused.get(), first, 0), 0);
    EXPECT_GT(reused->progress, 0u);
    EXPECT_LE(reused->progress, 7000u - 2);
    RMF_initProgress(reused.get());
    EXPECT_EQ(reused->progress, 0u);
    ASSERT_EQ(build(reused.get(), second, 0), 0);
    ASSERT_EQ(build(fresh.get(), second, 0), 0);
    for (size_t p = 0; p < second.size; ++p) {
      const Entry a = entry(reused.get(), p), b = entry(fresh.get(), p);
      ASSERT_EQ(a.link, b.link) << p;
      ASSERT_EQ(a.len, b.len) << p;
    }
  }
}

TEST(RadixMatchTable, IntegrityCheckMessages) {
  const bytes text = fixtures::text(4000);
  const Block b(text);
  TablePtr t = make_table(Config{}, false);
  ASSERT_EQ(build(t.get(), b, 0), 0);
  uint32_t* words = static_cast<uint32_t*>(t->links);
  // A link to different bytes.
  size_t bad = 0x123;
  while (b.mem[bad] == b.mem[0]) ++bad;
  words[bad] = 0 | 5u << 26;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RMF_integrityCheck(t.get(), b.mem.get(), 0, b.size, 42), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  char expect[100];
  snprintf(expect, sizeof expect, "Failed integrity check: pos %X, length 5, actual 0\r\n", unsigned(bad));
  EXPECT_NE(out.find(expect), std::string::npos) << out;
  // A forward link.
  ASSERT_EQ(build(t.get(), b, 0), 0);
  words[0x200] = 0x300 | 2u << 26;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RMF_integrityCheck(t.get(), b.mem.get(), 0, b.size, 42), 1);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Forward link at 200 to 768\r\n"), std::string::npos) << out;
  // A length shorter than the bytes agree: a warning only.
  const bytes runs = fixtures::cat(fixtures::text(100), bytes(200, 'z'));
  const Block rb(runs);
  ASSERT_EQ(build(t.get(), rb, 0), 0);
  words = static_cast<uint32_t*>(t->links);
  words[150] = 149 | 3u << 26;
  words[151] = 120 | 4u << 26;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RMF_integrityCheck(t.get(), rb.mem.get(), 0, rb.size, 42), 0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Shortened match at 96: 3 of 63\r\n"), std::string::npos) << out;
}

TEST(RadixMatchTable, OutputBufferAddress) {
  for (bool structured : {false, true}) {
    TablePtr t = make_table(Config{}, structured);
    uint8_t* base = static_cast<uint8_t*>(t->links);
    EXPECT_EQ(RMF_getTableAsOutputBuffer(t.get(), 0), base);
    EXPECT_EQ(RMF_getTableAsOutputBuffer(t.get(), 8), base + (structured ? 40 : 32));
    EXPECT_EQ(RMF_getTableAsOutputBuffer(t.get(), 9), base + (structured ? 60 : 36));
  }
}

}  // namespace

namespace {

// A periodic stretch measured by repeat detection near the block end: its
// length is counted no further than the last byte of the block (the period
// continues to the end, so an unbounded count would read past it).
TEST(RadixMatchTable, RepeatLengthStopsAtBlockEnd) {
  for (unsigned depth : {12u, 42u})
    for (bool structured : {false, true}) {
      Config c;
      c.depth = depth;
      const bytes data = fixtures::cat(fixtures::text(200), repeat_str("abc", 600));
      check_all("period 3 to the end", data, 0, c, structured);
    }
}

}  // namespace
