// LZG: the checksum, exact blocks for worked inputs, the marker and copy
// forms the encoder picks, the stored fallback, and the decoder's refusal of
// every kind of damaged block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lzg.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes B(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }

uint32_t be32(const bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put_be32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The checksum as its definition reads, one byte at a time.
uint32_t plain_checksum(const uint8_t* p, size_t n) {
  uint16_t a = 1, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = uint16_t(a + p[i]);
    b = uint16_t(b + a);
  }
  return uint32_t(b) << 16 | a;
}

bytes encode(const bytes& in, int level = 5, int fast = 1, size_t outsize = 0) {
  if (!outsize) outsize = in.size() + in.size() / 6 + 64;
  LZG_EncoderConfig c;
  LZG_InitEncoderConfig(&c);
  c.level = level;
  c.fast = fast;
  bytes out(outsize + 64, 0xA5);
  const uint8_t none = 0;  // an empty input still needs a buffer
  const uint32_t n = LZG_Encode(in.empty() ? &none : in.data(), uint32_t(in.size()), out.data(), uint32_t(outsize), &c);
  for (size_t i = outsize; i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "write past outsize at " << i;
  out.resize(n);
  return out;
}

// Decodes into exactly outsize bytes; returns the result and the output.
uint32_t decode(const bytes& block, size_t outsize, bytes* out = nullptr) {
  bytes o(outsize + 64, 0xA5);
  const uint32_t n = LZG_Decode(block.data(), uint32_t(block.size()), o.data(), uint32_t(outsize));
  for (size_t i = outsize; i < o.size(); ++i) EXPECT_EQ(0xA5, o[i]) << "write past outsize at " << i;
  o.resize(n);
  if (out) *out = o;
  return n;
}

// Rewrites the checksum field after a deliberate change to the data.
void reseal(bytes& block) { put_be32(block, 11, plain_checksum(block.data() + 16, block.size() - 16)); }

// An independent reading of an LZG1 stream: literals and copies with the
// marker (1 to 4) that introduced them.
struct token {
  int marker;  // 0 for a literal
  size_t length, distance, at;
};

std::vector<token> walk(const bytes& block) {
  static const size_t long_lengths[4] = {35, 48, 72, 128};
  auto length_of = [](uint8_t b1) { return (b1 & 31) < 28 ? size_t(b1 & 31) + 2 : long_lengths[(b1 & 31) - 28]; };
  std::vector<token> t;
  const uint8_t* m = &block[16];
  size_t pos = 0;
  for (size_t i = 20; i < block.size();) {
    const uint8_t b = block[i++];
    int k = 0;
    for (int j = 0; j < 4 && !k; ++j)
      if (b == m[j]) k = j + 1;
    if (!k || block[i] == 0) {
      i += k ? 1 : 0;
      t.push_back({0, 1, 0, pos++});
      continue;
    }
    const uint8_t b1 = block[i++];
    token c{k, 0, 0, pos};
    if (k == 1) {
      c.length = length_of(b1);
      c.distance = (size_t(b1 >> 5) << 16 | size_t(block[i]) << 8 | block[i + 1]) + 2056;
      i += 2;
    } else if (k == 2) {
      c.length = length_of(b1);
      c.distance = (size_t(b1 >> 5) << 8 | block[i]) + 8;
      i += 1;
    } else if (k == 3) {
      c.length = (b1 >> 6) + 3;
      c.distance = (b1 & 63) + 8;
    } else {
      c.length = length_of(b1);
      c.distance = (b1 >> 5) + 1;
    }
    pos += c.length;
    t.push_back(c);
  }
  return t;
}

// Every copy repeats the input's bytes at its distance.
bool copies_agree(const std::vector<token>& t, const bytes& in) {
  for (const token& k : t)
    if (k.marker && !fixtures::match_agrees(in, k.at, k.length, k.distance)) return false;
  return true;
}

const token* copy_at(const std::vector<token>& t, size_t p) {
  for (const token& c : t)
    if (c.marker && c.at <= p && p < c.at + c.length) return &c;
  return nullptr;
}

TEST(LzgChecksum, MatchesTheDefinition) {
  EXPECT_EQ(0x024D0127u, _LZG_CalcChecksum(reinterpret_cast<const unsigned char*>("abc"), 3));
  EXPECT_EQ(1u, _LZG_CalcChecksum(nullptr, 0));
  // The grouped sums agree with the plain ones at every length and where
  // the 16-bit sums wrap.
  const bytes r = fixtures::random_bytes(70000, 4);
  const bytes ff(5000, 0xFF);
  for (const bytes* b : {&r, &ff})
    for (size_t n : {1, 15, 16, 17, 31, 32, 33, 255, 256, 257, 4095, 4097, 5000})
      EXPECT_EQ(plain_checksum(b->data(), n), _LZG_CalcChecksum(b->data(), uint32_t(n))) << n;
  EXPECT_EQ(plain_checksum(r.data(), r.size()), _LZG_CalcChecksum(r.data(), uint32_t(r.size())));
}

TEST(LzgEncode, WorkedBlocks) {
  struct block_case {
    const char* name;
    bytes input;
    bytes block;
  };
  // Every byte value once: no copies, the markers are 0 to 3 and each of
  // them goes out as itself and a 0.
  bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  bytes all_block = B({'L', 'Z', 'G', 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0, 1, 0, 1, 2, 3, 0, 0, 1, 0, 2, 0, 3, 0});
  for (int i = 4; i < 256; ++i) all_block.push_back(uint8_t(i));
  put_be32(all_block, 11, plain_checksum(all_block.data() + 16, all_block.size() - 16));

  const block_case cases[] = {
      // Header and markers only; the markers of an empty input are 0 to 3.
      {"empty", {}, B({'L', 'Z', 'G', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0x0E, 0, 7, 1, 0, 1, 2, 3})},
      {"all byte values", all, all_block},
      // A copy at distance 8 uses m4 (here byte 3): length 8 is code 6, distance bits 7.
      {"distance 8", S("Zabcdefghabcdefgh"),
       B({'L', 'Z', 'G', 0, 0, 0, 17, 0, 0, 0, 15, 0, 0, 0, 0, 1, 0, 1, 2, 3, 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
          'g', 'h', 3, 0xE6})},
      // Length 6 at distance 9 uses m3 (byte 2): length 6 - 3 and distance 9 - 8.
      {"distance 9", S("Zabcdefghiabcdefx"),
       B({'L', 'Z', 'G', 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0, 0, 1, 0, 1, 2, 3, 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
          'g', 'h', 'i', 2, 0xC1, 'x'})},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes expected = c.block;
    if (std::string(c.name) != "empty") reseal(expected);
    EXPECT_EQ(expected, encode(c.input));
    bytes out;
    EXPECT_EQ(c.input.size(), decode(expected, c.input.size(), &out));
    EXPECT_EQ(c.input, out);
  }
}

TEST(LzgEncode, FarCopiesUseM2AndM1) {
  struct far_case {
    size_t distance;
    int marker;
  };
  const far_case cases[] = {{72, 2}, {2055, 2}, {2056, 1}, {100000, 1}};
  for (const far_case& c : cases) {
    SCOPED_TRACE(c.distance);
    bytes in = fixtures::random_bytes(c.distance + 200, uint32_t(c.distance));
    std::memcpy(&in[c.distance + 50], &in[50], 10);
    const bytes z = encode(in, 9);
    const std::vector<token> t = walk(z);
    EXPECT_TRUE(copies_agree(t, in));
    const token* k = copy_at(t, c.distance + 52);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(c.marker, k->marker);
    EXPECT_EQ(c.distance, k->distance);
    bytes out;
    EXPECT_EQ(in.size(), decode(z, in.size(), &out));
    EXPECT_EQ(in, out);
  }
}

// A 3-byte copy at distance 72 saves nothing (m2 takes 3 bytes), unless it
// replaces a marker byte, whose literal would take two.
TEST(LzgEncode, MarkerBonusDecidesAShortFarCopy) {
  struct bonus_case {
    uint8_t first;
    bool copied;
  };
  for (const bonus_case& c : {bonus_case{0, true}, bonus_case{5, false}}) {
    SCOPED_TRACE(int(c.first));
    // Values 4 to 255 twice (in two different orders, so that no three of
    // them repeat), 0 to 2 only in the repeated triple: the markers are 3
    // (absent), then 0, 1 and 2.
    bytes filler;
    for (int i = 0; i < 252; ++i) filler.push_back(uint8_t(4 + i));
    for (int i = 0; i < 252; ++i) filler.push_back(uint8_t(4 + (5 * i) % 252));
    const bytes triple = B({c.first, 1, 2});
    bytes in = {4};
    in.insert(in.end(), triple.begin(), triple.end());
    in.insert(in.end(), filler.begin(), filler.begin() + 69);
    in.insert(in.end(), triple.begin(), triple.end());
    in.insert(in.end(), filler.begin() + 69, filler.end());
    if (c.first != 0) in.insert(in.end(), {0, 0});
    ASSERT_TRUE(std::equal(triple.begin(), triple.end(), in.begin() + 73));
    const bytes z = encode(in);
    const std::vector<token> t = walk(z);
    EXPECT_TRUE(copies_agree(t, in));
    const token* k = copy_at(t, 73);
    EXPECT_EQ(c.copied, k != nullptr);
    if (k) {
      EXPECT_EQ(2, k->marker);
      EXPECT_EQ(3u, k->length);
      EXPECT_EQ(72u, k->distance);
    }
    bytes out;
    EXPECT_EQ(in.size(), decode(z, in.size(), &out));
    EXPECT_EQ(in, out);
  }
}

// Beyond 2,055 bytes a copy costs 4 bytes (m1), so a 3-byte copy there would
// lose a byte and a 4-byte one save nothing: both stay literals; a 5-byte copy
// saves one. Every level from 2 up reaches that far.
TEST(LzgEncode, FarCopiesAreTakenOnlyWhenTheySave) {
  struct far_case {
    size_t length;
    bool copied;
  };
  constexpr size_t kFrom = 50, kDistance = 2100, kSize = 3000;
  for (const far_case& c : {far_case{3, false}, far_case{4, false}, far_case{5, true}}) {
    // Random bytes in which no 3-byte string occurs twice, except inside the
    // planted copy of `length` bytes at kDistance after kFrom; the byte after
    // the copy differs from the byte after its source.
    std::vector<bool> seen(1 << 24);
    auto trigram = [](const bytes& b, size_t at) { return size_t(b[at]) << 16 | size_t(b[at + 1]) << 8 | b[at + 2]; };
    bytes in;
    uint32_t state = 12345;
    while (in.size() < kSize) {
      if (in.size() == kFrom + kDistance) {
        in.insert(in.end(), in.begin() + kFrom, in.begin() + kFrom + c.length);
        continue;
      }
      state = state * 1103515245u + 12345u;
      in.push_back(uint8_t(state >> 16));
      if (in.size() < 3) continue;
      const size_t t = trigram(in, in.size() - 3);
      if (seen[t]) {
        in.pop_back();
        continue;
      }
      seen[t] = true;
    }
    for (int level : {2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "length " << c.length << ", level " << level);
      const bytes z = encode(in, level);
      // A marker byte would earn the copy one byte more; this one is not.
      ASSERT_EQ(z.begin() + 20, std::find(z.begin() + 16, z.begin() + 20, in[kFrom]));
      const std::vector<token> t = walk(z);
      EXPECT_TRUE(copies_agree(t, in));
      size_t copies = 0;
      for (const token& k : t) copies += k.marker ? 1 : 0;
      const token* k = copy_at(t, kFrom + kDistance);
      if (c.copied) {
        ASSERT_NE(nullptr, k);
        EXPECT_EQ(1, k->marker);
        EXPECT_EQ(c.length, k->length);
        EXPECT_EQ(kDistance, k->distance);
        EXPECT_EQ(1u, copies);
      } else {
        EXPECT_EQ(0u, copies);
      }
      bytes out;
      EXPECT_EQ(in.size(), decode(z, in.size(), &out));
      EXPECT_EQ(in, out);
    }
  }
}

// Each level's window, chain and length limit are at least those of the level
// below, so on ordinary text a higher level never gives a larger block.
TEST(LzgEncode, HigherLevelsNeverCompressWorseOnText) {
  const bytes in = fixtures::sample("alice29.txt");
  size_t previous = in.size() + 16;
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const bytes z = encode(in, level);
    EXPECT_LE(z.size(), previous);
    previous = z.size();
  }
  EXPECT_LT(previous, in.size() / 2);
}

