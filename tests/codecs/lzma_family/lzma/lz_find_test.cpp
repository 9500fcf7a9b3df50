// The match finder in all six modes against a brute-force search, Skip
// against discarded searches, stream mode against memory mode, positions
// across their normalisation, and the sizes and reuse of its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "lzma_test_support.h"
#include "support/fixtures.h"

namespace {

using lzma_test::bytes;
using pair_list = std::vector<uint32_t>;

struct mode {
  const char* name;
  uint8_t tree;
  uint32_t hashLength;
  uint32_t (*get)(LzMatchFinder*, uint32_t*);
  void (*skip)(LzMatchFinder*, uint32_t);
  uint32_t hashed;  // bytes the main hash covers: the shortest match a full search must find
};

const mode kModes[] = {
    {"Bt2", 1, 2, Bt2_MatchFinder_GetMatches, Bt2_MatchFinder_Skip, 2},
    {"Bt3", 1, 3, Bt3_MatchFinder_GetMatches, Bt3_MatchFinder_Skip, 3},
    {"Bt4", 1, 4, Bt4_MatchFinder_GetMatches, Bt4_MatchFinder_Skip, 4},
    {"Hc4", 0, 4, Hc4_MatchFinder_GetMatches, Hc4_MatchFinder_Skip, 4},
    {"Bt3Zip", 1, 2, Bt3Zip_MatchFinder_GetMatches, Bt3Zip_MatchFinder_Skip, 3},
    {"Hc3Zip", 0, 2, Hc3Zip_MatchFinder_GetMatches, Hc3Zip_MatchFinder_Skip, 3},
};
const mode& find_mode(const std::string& name) {
  for (const mode& m : kModes)
    if (name == m.name) return m;
  throw std::runtime_error(name);
}

// An input stream over a buffer that delivers 1 to 7 bytes per Read and can
// fail once at a given call.
struct chunked_stream {
  LzmaInStream stream{read};
  const bytes* data;
  size_t at = 0;
  uint32_t rng = 1;
  unsigned calls = 0;
  unsigned fail_at = 0;  // 1-based; 0 = never

  static SzResult read(LzmaInStream* s, uint8_t* buf, size_t* size) {
    auto* self = reinterpret_cast<chunked_stream*>(s);
    if (++self->calls == self->fail_at) {
      *size = 0;
      return SZR_READ;
    }
    self->rng = self->rng * 1103515245u + 12345u;
    size_t n = std::min({*size, self->data->size() - self->at, size_t(1 + (self->rng >> 16) % 7)});
    memcpy(buf, self->data->data() + self->at, n);
    self->at += n;
    *size = n;
    return SZR_OK;
  }
};

struct setup {
  uint32_t history = 1 << 16;
  uint32_t maxMatchLen = 273;
  uint32_t cycles = 32;
  uint64_t sizeHint = ~uint64_t(0);
  bool stream = false;
};

struct finder {
  LzMatchFinder mf;
  lzma_test::counting_alloc alloc;
  chunked_stream source;
  const mode& m;
  bool created = false;

