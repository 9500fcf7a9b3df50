// Encoder properties: the level table and the normalisation rules.
#include <gtest/gtest.h>

#include "lzma_codec.h"

namespace {

// One row of expected values after normalisation. The tables fill it by position, so the field
// order is part of every row. threadCount and terminated have no field here because expect_props
// checks them against the fixed values 1 and 0.
struct expected {
  uint32_t dict;
  int32_t lc, lp, pb, parser, nice, tree, hash;
  uint32_t cycles;
};

void expect_props(const expected& e, const LzmaEncProps& p) {
  EXPECT_EQ(e.dict, p.dictBytes);
  EXPECT_EQ(e.lc, p.lc);
  EXPECT_EQ(e.lp, p.lp);
  EXPECT_EQ(e.pb, p.pb);
  EXPECT_EQ(e.parser, p.parserMode);
  EXPECT_EQ(e.nice, p.niceLength);
  EXPECT_EQ(e.tree, p.treeMode);
  EXPECT_EQ(e.hash, p.hashLength);
  EXPECT_EQ(e.cycles, p.searchCycles);
  EXPECT_EQ(1, p.threadCount);
  EXPECT_EQ(0u, p.terminated);
}

// Init leaves everything but the level unset, so whatever Normalize fills in later can only come
// from the level.
LzmaEncProps at_level(int32_t level) {
  LzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.compressionLevel = level;
  return p;
}

TEST(LzmaEncProps, InitStoresTheUnsetValues) {
  LzmaEncProps p;
  // The fill exposes a field that Init forgets, since none of the values expected below is made of
  // 0x5A bytes.
  memset(&p, 0x5A, sizeof p);
  LzmaEncProps_Init(&p);
  EXPECT_EQ(5, p.compressionLevel);
  EXPECT_EQ(0u, p.dictBytes);
  // The signed fields use -1 for unset because 0 is a real setting for some of them, such as lp 0
  // or parserMode 0.
  for (int32_t v : {p.lc, p.lp, p.pb, p.parserMode, p.niceLength, p.treeMode, p.hashLength, p.threadCount})
    EXPECT_EQ(-1, v);
  EXPECT_EQ(0u, p.searchCycles);
  EXPECT_EQ(0u, p.terminated);
  EXPECT_EQ(~uint64_t(0), p.sizeHint);
  // The dictionary it would settle on, without touching the record.
  EXPECT_EQ(16u << 20, LzmaEncProps_GetDictSize(&p));
  EXPECT_EQ(0u, p.dictBytes);
  EXPECT_EQ(-1, p.lc);
}

// Levels 0-9 as the benchmark uses them, a negative level (as 5) and a level
// above the range (as 8, kept as given).
TEST(LzmaEncProps, LevelTable) {
  // Levels 0 to 4 differ only in the dictionary. Level 5 switches parser and tree to 1, and level
  // 7 raises the nice length to 64. The cycles fit 16 + nice / 2, halved when tree is 0: nice 32
  // gives 32 or 16, nice 64 gives 48.
  const std::pair<int32_t, expected> table[] = {
      {0, {16u << 10, 3, 0, 2, 0, 32, 0, 4, 16}},  {1, {64u << 10, 3, 0, 2, 0, 32, 0, 4, 16}},
      {2, {256u << 10, 3, 0, 2, 0, 32, 0, 4, 16}}, {3, {1u << 20, 3, 0, 2, 0, 32, 0, 4, 16}},
      {4, {4u << 20, 3, 0, 2, 0, 32, 0, 4, 16}},   {5, {16u << 20, 3, 0, 2, 1, 32, 1, 4, 32}},
      {6, {32u << 20, 3, 0, 2, 1, 32, 1, 4, 32}},  {7, {32u << 20, 3, 0, 2, 1, 64, 1, 4, 48}},
      {8, {64u << 20, 3, 0, 2, 1, 64, 1, 4, 48}},  {9, {64u << 20, 3, 0, 2, 1, 64, 1, 4, 48}},
      {-3, {16u << 20, 3, 0, 2, 1, 32, 1, 4, 32}}, {12, {64u << 20, 3, 0, 2, 1, 64, 1, 4, 48}},
  };
  for (const auto& [level, e] : table) {
    SCOPED_TRACE(level);
    LzmaEncProps p = at_level(level);
    // Asked before Normalize, while dictBytes is still 0, so the size has to be derived from the
    // level.
    EXPECT_EQ(e.dict, LzmaEncProps_GetDictSize(&p));
    LzmaEncProps_Normalize(&p);
    expect_props(e, p);
    EXPECT_EQ(level < 0 ? 5 : level, p.compressionLevel);
    // Normalising again changes nothing.
    LzmaEncProps again = p;
    LzmaEncProps_Normalize(&again);
    // Comparing whole records also covers fields that expect_props does not look at, such as
    // sizeHint.
    EXPECT_EQ(0, memcmp(&p, &again, sizeof p));
  }
}

TEST(LzmaEncProps, SetFieldsAndHints) {
  // Each case edits a level 5 record before it is normalised. A hint picks the smallest 2^n or 3 x
  // 2^n from 4,096 up that holds it: 4,097 gives 3 x 2^11 = 6,144 and 6,145 gives 8,192. Nice
  // length 273 gives 16 + 136 = 152 cycles, or 76 with treeMode 0.
  struct hint_case {
    const char* name;
    void (*set)(LzmaEncProps&);
    uint32_t dict;
    uint32_t cycles;
  } cases[] = {
      {"nice273_tree", [](LzmaEncProps& p) { p.niceLength = 273; p.treeMode = 1; }, 16u << 20, 152},
      {"nice273_chain", [](LzmaEncProps& p) { p.niceLength = 273; p.treeMode = 0; }, 16u << 20, 76},
      {"set_cycles_kept", [](LzmaEncProps& p) { p.searchCycles = 7; }, 16u << 20, 7},
      {"hint1000", [](LzmaEncProps& p) { p.sizeHint = 1000; }, 4096, 32},
      {"hint4096", [](LzmaEncProps& p) { p.sizeHint = 4096; }, 4096, 32},
      {"hint4097", [](LzmaEncProps& p) { p.sizeHint = 4097; }, 6144, 32},
      {"hint5000", [](LzmaEncProps& p) { p.sizeHint = 5000; }, 6144, 32},
      {"hint6145", [](LzmaEncProps& p) { p.sizeHint = 6145; }, 8192, 32},
      {"hint_exact_16M", [](LzmaEncProps& p) { p.sizeHint = 16u << 20; }, 16u << 20, 32},
      {"hint_above", [](LzmaEncProps& p) { p.sizeHint = 100u << 20; }, 16u << 20, 32},
      // The hint rule may raise a dictionary set below 4,096.
      {"dict1000_hint500", [](LzmaEncProps& p) { p.dictBytes = 1000; p.sizeHint = 500; }, 4096, 32},
      {"dict1000_no_hint", [](LzmaEncProps& p) { p.dictBytes = 1000; }, 1000, 32},
      {"hint0", [](LzmaEncProps& p) { p.sizeHint = 0; }, 4096, 32},
      // Level 0's 16 KiB shrinks to 12 KiB for a 10,000-byte input.
      {"level0_hint10000", [](LzmaEncProps& p) { p.compressionLevel = 0; p.sizeHint = 10000; }, 12288, 16},
  };
  for (const hint_case& c : cases) {
    SCOPED_TRACE(c.name);
    LzmaEncProps p = at_level(5);
    c.set(p);
    // The query and Normalize must settle on the same dictionary.
    EXPECT_EQ(c.dict, LzmaEncProps_GetDictSize(&p));
    LzmaEncProps_Normalize(&p);
    EXPECT_EQ(c.dict, p.dictBytes);
    EXPECT_EQ(c.cycles, p.searchCycles);
  }
}

}  // namespace