TEST(LzgEncode, LevelsOutsideOneToNineActAsTheNearestEnd) {
  const bytes in = fixtures::text(60000);
  EXPECT_EQ(encode(in, 1), encode(in, 0));
  EXPECT_EQ(encode(in, 1), encode(in, -7));
  EXPECT_EQ(encode(in, 9), encode(in, 10));
  EXPECT_NE(encode(in, 1), encode(in, 9));
}

TEST(LzgEncode, SlowModeRoundTrips) {
  for (const bytes& in : {fixtures::text(50000), fixtures::random_bytes(3000, 2), bytes(10000, 7)}) {
    for (int level : {1, 5, 9}) {
      const bytes z = encode(in, level, 0);
      bytes out;
      EXPECT_EQ(in.size(), decode(z, in.size(), &out));
      EXPECT_EQ(in, out);
    }
  }
}

TEST(LzgEncode, StoredOnlyWhenTheCodedStreamDoesNotFit) {
  const bytes in = fixtures::random_bytes(1000, 3);
  // Room to spare: an LZG1 block even though it is larger than the input.
  const bytes coded = encode(in, 5, 1, 2000);
  ASSERT_FALSE(coded.empty());
  EXPECT_EQ(1, coded[15]);
  EXPECT_GT(coded.size(), in.size() + 16);
  // Exactly input + 16: the stored block.
  const bytes stored = encode(in, 5, 1, in.size() + 16);
  ASSERT_EQ(in.size() + 16, stored.size());
  EXPECT_EQ(0, stored[15]);
  EXPECT_EQ(in.size(), be32(stored, 3));
  EXPECT_EQ(in.size(), be32(stored, 7));
  EXPECT_TRUE(std::equal(in.begin(), in.end(), stored.begin() + 16));
  bytes out;
  EXPECT_EQ(in.size(), decode(stored, in.size(), &out));
  EXPECT_EQ(in, out);
  // Less than input + 16: refused.
  EXPECT_TRUE(encode(in, 5, 1, in.size() + 15).empty());
}