  finder(const mode& md, const bytes& data, const setup& s) : m(md) {
    MatchFinder_Construct(&mf);
    mf.treeMode = m.tree;
    mf.hashLength = m.hashLength;
    mf.searchCycles = s.cycles;
    mf.sizeHint = s.sizeHint;
    if (s.stream) {
      source.data = &data;
      mf.source = &source.stream;
    } else {
      mf.memoryInput = 1;
      mf.window = const_cast<uint8_t*>(data.data());
      mf.memoryLeft = data.size();
    }
    created = MatchFinder_Create(&mf, s.history, 0, s.maxMatchLen, 0, alloc.get()) == 1;
    EXPECT_TRUE(created);
    if (created) MatchFinder_Init(&mf);
  }
  ~finder() {
    MatchFinder_Free(&mf, alloc.get());
    EXPECT_TRUE(alloc.live.empty());
  }
  uint32_t avail() { return MatchFinder_GetNumAvailableBytes(&mf); }
  uint32_t buf[2 * 274];
  pair_list get() {
    const uint32_t n = m.get(&mf, buf);
    return pair_list(buf, buf + n);
  }
  // The same without building a list: the values stay in buf.
  uint32_t get_raw() { return m.get(&mf, buf); }
  // The pairs at every position until the input is used up.
  std::vector<pair_list> all() {
    std::vector<pair_list> out;
    while (created && avail() > 0) out.push_back(get());
    return out;
  }
};

// The longest match at every position within `history` bytes back, capped
// at maxMatchLen and the end of the input.
std::vector<uint32_t> brute_longest(const bytes& d, uint32_t history, uint32_t maxMatchLen) {
  std::vector<uint32_t> out(d.size());
  for (size_t pos = 0; pos < d.size(); ++pos) {
    const uint32_t cap = uint32_t(std::min<size_t>(maxMatchLen, d.size() - pos));
    uint32_t best = 0;
    for (size_t dist = 1; dist <= std::min<size_t>(history, pos) && best < cap; ++dist) {
      uint32_t n = 0;
      while (n < cap && d[pos - dist + n] == d[pos + n]) ++n;
      best = std::max(best, n);
    }
    out[pos] = best;
  }
  return out;
}

// Every pair is a real match of exactly its length (or lenCap), lengths rise
// strictly, distances stay within the history; with a full search the last
// pair is the longest match whenever the main hash covers it.
// `longest`: the brute-force longest match per position, or empty when the
// search was not a full one.
void check_against_brute_force(const mode& m, const bytes& data, const setup& s,
                               const std::vector<uint32_t>& longest) {
  finder f(m, data, s);
  const std::vector<pair_list> got = f.all();
  ASSERT_EQ(data.size(), got.size());
  for (size_t pos = 0; pos < data.size(); ++pos) {
    const pair_list& pairs = got[pos];
    const uint32_t cap = uint32_t(std::min<size_t>(s.maxMatchLen, data.size() - pos));
    ASSERT_EQ(0u, pairs.size() % 2);
    if (cap < m.hashed) {  // each mode refuses below the length its main hash covers
      ASSERT_TRUE(pairs.empty()) << m.name << " refused position " << pos;
      continue;
    }
    uint32_t last = 0;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      const uint32_t len = pairs[i], dist = pairs[i + 1] + 1;
      ASSERT_GT(len, last) << "at " << pos;
      ASSERT_GE(len, 2u);
      ASSERT_LE(len, cap);
      ASSERT_LE(dist, std::min<size_t>(s.history, pos)) << "at " << pos;
      ASSERT_TRUE(std::equal(data.begin() + pos, data.begin() + pos + len, data.begin() + (pos - dist)))
          << m.name << " at " << pos << " pair " << len << "," << dist;
      ASSERT_TRUE(len == cap || data[pos + len] != data[pos - dist + len]) << "not exact at " << pos;
      last = len;
    }
    if (!longest.empty() && longest[pos] >= m.hashed) {
      ASSERT_EQ(longest[pos], last) << m.name << " at " << pos;
    }
  }
}

std::vector<std::pair<std::string, bytes>> brute_inputs() {
  return {{"text", fixtures::text(6000)},
          {"geo", fixtures::sample_prefix("geo.protodata", 5000)},
          {"random", fixtures::random_bytes(3000, 5)},
          {"one_byte", bytes(2000, 'z')},
          {"period3", fixtures::periodic(3000, 3)},
          {"period17", fixtures::periodic(3000, 17)},
          {"pairs", [] {
             // Few distinct bytes: many equal 2- and 3-byte prefixes.
             bytes b = fixtures::random_bytes(4000, 9);
             for (auto& c : b) c &= 3;
             return b;
           }()}};
}

