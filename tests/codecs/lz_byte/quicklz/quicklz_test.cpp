// QuickLZ headers, block layout, match forms and the four builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/compressors.h"
#include "quicklz.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

// One row per build, so each test can loop over all four. The helpers ask setting for buffer
// sizes: index 1 gives the state size compress needs, index 2 the one decompress needs.
struct build_fns {
  const char* name;
  int level;
  size_t (*compress)(const void*, char*, size_t, void*);
  size_t (*decompress)(const char*, void*, void*);
  int (*setting)(int);
};

const build_fns kBuilds[] = {
    {"1.5.1", 1, qlz_compress, qlz_decompress, qlz_get_setting},
    {"1.5.0 level 1", 1, qlz_compress_1, qlz_decompress_1, qlz_get_setting_1},
    {"1.5.0 level 2", 2, qlz_compress_2, qlz_decompress_2, qlz_get_setting_2},
    {"1.5.0 level 3", 3, qlz_compress_3, qlz_decompress_3, qlz_get_setting_3},
};

// Each call gets freshly zeroed state of the size the build asks for. The 400 bytes above the
// input size leave room for data that does not shrink; the result is then cut to the returned
// block size.
bytes compress(const build_fns& b, const bytes& in) {
  bytes state(size_t(b.setting(1)), 0);
  bytes out(in.size() + 400);
  out.resize(b.compress(in.data(), reinterpret_cast<char*>(out.data()), in.size(), state.data()));
  return out;
}

// n is the expected plain size and fixes the allocation before the block is read. A different
// return value is recorded as a failure, but the caller still gets n bytes back.
bytes decompress(const build_fns& b, const bytes& block, size_t n) {
  bytes state(size_t(b.setting(2)), 0);
  bytes out(n);
  EXPECT_EQ(b.decompress(reinterpret_cast<const char*>(block.data()), out.data(), state.data()), n);
  return out;
}

TEST(QuickLZ, SettingsOfEachBuild) {
  // Levels 1 and 2 use equally large state in both directions, while level 3 decodes with only 8
  // bytes. Index 10 is expected to be unknown to the builds, hence -1.
  struct expect {
    int level, compress_state, decompress_state, version_minor;
  } e[] = {{1, 36872, 36872, 1}, {1, 36872, 36872, 0}, {2, 67592, 67592, 0}, {3, 528392, 8, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kBuilds[i].setting(0), e[i].level);
    EXPECT_EQ(kBuilds[i].setting(1), e[i].compress_state);
    EXPECT_EQ(kBuilds[i].setting(2), e[i].decompress_state);
    EXPECT_EQ(kBuilds[i].setting(6), 0);
    EXPECT_EQ(kBuilds[i].setting(9), e[i].version_minor);
    EXPECT_EQ(kBuilds[i].setting(10), -1);
  }
}

TEST(QuickLZ, HeaderFlagsAndLengths) {
  // Bit 0 marks a compressed block, bit 1 the long header, bits 2 and 3 hold the level, and 0x40
  // is set in every entry. A long compressed block of level 2 is 0x40 + 0x08 + 0x02 + 0x01 = 0x4B.
  const uint8_t flags[4][4] = {
      // short compressed, short stored, long compressed, long stored
      {0x45, 0x44, 0x47, 0x46},
      {0x45, 0x44, 0x47, 0x46},
      {0x49, 0x48, 0x4B, 0x4A},
      {0x4D, 0x4C, 0x4F, 0x4E},
  };
  for (int i = 0; i < 4; ++i) {
    const build_fns& b = kBuilds[i];
    // These two sizes sit on either side of the switch from the 3-byte header, with one byte per
    // size, to the 9-byte header, with four bytes per size.
    bytes text215 = fixtures::text(215), text216 = fixtures::text(216);
    bytes s = compress(b, text215);
    EXPECT_EQ(s[0], flags[i][0]) << b.name;
    EXPECT_EQ(qlz_size_header_1(reinterpret_cast<char*>(s.data())), 3u);
    EXPECT_EQ(s[1], s.size()) << b.name;
    EXPECT_EQ(s[2], 215) << b.name;
    bytes l = compress(b, text216);
    EXPECT_EQ(l[0], flags[i][2]) << b.name;
    EXPECT_EQ(qlz_size_compressed_1(reinterpret_cast<char*>(l.data())), l.size());
    EXPECT_EQ(qlz_size_decompressed_1(reinterpret_cast<char*>(l.data())), 216u);

    // Random bytes do not shrink, so the block is a plain copy behind its header: 200 + 3 and 5000
    // + 9 bytes.
    bytes small_random = fixtures::random_bytes(200), random = fixtures::random_bytes(5000);
    bytes ss = compress(b, small_random), ls = compress(b, random);
    EXPECT_EQ(ss[0], flags[i][1]) << b.name;
    EXPECT_EQ(ss.size(), 203u) << b.name;
    EXPECT_EQ(ls[0], flags[i][3]) << b.name;
    EXPECT_EQ(ls.size(), 5009u) << b.name;
    EXPECT_EQ(decompress(b, ls, 5000), random);

    bytes one = compress(b, {'q'});
    EXPECT_EQ(one.size(), 3u + 9) << b.name << ": control word, the literal and filler";
    EXPECT_EQ(decompress(b, one, 1), bytes{'q'});
    EXPECT_EQ(b.compress("", nullptr, 0, nullptr), 0u);
  }
}

