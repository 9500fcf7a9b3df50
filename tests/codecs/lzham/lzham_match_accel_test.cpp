// LZHAM match finder: its lists against a brute-force search, every record
// checked against the window over additions that wrap the ring, the
// length-2 matches, and the finder's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lzham_lzbase.h"
#include "lzham_match_accel.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using lzham::accel_match;
using lzham::search_accelerator;

struct finder {
  lzham::CLZBase base;
  search_accelerator accel;
  finder(uint32_t dict_log2, uint32_t max_matches, uint32_t probes, lzham::task_pool* pool = nullptr,
         uint32_t workers = 0) {
    base.init_position_slots(dict_log2);
    EXPECT_TRUE(accel.init(&base, pool, workers, 1u << dict_log2, max_matches, false, probes));
  }
  // Adds the bytes as one lookahead (searched at once).
  void add(const bytes& b) { ASSERT_TRUE(accel.add_bytes_begin(uint32_t(b.size()), b.data())); }
  void add_and_consume(const bytes& b) {
    add(b);
    accel.add_bytes_end();
    accel.advance_bytes(uint32_t(b.size()));
  }
  std::vector<accel_match> list(uint32_t ofs) const {
    std::vector<accel_match> out;
    const accel_match* m = accel.find_matches(ofs);
    while (m) {
      out.push_back(*m);
      if (m->dist & 0x80000000u) break;
      ++m;
    }
    return out;
  }
};

uint32_t dist_of(const accel_match& m) { return m.dist & 0x7FFFFFFFu; }
uint32_t len_of(const accel_match& m) { return m.len_minus_2 + 2u; }
uint32_t hash3(const uint8_t* p) { return (uint32_t(p[0]) | uint32_t(p[1]) << 8) ^ uint32_t(p[2]) << 4; }

// Text-like input with many repeats of varying lengths.
bytes repetitive(size_t n, uint32_t seed) {
  const bytes words = fixtures::text(4096);
  bytes out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const size_t at = (x >> 8) % (words.size() - 64);
    const size_t len = 3 + (x >> 20) % 40;
    out.insert(out.end(), words.begin() + long(at), words.begin() + long(at + len));
    if ((x >> 4) % 5 == 0) out.push_back(uint8_t(x >> 24));
  }
  out.resize(n);
  return out;
}