TEST(LzFind, MatchesAgainstBruteForce) {
  for (const auto& [name, data] : brute_inputs())
    for (uint32_t history : {64u, 1u << 16})
      // Short caps: the lenCap ends, and the tree take-over, happen often.
      for (uint32_t maxMatchLen : {273u, 5u}) {
        const std::vector<uint32_t> longest = brute_longest(data, history, maxMatchLen);
        for (const mode& m : kModes) {
          SCOPED_TRACE(std::string(m.name) + " " + name + " history " + std::to_string(history) + " cap " +
                       std::to_string(maxMatchLen));
          setup s;
          s.history = history;
          s.maxMatchLen = maxMatchLen;
          s.cycles = 1u << 20;  // above the history: a full search
          check_against_brute_force(m, data, s, longest);
          s.cycles = 4;
          check_against_brute_force(m, data, s, {});
        }
      }
}

// 64 KiB cuts of real data: the rules hold with the benchmark's cycles, and a
// full search over a short history finds the longest matches.
TEST(LzFind, SampleCutsHoldTheRules) {
  for (const char* sample : {"alice29.txt", "kppkn.gtb", "fireworks.jpeg"}) {
    const bytes data = fixtures::sample_prefix(sample, 65536);
    const std::vector<uint32_t> longest = brute_longest(data, 256, 273);
    for (const mode& m : kModes) {
      SCOPED_TRACE(std::string(m.name) + " " + sample);
      setup s;
      s.cycles = m.tree ? 48 : 16;
      check_against_brute_force(m, data, s, {});
      s.history = 256;
      s.cycles = 1000;
      check_against_brute_force(m, data, s, longest);
    }
  }
}

TEST(LzFind, EdgeCases) {
  // Three bytes with Bt4: every position is refused.
  {
    finder f(find_mode("Bt4"), {'a', 'b', 'c'}, {});
    for (const pair_list& p : f.all()) EXPECT_TRUE(p.empty());
  }
  // Ten equal bytes with Bt4: nothing at the first, then one pair at
  // distance 1 with the remaining length, and the last three refused.
  {
    const bytes ten(10, 'q');
    finder f(find_mode("Bt4"), ten, {});
    const std::vector<pair_list> got = f.all();
    ASSERT_EQ(10u, got.size());
    EXPECT_TRUE(got[0].empty());
    for (uint32_t pos = 1; pos <= 6; ++pos) EXPECT_EQ((pair_list{10 - pos, 0}), got[pos]) << pos;
    for (uint32_t pos = 7; pos < 10; ++pos) EXPECT_TRUE(got[pos].empty()) << pos;
  }
}

// With one cycle, only the newest candidate of the main hash is examined
// (the 2- and 3-byte table candidates come on top of it).
TEST(LzFind, SearchCyclesBoundTheCandidates) {
  const std::string s = "abcdefgh|abcdXXXX|abcdefgh";
  const bytes data(s.begin(), s.end());
  for (const char* name : {"Bt4", "Hc4"})
    for (uint32_t cycles : {1u, 2u}) {
      SCOPED_TRACE(std::string(name) + " cycles " + std::to_string(cycles));
      setup st;
      st.cycles = cycles;
      finder f(find_mode(name), data, st);
      const std::vector<pair_list> got = f.all();
      // At 18: "abcd" 9 back (from the small tables), then "abcdefgh" 18 back.
      const pair_list expected = cycles == 1 ? pair_list{4, 8} : pair_list{4, 8, 8, 17};
      EXPECT_EQ(expected, got[18]);
    }
}

// Positions reachable in the tree from the main head of `pos`'s hash.
std::vector<uint32_t> tree_positions(const LzMatchFinder& mf, uint32_t head) {
  std::vector<uint32_t> out;
  std::function<void(uint32_t)> walk = [&](uint32_t p) {
    const uint32_t delta = mf.scanPos - p;
    if (p == 0 || delta >= mf.ringSize) return;
    out.push_back(p);
    const uint32_t slot = mf.ringPos - delta + (delta > mf.ringPos ? mf.ringSize : 0);
    walk(mf.links[2 * slot]);
    walk(mf.links[2 * slot + 1]);
  };
  walk(head);
  return out;
}