TEST(QuickLZ, StoredBlockWithInconsistentSizesIsRejectedBy151) {
  bytes random = fixtures::random_bytes(300);
  bytes s = compress(kBuilds[0], random);
  ASSERT_EQ(s[0] & 1, 0);
  // The stored block is 300 + 9 = 309 bytes, 0x135, so flipping the lowest bit of byte 1 makes the
  // header claim 308. The 1.5.1 decoder returns 0 for that, while 1.5.0 still returns the 300
  // plain bytes.
  s[1] ^= 1;  // total size no longer header + size
  bytes state(36872, 0), out(300);
  EXPECT_EQ(qlz_decompress(reinterpret_cast<char*>(s.data()), out.data(), state.data()), 0u);
  EXPECT_EQ(qlz_decompress_1(reinterpret_cast<char*>(s.data()), out.data(), state.data()), 300u);
}

// Items of a level-3 block: (distance, length) of each match, 0 length for literals.
struct item3 {
  // bytes is the item's encoded size in the block, not counting its bit in the control word.
  uint32_t distance, length, bytes;
};
// Parsing starts at byte 9, so the block must be compressed and have the long header, which means
// an input of at least 216 bytes. The walk ends once n plain bytes are accounted for.
std::vector<item3> level3_items(const bytes& s, size_t n) {
  std::vector<item3> items;
  size_t ip = 9, op = 0;
  uint32_t cword = 1;
  while (op < n) {
    // The top set bit of a control word is a sentinel. Flags are taken from the low end, so after
    // 31 of them only the sentinel is left, the value is 1, and the next word is due. Starting at
    // 1 forces the first load.
    if (cword == 1) {
      cword = s[ip] | s[ip + 1] << 8 | s[ip + 2] << 16 | uint32_t(s[ip + 3]) << 24;
      ip += 4;
    }
    bool match = cword & 1;
    cword >>= 1;
    if (!match) {
      items.push_back({0, 0, 1});
      ++ip;
      ++op;
      continue;
    }
    uint32_t v = s[ip] | s[ip + 1] << 8 | s[ip + 2] << 16 | uint32_t(s[ip + 3]) << 24;
    item3 it;
    // The two low bits choose the form. Forms 0 and 1 fix the length at 3 and give the distance 6
    // or 14 bits; form 2 has 10 distance bits and lengths 3 to 18. Distance 63 at length 3 is thus
    // the single byte 63 << 2 = 252.
    switch (v & 3) {
      case 0: it = {(v & 0xFF) >> 2, 3, 1}; break;
      case 1: it = {(v & 0xFFFF) >> 2, 3, 2}; break;
      case 2: it = {(v & 0xFFFF) >> 6, ((v >> 2) & 15) + 3, 2}; break;
      default:
        // A nonzero 5-bit field means lengths 3 to 33 in three bytes. Zero moves the length to the
        // next 8 bits, for 3 to 258 in four bytes. Both keep 17 distance bits.
        if ((v >> 2) & 31) it = {(v & 0xFFFFFF) >> 7, ((v >> 2) & 31) + 2, 3};
        else it = {v >> 15, ((v >> 7) & 255) + 3, 4};
    }
    items.push_back(it);
    ip += it.bytes;
    op += it.length;
  }
  return items;
}

