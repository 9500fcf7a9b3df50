// BriefLZ stream format, packer levels and the checking depacker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "brieflz.h"
#include "brieflz_internal.h"
#include "core/compressors.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

// One step of a parsed stream. The defaulted comparison lets a test compare whole lists, so an
// expected literal must carry offs 0, as parse stores it.
struct item {
  bool match;
  uint32_t value;  // literal byte, or match length
  uint32_t offs;   // match offset value (distance - 1)
  bool operator==(const item&) const = default;
};

// Reads a stream bit by bit, exactly as the format defines it, into items.
std::vector<item> parse(const bytes& s, size_t depacked) {
  std::vector<item> items;
  if (depacked == 0) return items;
  // The first output byte is stored as it is at index 0, so reading starts at 1 with one byte
  // already produced. With left at 0 the first flag loads a tag word.
  size_t in = 1, produced = 1, left = 0;
  uint32_t tag = 0;
  auto bit = [&] {
    if (!left) {
      // Tag words are little-endian and used from the top bit down. One is loaded only when a bit
      // is wanted, so the bytes of earlier items lie in front of it; loading sooner would misread
      // everything after.
      tag = uint32_t(s.at(in)) | uint32_t(s.at(in + 1)) << 8;
      in += 2;
      left = 16;
    }
    --left;
    return (tag >> left) & 1;
  };
  auto gamma = [&] {
    // Each round takes a data bit and a continue bit below an implied leading 1: the bits 0100
    // give 2, then 4, then stop. The smallest value is therefore 2.
    uint32_t v = 1;
    do v = 2 * v + bit();
    while (bit());
    return v;
  };
  while (produced < depacked) {
    if (!bit()) {
      items.push_back({false, s.at(in++), 0});
      ++produced;
    } else {
      // Since gamma values start at 2, the shortest match is 4 bytes, and the high part of the
      // offset is coded plus 2: gamma 128 and low byte 0 give 126 * 256 = 32,256.
      uint32_t len = gamma() + 2;
      uint32_t offs = ((gamma() - 2) << 8) + s.at(in++);
      items.push_back({true, len, offs});
      produced += len;
    }
  }
  return items;
}

// The level must be 1 to 10: outside that range the work memory size is itself an error value and
// must not be allocated.
bytes pack(const bytes& in, int level) {
  std::unique_ptr<uint8_t[]> wm(new uint8_t[blz_workmem_size_level(in.size(), level)]);
  bytes out(blz_max_packed_size(in.size()));
  uint32_t n = blz_pack_level(in.data(), out.data(), uint32_t(in.size()), wm.get(), level);
  EXPECT_NE(n, BLZ_ERROR);
  out.resize(n);
  return out;
}

bytes depack(const bytes& packed, size_t n) {
  bytes out(n);
  EXPECT_EQ(n, blz_depack_safe(packed.data(), uint32_t(packed.size()), out.data(), uint32_t(n)));
  return out;
}

TEST(BriefLZFormat, TwoBytesPackToFirstByteTagWordAndLiteral) {
  // The tag word reads 0x4000: its top 0 is the literal flag of 0xB1. The 1 below it lies past the
  // last item, where a reader that counts output bytes never looks.
  for (int level = 1; level <= 10; ++level) EXPECT_EQ(pack({0xB0, 0xB1}, level), (bytes{0xB0, 0x00, 0x40, 0xB1}));
}

TEST(BriefLZFormat, GammaCodes) {
  struct {
    uint32_t v;
    uint32_t bits, count;
  } cases[] = {{2, 0b00, 2}, {3, 0b10, 2}, {4, 0b0100, 4}, {8, 0b010100, 6}};
  for (auto c : cases) {
    uint8_t buf[8] = {};
    blz::bit_writer bw(buf);
    bw.put_gamma(c.v);
    // Each of these codes fits in the first word, so tag still holds its bits at the low end and
    // 16 minus bits_left is the code's length.
    EXPECT_EQ(uint32_t(16 - bw.bits_left), c.count) << c.v;
    EXPECT_EQ(bw.tag, c.bits) << c.v;
  }
}