// A candidate matched up to lenCap leaves the tree: the newer position takes
// its place and its links.
TEST(LzFind, MatchReachingLenCapLeavesTheTree) {
  const std::string s = "abcdefgh" "abcdefgh" "abcdefgh";
  const bytes data(s.begin(), s.end());
  setup st;
  st.maxMatchLen = 5;
  finder f(find_mode("Bt4"), data, st);
  const uint32_t start = f.mf.scanPos;
  pair_list at8;
  for (int pos = 0; pos <= 8; ++pos) at8 = f.get();
  EXPECT_EQ((pair_list{5, 7}), at8);
  // The main head of "abcd" now holds position 8; position 0 is gone.
  const uint32_t head = *std::max_element(f.mf.heads + f.mf.fixedHeads, f.mf.heads + f.mf.headCount,
                                          [&](uint32_t a, uint32_t b) { return a == start + 8 ? false : b == start + 8; });
  ASSERT_EQ(start + 8, head);
  const std::vector<uint32_t> nodes = tree_positions(f.mf, head);
  EXPECT_NE(nodes.end(), std::find(nodes.begin(), nodes.end(), start + 8));
  EXPECT_EQ(nodes.end(), std::find(nodes.begin(), nodes.end(), start + 0));
  for (int pos = 9; pos < 16; ++pos) f.get();
  EXPECT_EQ((pair_list{5, 7}), f.get());  // at 16: position 8, not 0
}

// Skip(n) leaves the finder as n discarded searches would.
TEST(LzFind, SkipEqualsDiscardedSearches) {
  const bytes data = fixtures::cat(fixtures::text(20000), fixtures::periodic(3000, 5));
  for (const mode& m : kModes) {
    SCOPED_TRACE(m.name);
    setup s;
    s.history = 4096;
    finder searched(m, data, s), skipped(m, data, s);
    const std::vector<pair_list> all = searched.all();
    std::mt19937 rng(3);
    size_t pos = 0;
    while (skipped.avail() > 0) {
      if (rng() % 3 == 0) {
        const uint32_t n = std::min<uint32_t>(skipped.avail(), 1 + rng() % 40);
        m.skip(&skipped.mf, n);
        pos += n;
      } else {
        ASSERT_EQ(all[pos], skipped.get()) << "at " << pos;
        ++pos;
      }
    }
    EXPECT_EQ(data.size(), pos);
  }
}

// Reading an input stream a few bytes at a time through a 4 KiB history
// window that moves several times (its buffer keeps a reserve of 512 KiB)
// gives the pairs of memory mode.
TEST(LzFind, StreamModeEqualsMemoryMode) {
  const bytes data = fixtures::cat(fixtures::cat(fixtures::sample("html_x_4"), fixtures::sample("lcet10.txt")),
                                   fixtures::sample("plrabn12.txt"));
  for (const mode& m : kModes) {
    SCOPED_TRACE(m.name);
    setup s;
    s.history = 4096;
    s.cycles = 8;
    finder mem(m, data, s);
    s.stream = true;
    finder str(m, data, s);
    const uint8_t* first_window = str.mf.window;
    size_t pos = 0;
    unsigned moves = 0;
    while (mem.avail() > 0) {
      const uint8_t* before = str.mf.scanPtr;
      const uint32_t n = mem.get_raw();
      ASSERT_EQ(n, str.get_raw()) << "at " << pos;
      ASSERT_TRUE(std::equal(mem.buf, mem.buf + n, str.buf)) << "at " << pos;
      moves += str.mf.scanPtr < before;
      ++pos;
    }
    EXPECT_GE(moves, 2u);
    EXPECT_EQ(0u, str.avail());
    EXPECT_EQ(first_window, str.mf.window);
    EXPECT_EQ(data.size(), str.source.at);
    EXPECT_EQ(SZR_OK, str.mf.readStatus);
  }
}