TEST(LzgEncode, TinyOutputsStoreWithoutWritingPastThem) {
  // An output of 16 to 19 bytes has no room for the markers: short inputs
  // are stored, and nothing is written beyond the output.
  for (size_t n = 0; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const bytes in = S(std::string("xyz").substr(0, n));
    const bytes z = encode(in, 5, 1, n + 16);
    ASSERT_EQ(n + 16, z.size());
    EXPECT_EQ(0, z[15]);
  }
}

TEST(LzgEncode, CallerWorkMemoryGivesTheSameBlock) {
  const bytes in = fixtures::text(20000);
  LZG_EncoderConfig c;
  LZG_InitEncoderConfig(&c);
  c.level = 3;
  c.fast = 0;
  EXPECT_EQ(LZG_WorkMemSize(&c), 8192u * 8 + 3072 + 65536 * 8);
  // Dirty work memory: the encoder clears what it relies on.
  std::vector<uint8_t> wm(LZG_WorkMemSize(&c), 0x5C);
  bytes out(in.size() + 16);
  const uint32_t n = LZG_EncodeFull(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), &c, wm.data());
  out.resize(n);
  EXPECT_EQ(encode(in, 3, 0, in.size() + 16), out);
  EXPECT_EQ(134482944u, LZG_WorkMemSize(nullptr));
  EXPECT_EQ(in.size(), LZG_DecodedSize(out.data(), uint32_t(out.size())));
  EXPECT_EQ(0u, LZG_DecodedSize(out.data(), 6));
}