TEST(BriefLZFormat, TagWordIsReservedOnlyWhenTheNextBitIsNeeded) {
  // Sixteen bits fill the first word; the byte written next goes before the second word.
  uint8_t buf[16] = {};
  blz::bit_writer bw(buf);
  bw.put_bits(0xFFFF, 16);
  bw.put_byte(0x77);
  bw.put_bit(0);
  // Index 0 is left for the first byte and the first word takes 1 and 2, so the byte lands at 3
  // and the second word at 4, the order in which parse reads them.
  EXPECT_EQ(buf[3], 0x77);
  EXPECT_EQ(bw.tag_out, buf + 4);
}

TEST(BriefLZFormat, SmallInputsAreFirstByteAndLiterals) {
  const bytes four = {'a', 'b', 'c', 'd'};
  for (int level = 1; level <= 10; ++level) {
    bytes p = pack(four, level);
    EXPECT_EQ(parse(p, 4), (std::vector<item>{{false, 'b', 0}, {false, 'c', 0}, {false, 'd', 0}})) << level;
    // A single byte needs no flag, so not even a tag word follows it.
    EXPECT_EQ(pack({'z'}, level), bytes{'z'});
    EXPECT_TRUE(pack({}, level).empty());
  }
}

TEST(BriefLZLevels, RunOfEqualBytesIsOneMatchAtOffsetZero) {
  // Five bytes is the smallest run that can match: one stored byte plus the minimum match of 4.
  for (size_t n : {5, 9, 100, 5000}) {
    bytes run(n, 'q');
    for (int level = 5; level <= 9; ++level) {
      std::vector<item> items = parse(pack(run, level), n);
      ASSERT_EQ(items.size(), 1u) << n << " level " << level;
      EXPECT_EQ(items[0], (item{true, uint32_t(n - 1), 0})) << n << " level " << level;
    }
  }
}

TEST(BriefLZLevels, FourByteMatchOffsetLimitDiffersBetweenGreedyAndLazy) {
  // "abcd" at the start and again 32,258 bytes later: offset value 32,257.
  bytes in = fixtures::random_bytes(32262, 3);
  const uint8_t head[5] = {'x', 'a', 'b', 'c', 'd'};
  std::copy(head, head + 5, in.begin());
  // The copies start at 1 and 32,258, a distance of 32,257, which the stream holds as 32,256. The
  // '!' added next keeps the second copy from ending the input.
  std::copy(head + 1, head + 5, in.begin() + 32258);
  in.push_back('!');
  auto has_match_at_offset = [&](int level) {
    bool found = false;
    size_t pos = 1;  // the first byte is stored as it is
    for (const item& it : parse(pack(in, level), in.size())) {
      if (it.match) {
        EXPECT_TRUE(fixtures::match_agrees(in, pos, it.value, it.offs + 1)) << "level " << level << " at " << pos;
        found = found || it.offs == 32256;
      }
      // Keeps pos at the input position of the next item, which match_agrees needs to compare a
      // match with its source.
      pos += it.match ? it.value : 1;
    }
    return found;
  };
  EXPECT_FALSE(has_match_at_offset(1));
  EXPECT_TRUE(has_match_at_offset(2));

  // Level 1 does take a 4-byte match when it is near. The first 'y' has no earlier copy and stays
  // a literal; the other four repeat it at distance 1.
  bytes near = {'x', 'y', 'y', 'y', 'y', 'y', 'z'};
  EXPECT_EQ(parse(pack(near, 1), near.size()),
            (std::vector<item>{{false, 'y', 0}, {true, 4, 0}, {false, 'z', 0}}));
}

TEST(BriefLZLevels, InvalidLevelWritesNothing) {
  uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Sixteen bytes are enough only because a bad level is rejected before the work memory is used.
  uint8_t wm[16];
  for (int level : {0, 11, -1}) {
    EXPECT_EQ(blz_pack_level("abcdefgh", out, 8, wm, level), BLZ_ERROR);
    EXPECT_EQ(out[0], 1);
  }
}

TEST(BriefLZLevels, MatchLongerThanTwoToTheSeventeenRoundTrips) {
  // Its length's gamma code is longer than 32 bits.
  bytes in(300000, 7);
  // The differing first byte forces one literal 7, which leaves 299,998 bytes to match. That
  // length is coded as 299,996, with 18 bits below its leading 1, so its gamma code takes 36 bits.
  in[0] = 1;
  for (int level : {1, 2, 4, 5, 9}) {
    bytes p = pack(in, level);
    EXPECT_EQ(depack(p, in.size()), in) << level;
    bytes out(in.size());
    // This depacker is not told the packed size, so it is given only streams that pack has just
    // made.
    EXPECT_EQ(blz_depack(p.data(), out.data(), uint32_t(out.size())), out.size());
    EXPECT_EQ(out, in);
  }
}