TEST(LzFind, FailedReadStaysAndIsNotRetried) {
  const bytes data = fixtures::text(20000);
  setup s;
  s.history = 4096;
  s.stream = true;
  finder f(find_mode("Bt4"), data, s);
  // The first block arrived at Init; fail the next read.
  f.source.fail_at = f.source.calls + 1;
  while (f.avail() > 0) f.get();
  EXPECT_EQ(SZR_READ, f.mf.readStatus);
  const unsigned calls = f.source.calls;
  EXPECT_EQ(f.source.fail_at, calls);
  MatchFinder_ReadIfRequired(&f.mf);
  EXPECT_EQ(calls, f.source.calls);
  EXPECT_LT(f.source.at, data.size());
}

// Positions started a few thousand below 2^32 are normalised on the way and
// give the same pairs as a normal start.
TEST(LzFind, NormalisationAcrossTheWrap) {
  const bytes data = fixtures::cat(fixtures::text(30000), fixtures::random_bytes(3000, 4));
  for (const mode& m : kModes) {
    for (uint32_t history : {1000u, 1u << 16}) {
      SCOPED_TRACE(std::string(m.name) + " history " + std::to_string(history));
      setup s;
      s.history = history;
      finder normal(m, data, s), wrapped(m, data, s);
      // Shift every counter (the heads are empty), and check the limits at
      // the next position.
      MatchFinder_ReduceOffsets(&wrapped.mf, 0u - (0xFFFFFFFFu - 7000 - wrapped.mf.scanPos));
      wrapped.mf.checkPos = wrapped.mf.scanPos + 1;
      size_t pos = 0;
      bool normalised = false;
      while (normal.avail() > 0) {
        const uint32_t before = wrapped.mf.scanPos;
        ASSERT_EQ(normal.get(), wrapped.get()) << "at " << pos;
        normalised |= wrapped.mf.scanPos < before;
        ++pos;
      }
      EXPECT_TRUE(normalised);
      EXPECT_EQ(0u, wrapped.avail());
    }
  }
}