TEST(LzgEncode, ProgressIsReportedUpTo100) {
  std::vector<int> seen;
  LZG_EncoderConfig c;
  LZG_InitEncoderConfig(&c);
  c.userdata = &seen;
  c.progressfun = [](lzg_int32_t percent, void* user) { static_cast<std::vector<int>*>(user)->push_back(percent); };
  const bytes in = fixtures::text(5000);
  bytes out(in.size() + 16);
  ASSERT_NE(0u, LZG_Encode(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), &c));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(100, seen.back());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

struct damage_case {
  const char* name;
  void (*damage)(bytes& block);
  size_t outsize_delta;  // added to the decoded size for the output capacity
};

TEST(LzgDecode, DamagedBlocksAreRefused) {
  const damage_case cases[] = {
      {"bad checksum", [](bytes& b) { put_be32(b, 11, be32(b, 11) + 1); }, 0},
      {"bad data under the checksum", [](bytes& b) { b[30] ^= 1; }, 0},
      {"bad method", [](bytes& b) { b[15] = 2; }, 0},
      {"bad magic", [](bytes& b) { b[2] = 'H'; }, 0},
      {"input one byte longer than the encoded size", [](bytes& b) { b.push_back(0); }, 0},
      {"input one byte shorter than the encoded size", [](bytes& b) { b.pop_back(); }, 0},
      {"encoded size one too large", [](bytes& b) { put_be32(b, 7, be32(b, 7) + 1); }, 0},
      {"decoded size one above the output", [](bytes& b) { put_be32(b, 3, be32(b, 3) + 1); }, 0},
      {"decoded size one above the data", [](bytes& b) { put_be32(b, 3, be32(b, 3) + 1); }, 1},
      {"decoded size one below the data", [](bytes& b) { put_be32(b, 3, be32(b, 3) - 1); }, 0},
      {"header only", [](bytes& b) { b.resize(15); }, 0},
      {"copy before the start", [](bytes& b) { b.insert(b.begin() + 20, {b[19], 0x1F}); put_be32(b, 7, uint32_t(b.size() - 16)); reseal(b); }, 200},
      {"marker at the end", [](bytes& b) { b.push_back(b[16]); put_be32(b, 7, uint32_t(b.size() - 16)); reseal(b); }, 0},
      {"truncated m1 copy", [](bytes& b) { b.insert(b.end(), {b[16], 1, 0}); put_be32(b, 7, uint32_t(b.size() - 16)); reseal(b); }, 0},
      {"truncated m2 copy", [](bytes& b) { b.insert(b.end(), {b[17], 1}); put_be32(b, 7, uint32_t(b.size() - 16)); reseal(b); }, 0},
      {"markers missing", [](bytes& b) { b.resize(19); put_be32(b, 7, 3); reseal(b); }, 0},
      {"stored block of size 0", [](bytes& b) { b.resize(16); b[15] = 0; put_be32(b, 3, 0); put_be32(b, 7, 0); reseal(b); }, 0},
      {"stored block with sizes that differ", [](bytes& b) { b[15] = 0; reseal(b); }, 100},
  };
  const bytes in = fixtures::text(3000);
  const bytes good = encode(in);
  ASSERT_EQ(1, good[15]);
  ASSERT_EQ(in.size(), decode(good, in.size()));
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = good;
    c.damage(b);
    EXPECT_EQ(0u, decode(b, in.size() + c.outsize_delta));
  }
}

TEST(LzgDecode, CopyMayNotEndPastTheDecodedSize) {
  // "Zabcdefgh" then an m4 copy of 8 at distance 8: claims 16 bytes of output.
  bytes b = encode(S("Zabcdefghabcdefgh"));
  put_be32(b, 3, 16);
  reseal(b);
  EXPECT_EQ(0u, decode(b, 16));
  EXPECT_EQ(0u, decode(b, 17));
}

}  // namespace