TEST(BriefLZWorkMemory, SizesAreComputedIn64Bits) {
  // Twelve bytes for each input byte exceed 4,294,967,295 here, so a 32-bit product would wrap to
  // a far smaller size.
  EXPECT_EQ(blz_workmem_size_level(400000000, 5), 4800000000ull);
  // At 65,536 bytes this sum equals 12 * 65,536 = 786,432, so the two level 9 formulas meet here;
  // one more input byte adds 12.
  EXPECT_EQ(blz_workmem_size_level(65536, 9), 4u * 65536 + 524288);
  EXPECT_EQ(blz_workmem_size_level(65537, 9), 12u * 65537);
  EXPECT_EQ(blz_workmem_size_level(10, 3), 1048576u);
  EXPECT_EQ(blz_workmem_size_level(10, 11), BLZ_ERROR);
}

TEST(BriefLZDepackSafe, RejectsCorruptStreams) {
  const bytes text = fixtures::text(3000);
  const bytes good = pack(text, 3);
  struct corruption {
    const char* name;
    bytes stream;
    size_t depacked;
  };
  // The word is 0x8000: a match flag, then gamma 2 twice, so length 4 and offset value 0 * 256 +
  // 5.
  bytes bad_offset = {'a', 0x00, 0x80, 0x05};  // match first: offset 6 with one byte written
  // After the match flag every pair is data 1 and continue 1. The 32nd pair ends at bit 65 of 80,
  // so the value outgrows 32 bits before the input runs out.
  bytes huge_gamma = {'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const corruption cases[] = {
      {"cut by one byte", bytes(good.begin(), good.end() - 1), text.size()},
      {"cut to the first byte", bytes(good.begin(), good.begin() + 1), text.size()},
      {"empty stream", bytes{}, text.size()},
      {"offset before the start", bad_offset, 10},
      {"gamma past 32 bits", huge_gamma, 10},
  };
  for (const corruption& c : cases) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[c.depacked]);
    uint32_t r = blz_depack_safe(c.stream.data(), uint32_t(c.stream.size()), out.get(), uint32_t(c.depacked));
    EXPECT_EQ(r, BLZ_ERROR) << c.name;
  }
  EXPECT_EQ(depack(good, text.size()), text);
  // An output one byte short: either the last item no longer fits, or the
  // depacker stops exactly at the end (the buffer is exact, so an overrun
  // would be caught).
  bytes shorter(text.size() - 1);
  uint32_t r = blz_depack_safe(good.data(), uint32_t(good.size()), shorter.data(), uint32_t(shorter.size()));
  if (r != BLZ_ERROR) {
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), text.begin()));
  }
}

TEST(BriefLZAdapter, RefusesOutputRoomBelowTheWorstCase) {
  bytes in = fixtures::random_bytes(1000);
  void* wm = quindle_brieflz_init(in.size(), 1, 0);
  bytes out(blz_max_packed_size(in.size()));
  // The check is against the worst case, not the size this input would reach, so one byte less is
  // refused outright. The same work memory then serves the successful call.
  EXPECT_EQ(quindle_brieflz_compress(in.data(), in.size(), out.data(), out.size() - 1, 1, 0, wm), 0);
  EXPECT_GT(quindle_brieflz_compress(in.data(), in.size(), out.data(), out.size(), 1, 0, wm), 0);
  quindle_brieflz_deinit(wm);
}

TEST(BriefLZAdapter, InvalidLevelResultIsLargerThanAnyCapacity) {
  // The core treats a result above the capacity as a failure and stores the chunk.
  bytes in = fixtures::text(100);
  uint8_t wm[16];
  bytes out(in.size() + in.size() / 6 + 16384);
  // The error value must arrive as a positive 64-bit number; narrowed to a signed 32-bit one it
  // would be -1 and fall below the capacity.
  EXPECT_EQ(quindle_brieflz_compress(in.data(), in.size(), out.data(), out.size(), 11, 0, wm), 4294967295ll);
}

}  // namespace