// Table sizes, reuse and failure of Create; all blocks come from the caller's
// record and nothing relies on zeroed memory (the allocator fills with 0xCD).
TEST(LzFind, CreateSizesReuseAndFailure) {
  struct size_case {
    const char* name;
    uint8_t tree;
    uint32_t hashLength;
    uint32_t history;
    uint64_t sizeHint;
    uint32_t headMask;
    uint32_t fixedHeads;
  } cases[] = {
      {"bt4_hint100000", 1, 4, 1u << 26, 100000, 0xFFFF, 66560},
      {"bt4_64M", 1, 4, 1u << 26, ~uint64_t(0), (1u << 24) - 1, 66560},
      {"bt3_64M", 1, 3, 1u << 26, ~uint64_t(0), (1u << 24) - 1, 1024},
      {"bt2_64M", 1, 2, 1u << 26, ~uint64_t(0), 0xFFFF, 0},
      {"hc4_1M", 0, 4, 1u << 20, ~uint64_t(0), (1u << 19) - 1, 66560},
      {"hc4_1M_plus_1", 0, 4, (1u << 20) + 1, ~uint64_t(0), (1u << 20) - 1, 66560},
      {"bt4_32M_plus_1", 1, 4, (1u << 25) + 1, ~uint64_t(0), (1u << 24) - 1, 66560},
      {"bt4_small", 1, 4, 4096, ~uint64_t(0), 0xFFFF, 66560},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    lzma_test::counting_alloc a;  // refuses blocks above 256 MiB
    LzMatchFinder mf;
    MatchFinder_Construct(&mf);
    mf.treeMode = c.tree;
    mf.hashLength = c.hashLength;
    mf.sizeHint = c.sizeHint;
    mf.memoryInput = 1;
    const int ok = MatchFinder_Create(&mf, c.history, 0, 273, 0, a.get());
    EXPECT_EQ(c.headMask, mf.headMask);
    EXPECT_EQ(c.fixedHeads, mf.fixedHeads);
    EXPECT_EQ(c.headMask + 1 + c.fixedHeads, mf.headCount);
    const uint64_t entries = uint64_t(mf.headCount) + uint64_t(c.history + 1) * (c.tree ? 2 : 1);
    ASSERT_EQ(1u, a.sizes.size());
    EXPECT_EQ(4 * entries, a.sizes[0]);
    if (4 * entries > (uint64_t(1) << 28)) {
      EXPECT_EQ(0, ok);
      EXPECT_EQ(nullptr, mf.heads);
    } else {
      ASSERT_EQ(1, ok);
      EXPECT_EQ(mf.heads + mf.headCount, mf.links);
      // The same sizes again: nothing new.
      EXPECT_EQ(1, MatchFinder_Create(&mf, c.history, 0, 273, 0, a.get()));
      EXPECT_EQ(1u, a.allocs);
    }
    MatchFinder_Free(&mf, a.get());
    EXPECT_TRUE(a.live.empty());
  }

  // Stream mode: the window, then the tables; either failing gives 0 and
  // releases everything; a history above 0xE0000000 fails and releases too.
  for (unsigned k = 1; k <= 2; ++k) {
    lzma_test::counting_alloc a;
    a.fail_at = k;
    LzMatchFinder mf;
    MatchFinder_Construct(&mf);
    EXPECT_EQ(0, MatchFinder_Create(&mf, 1 << 16, 0, 273, 0, a.get()));
    EXPECT_EQ(k, a.allocs);
    EXPECT_TRUE(a.live.empty());
    EXPECT_EQ(nullptr, mf.heads);
    EXPECT_EQ(nullptr, mf.window);
  }
  {
    lzma_test::counting_alloc a;
    LzMatchFinder mf;
    MatchFinder_Construct(&mf);
    ASSERT_EQ(1, MatchFinder_Create(&mf, 1 << 16, 0, 273, 0, a.get()));
    // Window: history + 1 + 273 + a reserve of history / 2 + 273 / 2 + 2^19.
    EXPECT_EQ((1u << 16) + 1 + 273 + (1u << 15) + 136 + (1u << 19), a.sizes[0]);
    EXPECT_EQ(1, MatchFinder_Create(&mf, 1 << 16, 0, 273, 0, a.get()));
    EXPECT_EQ(2u, a.allocs);
    EXPECT_EQ(0, MatchFinder_Create(&mf, 0xE0000001u, 0, 273, 0, a.get()));
    EXPECT_EQ(nullptr, mf.heads);
    EXPECT_EQ(nullptr, mf.window);
    EXPECT_TRUE(a.live.empty());
    MatchFinder_Free(&mf, a.get());
  }
}

TEST(LzFind, VTableChoosesByTreeModeAndHashLength) {
  struct vt_case {
    uint8_t tree;
    uint32_t hashLength;
    const char* mode;
  } cases[] = {{0, 2, "Hc4"}, {0, 4, "Hc4"}, {1, 2, "Bt2"}, {1, 3, "Bt3"}, {1, 4, "Bt4"}, {1, 5, "Bt4"}};
  for (const vt_case& c : cases) {
    LzMatchFinder mf;
    MatchFinder_Construct(&mf);
    mf.treeMode = c.tree;
    mf.hashLength = c.hashLength;
    LzMatchFinderOps ops;
    MatchFinder_CreateVTable(&mf, &ops);
    EXPECT_EQ(find_mode(c.mode).get, ops.GetMatches) << c.mode;
    EXPECT_EQ(find_mode(c.mode).skip, ops.Skip) << c.mode;
    EXPECT_EQ(&MatchFinder_Init, ops.Init);
  }
}

TEST(LzFind, CrcTable) {
  LzMatchFinder mf;
  MatchFinder_Construct(&mf);
  EXPECT_EQ(0u, mf.crcTable[0]);
  EXPECT_EQ(0x77073096u, mf.crcTable[1]);
  EXPECT_EQ(0x2D02EF8Du, mf.crcTable[255]);
}

}  // namespace