TEST(LzhamMatchAccel, LastRecordIsTheLongestMatchOfTheBucket) {
  const bytes in = repetitive(6000, 7);
  finder f(15, 128, 128);
  f.add(in);
  size_t checked = 0;
  for (uint32_t p = 0; p + 257 < in.size(); ++p) {
    uint32_t longest = 0;
    // Position 0 never matches: an empty bucket names it.
    for (uint32_t q = 1; q < p; ++q) {
      if (hash3(&in[q]) != hash3(&in[p])) continue;
      uint32_t j = 0;
      while (j < 257 && in[q + j] == in[p + j]) ++j;
      longest = std::max(longest, j);
    }
    const auto l = f.list(p);
    if (longest < 3) {
      EXPECT_TRUE(l.empty()) << "position " << p;
      continue;
    }
    ASSERT_FALSE(l.empty()) << "position " << p;
    EXPECT_EQ(longest, len_of(l.back())) << "position " << p;
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

TEST(LzhamMatchAccel, RecordsAgreeWithTheWindowAcrossRingWraps) {
  // 40 additions of 2 KiB over a 32 KiB ring: the window wraps twice.
  finder f(15, 0xFFFFFFFFu, 32);
  const bytes all = repetitive(40 * 2048, 3);
  const uint32_t mask = (1u << 15) - 1;
  size_t records = 0, len2 = 0;
  for (size_t piece = 0; piece < 40; ++piece) {
    const bytes b(all.begin() + long(piece * 2048), all.begin() + long((piece + 1) * 2048));
    ASSERT_LE(b.size(), f.accel.get_max_add_bytes());
    f.add(b);
    const uint32_t start = f.accel.get_lookahead_pos();
    const uint32_t dict_size = f.accel.get_cur_dict_size();
    for (uint32_t o = 0; o < b.size(); ++o) {
      const uint32_t p = start + o;
      uint32_t prev_len = 0;
      for (const accel_match& m : f.list(o)) {
        const uint32_t d = dist_of(m), len = len_of(m);
        ASSERT_GE(d, 1u);
        ASSERT_LT(d, dict_size + o) << "distance outside the window";
        ASSERT_GT(len, prev_len) << "lengths must grow";
        ASSERT_LE(o + len, b.size());
        for (uint32_t k = 0; k < len; ++k)
          ASSERT_EQ(f.accel[(p + k) & mask], f.accel[(p - d + k) & mask]) << "record bytes differ";
        prev_len = len;
        ++records;
      }
      if (const uint32_t d = f.accel.get_len2_match(o)) {
        ASSERT_LE(d, 2047u);
        ASSERT_LE(d, o + dict_size);
        ASSERT_EQ(f.accel[p], f.accel[p - d]);
        ASSERT_EQ(f.accel[p + 1], f.accel[p + 1 - d]);
        ++len2;
      }
    }
    f.accel.add_bytes_end();
    f.accel.advance_bytes(uint32_t(b.size()));
  }
  EXPECT_GT(records, 20000u);
  EXPECT_GT(len2, 1000u);
}

TEST(LzhamMatchAccel, EdgeCases) {
  // A run of one byte: position 0 and 1 find nothing (1's only candidate lies
  // exactly at the edge of its 1-byte window); later ones distance 1 at the
  // longest length the lookahead allows.
  {
    finder f(15, 128, 128);
    f.add(bytes(600, 'a'));
    EXPECT_TRUE(f.list(0).empty());
    EXPECT_TRUE(f.list(1).empty());
    for (uint32_t o : {2u, 3u, 100u, 343u, 400u, 597u}) {
      const auto l = f.list(o);
      ASSERT_FALSE(l.empty()) << o;
      EXPECT_EQ(1u, dist_of(l.back())) << o;
      EXPECT_EQ(std::min(257u, 600u - o), len_of(l.back())) << o;
    }
    // The last two positions are not searched.
    EXPECT_TRUE(f.list(598).empty());
    EXPECT_TRUE(f.list(599).empty());
  }
  // Lookaheads of 1 and 2 bytes yield no lists and no length-2 match for the
  // last byte.
  for (size_t n : {1u, 2u}) {
    finder f(15, 128, 128);
    f.add_and_consume(bytes(100, 'x'));
    f.add(bytes(n, 'x'));
    for (uint32_t o = 0; o < n; ++o) EXPECT_TRUE(f.list(o).empty());
    EXPECT_EQ(0u, f.accel.get_len2_match(uint32_t(n - 1)));
  }
  // Equal lengths at distances 5000 and 4096 (both slot 24, low bits 8 and
  // 0): 4096 is kept, the byte after each match chosen so that the Hamming
  // test agrees whichever comes first.
  {
    bytes in = fixtures::random_bytes(9000, 11);
    const bytes five = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    const size_t p = 8000;
    std::copy(five.begin(), five.end(), in.begin() + long(p - 5000));
    std::copy(five.begin(), five.end(), in.begin() + long(p - 4096));
    std::copy(five.begin(), five.end(), in.begin() + long(p));
    in[p + 5] = 0x10;
    in[p - 4096 + 5] = 0x11;  // one bit away
    in[p - 5000 + 5] = 0xEF;  // eight bits away
    finder f(15, 128, 128);
    f.add(in);
    const auto l = f.list(uint32_t(p));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(5u, len_of(l.back()));
    EXPECT_EQ(4096u, dist_of(l.back()));
  }
  // Length-2 matches: 2047 bytes back is reported, 2048 is not.
  for (uint32_t back : {2047u, 2048u}) {
    bytes in(4000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 7) & 0x7F);
    const size_t p = 3000;
    in[p] = in[p - back] = 0xF0;
    in[p + 1] = in[p - back + 1] = 0xF1;
    finder f(15, 128, 128);
    f.add(in);
    EXPECT_EQ(back == 2047 ? 2047u : 0u, f.accel.get_len2_match(uint32_t(p))) << back;
  }
  // Level 0 (one match per list, two probes): each list holds one record.
  {
    finder f(15, 1, 2);
    const bytes in = repetitive(4000, 5);
    f.add(in);
    size_t lists = 0;
    for (uint32_t o = 0; o < in.size(); ++o) {
      const auto l = f.list(o);
      if (l.empty()) continue;
      EXPECT_EQ(1u, l.size());
      ++lists;
    }
    EXPECT_GT(lists, 1000u);
  }
}

TEST(LzhamMatchAccel, WorkerSearchesOverBucketsEqualTheSingleSearch) {
  // With workers each search handles the buckets given to its index; run one
  // after another they give every position the single search's list.
  alignas(8) static char pool_stand_in[8];
  lzham::task_pool* pool = reinterpret_cast<lzham::task_pool*>(pool_stand_in);
  const bytes all = repetitive(3 * 6000, 9);
  finder one(15, 6, 12), three(15, 6, 12, pool, 3);
  for (size_t piece = 0; piece < 3; ++piece) {
    const bytes b(all.begin() + long(piece * 6000), all.begin() + long((piece + 1) * 6000));
    one.add(b);
    three.add(b);
    for (uint32_t o = 0; o < b.size(); ++o) {
      const auto x = one.list(o), y = three.list(o);
      ASSERT_EQ(x.size(), y.size()) << o;
      for (size_t k = 0; k < x.size(); ++k) {
        ASSERT_EQ(x[k].dist, y[k].dist) << o;
        ASSERT_EQ(x[k].len_minus_2, y[k].len_minus_2) << o;
      }
      ASSERT_EQ(one.accel.get_len2_match(o), three.accel.get_len2_match(o));
    }
    for (finder* f : {&one, &three}) {
      f->accel.add_bytes_end();
      f->accel.advance_bytes(uint32_t(b.size()));
    }
  }
}

TEST(LzhamMatchAccel, WindowEdgeAfterFlush) {
  // After a flush nothing before the lookahead may be referenced, and a
  // candidate exactly as far back as the window is rejected: in "abcabc..."
  // offset 3 cannot use offset 0, offset 4 may use offset 1.
  finder f(15, 128, 128);
  bytes first = fixtures::text(3000);
  f.add_and_consume(first);
  f.accel.flush();
  bytes in;
  for (int i = 0; i < 50; ++i) in.insert(in.end(), {'a', 'b', 'c'});
  f.add(in);
  EXPECT_TRUE(f.list(3).empty());
  const auto l = f.list(4);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(3u, dist_of(l.back()));
  // A length-2 match may reach exactly offset + the usable dictionary back.
  EXPECT_EQ(3u, f.accel.get_len2_match(3));
}

}  // namespace