TEST(QuickLZ, Level3MatchFormsByDistance) {
  struct form_case {
    // The pairs straddle the limits of the 6-bit and 14-bit distances. 131071 would fit in 17
    // bits, yet the compressor is expected not to use it, so 131070 is the farthest match.
    uint32_t distance;
    uint32_t item_bytes;  // 0: coded as literals
  } cases[] = {{63, 1}, {64, 2}, {16383, 2}, {16384, 3}, {131070, 3}, {131071, 0}};
  for (const form_case& c : cases) {
    // Zeros around "QLZa" and, d bytes later, "QLZb": one 3-byte match at distance d.
    bytes in(c.distance + 400, 0);
    // The fourth bytes differ so that the match stops at exactly three bytes and the shortest form
    // for the distance can be used.
    const uint8_t first[4] = {'Q', 'L', 'Z', 'a'}, second[4] = {'Q', 'L', 'Z', 'b'};
    std::copy(first, first + 4, in.begin() + 100);
    std::copy(second, second + 4, in.begin() + 100 + c.distance);
    bytes s = compress(kBuilds[3], in);
    bool found = false;
    for (const item3& it : level3_items(s, in.size()))
      if (it.length == 3 && it.distance == c.distance) {
        found = true;
        EXPECT_EQ(it.bytes, c.item_bytes) << c.distance;
      }
    EXPECT_EQ(found, c.item_bytes != 0) << c.distance;
    EXPECT_EQ(decompress(kBuilds[3], s, in.size()), in);
  }
}

TEST(QuickLZ, RunsOfOneByte) {
  bytes run(3000, 'r');
  for (const build_fns& b : kBuilds) {
    bytes s = compress(b, run);
    EXPECT_LT(s.size(), 200u) << b.name;
    EXPECT_EQ(decompress(b, s, run.size()), run) << b.name;
  }
  // Level 3: the first match is at distance 3 after three literals.
  std::vector<item3> items = level3_items(compress(kBuilds[3], run), run.size());
  // Stops the test here if the list is too short, since items[3] is read below.
  ASSERT_GE(items.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i].length, 0u);
  EXPECT_EQ(items[3].distance, 3u);
}

TEST(QuickLZ, CompressingTwiceGivesIdenticalBytes) {
  bytes a = fixtures::text(30000), other = fixtures::sample_prefix("html", 20000);
  for (const build_fns& b : kBuilds) {
    bytes state(size_t(b.setting(1)), 0), out1(a.size() + 400), out2(a.size() + 400), tmp(other.size() + 400);
    size_t n1 = b.compress(a.data(), reinterpret_cast<char*>(out1.data()), a.size(), state.data());
    // Leaves the state filled with entries from unrelated data. The third call reuses it without
    // clearing, so equal output shows that old entries do not influence the result.
    b.compress(other.data(), reinterpret_cast<char*>(tmp.data()), other.size(), state.data());
    size_t n2 = b.compress(a.data(), reinterpret_cast<char*>(out2.data()), a.size(), state.data());
    ASSERT_EQ(n1, n2) << b.name;
    out1.resize(n1);
    out2.resize(n2);
    EXPECT_EQ(out1, out2) << b.name;
  }
}

TEST(QuickLZAdapter, StateFitsTheFourthBuildAndCapacityCoversTheWorstCase) {
  bytes in = fixtures::text(5000);
  bytes out(in.size() + 400);
  // A capacity of 5399 is refused and 5400 is accepted for the same input, so the limit is input
  // size plus 400, not the size the block turns out to have.
  EXPECT_EQ(quindle_quicklz_compress(in.data(), in.size(), out.data(), in.size() + 399, 4, 0, nullptr), 0);
  int64_t n = quindle_quicklz_compress(in.data(), in.size(), out.data(), out.size(), 4, 0, nullptr);
  ASSERT_GT(n, 0);
  bytes back(in.size());
  EXPECT_EQ(quindle_quicklz_decompress(out.data(), uint64_t(n), back.data(), back.size(), 4, 0, nullptr),
            int64_t(in.size()));
  EXPECT_EQ(back, in);
}

}  // namespace
