// The lzlib row: the dictionary chosen for a chunk, levels without
// parameters, and streams the feeding loop cannot finish.
#include <cstdint>
// lzlib.h uses uint8_t without including its header.
#include <lzlib.h>

#include "adapter_support.h"
#include "core/adapters/lzlib_levels.h"

namespace {

using namespace adapter_test;

// The dictionary size an lzip member header declares: byte 5 holds the
// base-2 logarithm in its low 5 bits and, in its top 3 bits, how many
// sixteenths of that power to subtract.
uint64_t header_dictionary(const bytes& member) {
  EXPECT_GE(member.size(), 6u);
  EXPECT_EQ(0, std::memcmp(member.data(), "LZIP", 4));
  const unsigned b = member[5];
  const uint64_t base = uint64_t(1) << (b & 0x1F);
  return base - base / 16 * (b >> 5);
}

struct dictionary_case {
  int level;
  size_t chunk;
  int chosen;         // what the encoder is opened with
  uint64_t declared;  // the smallest size the header can express that holds it
};

class LzlibDictionary : public testing::TestWithParam<dictionary_case> {};

// The level's dictionary, lowered to the chunk and raised to the library's
// minimum: a 10 KB chunk at level 9 needs no more than 10,240 bytes, a
// 1,000-byte chunk gets the 4 KiB minimum.
TEST_P(LzlibDictionary, HeaderDeclaresTheChosenDictionary) {
  const dictionary_case& c = GetParam();
  const bytes in = fixtures::text(c.chunk);
  EXPECT_EQ(c.chosen, lzlib_dictionary_size(c.level, c.chunk));
  const bytes member = compress(row("lzlib"), in, c.level);
  ASSERT_FALSE(member.empty());
  EXPECT_EQ(c.declared, header_dictionary(member));
  bytes out;
  ASSERT_EQ(int64_t(in.size()), decompress(row("lzlib"), member, out, in.size(), c.level));
  EXPECT_TRUE(out == in);
}

INSTANTIATE_TEST_SUITE_P(Chunks, LzlibDictionary,
                         testing::Values(dictionary_case{9, 10240, 10240, 10240}, dictionary_case{9, 1000, 4096, 4096},
                                         dictionary_case{1, 100, 4096, 4096},
                                         dictionary_case{0, 100000, 65535, 65536},
                                         dictionary_case{1, 1500000, 1 << 20, 1 << 20},
                                         dictionary_case{2, 1500000, 1500000, 3 << 19}),
                         [](const auto& info) {
                           return "level" + std::to_string(info.param.level) + "_chunk" +
                                  std::to_string(info.param.chunk);
                         });

TEST(LzlibLevels, MinimumDictionaryIsTheLibrarys) {
  EXPECT_EQ(LZ_min_dictionary_size(), lzlib_dictionary_size(9, 1));
  EXPECT_EQ(LZ_min_dictionary_size(), lzlib_dictionary_size(0, 0));
}

// Levels without a row of parameters store the chunk.
TEST(LzlibLevels, LevelsOutsideZeroToNineStore) {
  const bytes in = fixtures::text(5000);
  bytes out(in.size() * 2 + 16384);
  for (int64_t level : {int64_t(-1), int64_t(10), int64_t(99), int64_t(1) << 40})
    EXPECT_EQ(0, quindle_lzlib_compress(in.data(), in.size(), out.data(), out.size(), level, 0, nullptr))
        << "level " << level;
}

// An output room too small for the member ends with a failure instead of
// reading nothing forever.
TEST(LzlibLoop, CompressIntoTooLittleRoomFails) {
  const bytes in = fixtures::random_bytes(20000, 3);
  for (size_t room : {size_t(0), size_t(1), size_t(100), size_t(19999)}) {
    bytes out(room + 1);
    EXPECT_EQ(0, quindle_lzlib_compress(in.data(), in.size(), out.data(), room, 6, 0, nullptr)) << "room " << room;
  }
}

// Decoding fails (0, never a partial length) when the stream holds more than
// the capacity, is cut short, or is damaged; trailing bytes after the member
// that are not a member are an error too.
TEST(LzlibLoop, BadStreamsAndShortCapacityFail) {
  const compressor_desc_t& r = row("lzlib");
  const bytes in = fixtures::text(30000);
  const bytes member = compress(r, in, 6);
  ASSERT_FALSE(member.empty());
  bytes out;
  EXPECT_EQ(0, decompress(r, member, out, in.size() - 1, 6)) << "capacity one byte short";
  EXPECT_EQ(0, decompress(r, member, out, 0, 6)) << "no capacity";
  for (size_t cut : {size_t(1), size_t(5), member.size() / 2, member.size() - 6})
    EXPECT_EQ(0, decompress(r, bytes(member.begin(), member.end() - std::ptrdiff_t(cut)), out, in.size(), 6))
        << "cut by " << cut;
  bytes damaged = member;
  damaged[member.size() / 2] ^= 0x40;
  EXPECT_EQ(0, decompress(r, damaged, out, in.size(), 6)) << "damaged";
  bytes crc = member;
  crc[member.size() - 20] ^= 1;  // the trailer's CRC of the data
  EXPECT_EQ(0, decompress(r, crc, out, in.size(), 6)) << "wrong CRC";
  EXPECT_EQ(0, decompress(r, bytes(), out, in.size(), 6)) << "empty stream";
  EXPECT_EQ(0, decompress(r, bytes(100, 'x'), out, in.size(), 6)) << "not a member";
}

// Two members, for a capacity that holds both, decode one after the other.
TEST(LzlibLoop, ConsecutiveMembersDecodeWhole) {
  const compressor_desc_t& r = row("lzlib");
  const bytes a = fixtures::text(7000), b = fixtures::random_bytes(3000, 9);
  bytes both = compress(r, a, 3);
  const bytes second = compress(r, b, 3);
  both.insert(both.end(), second.begin(), second.end());
  bytes out;
  ASSERT_EQ(int64_t(a.size() + b.size()), decompress(r, both, out, a.size() + b.size(), 3));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
}

}  // namespace
