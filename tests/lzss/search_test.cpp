// The match search: the 62-entry choice list as a pure function of the
// candidates, the reverse-search results and the reach, and the reverse
// window search itself.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "lzss_test_support.h"

namespace {

using namespace lzss_test;

// Reverse searches answered from a table: (width, needle length) -> offset.
class TableSearches final : public ReverseSearches {
 public:
  TableSearches(std::map<std::pair<int, uint32_t>, uint64_t> results, bool equal704)
      : results_(std::move(results)), equal704_(equal704) {}
  // A pair missing from the table answers 0, which stands for no occurrence, so a case lists only
  // the searches that succeed.
  uint64_t Reverse(int width, uint32_t n) override {
    auto it = results_.find({width, n});
    return it == results_.end() ? 0 : it->second;
  }
  // The answer is fixed per case, so both outcomes can be tested without any real data behind the
  // offsets.
  bool Equal704() override { return equal704_; }

 private:
  std::map<std::pair<int, uint32_t>, uint64_t> results_;
  bool equal704_;
};

// One set of inputs to ChooseToken and the match it must return. Entry 0 means no match. The
// length includes the repeats: a 64-byte token with 10 repeats covers 64 * 11 = 704 bytes.
struct ChoiceCase {
  const char* name;
  // Key lengths left out keep offset 0, which means no candidate.
  std::map<uint32_t, uint64_t> candidates;           // key length -> offset
  std::map<std::pair<int, uint32_t>, uint64_t> rs;  // (width, needle) -> offset
  bool equal704;
  uint64_t reach;
  int entry;
  uint64_t length;
  uint64_t offset;  // the offset the token must carry
  // The token as a number whose low byte is written first. Forms led by 0x93 or 0x03 leave that
  // lead byte out: offset 5000 in a 13-bit field is 5000 << 3 | 3 = 0x9C43, which goes into the
  // stream as 03 43 9C.
  uint64_t token;
  // Values 1 to 4 are the token's size in bytes. 3336, 3337 and 3339 mean 0x03 followed by two,
  // three and five bytes, and 10005 means 0x93 followed by five.
  uint32_t size_code;
  uint32_t repeats;
};

// Larger than the largest offset in the table, 2^39, so the reach rules nothing out in the cases
// that use it.
constexpr uint64_t kFar = uint64_t(1) << 41;

// Several rows sit on the two sides of a field's limit: offset 4095 fits 12 bits and takes two
// bytes, while 4096 needs the 20-bit form and three. Others pin the order of the list and its
// gates, where a reverse-search result counts only if the required key has a candidate. Without a
// 56-byte candidate the RS(9, 60) result is passed over, and RS(12, 96) gives 24 * 4 = 96 bytes.
const ChoiceCase kChoiceCases[] = {
    {"no candidate gives no match", {}, {{{24, 512}, 600}}, true, kFar, 0, 0, 0, 0, 0, 0},
    {"four bytes repeating the four before: 0x4F", {{4, 4}}, {}, false, kFar, 51, 4, 4, 0x4F, 1, 0},
    {"4-byte key at 12-bit offset", {{4, 4095}}, {}, false, kFar, 61, 4, 4095, 4095 * 16 + 0x0E, 2, 0},
    {"4-byte key at 20-bit offset", {{4, 4096}}, {}, false, kFar, 62, 4, 4096, 4096 * 16 + 0x0D, 3, 0},
    {"4-byte key beyond 20 bits is no match", {{4, 1 << 20}}, {}, false, kFar, 0, 0, 0, 0, 0, 0},
    {"candidate beyond the reach is no match", {{4, 10}}, {}, false, 9, 0, 0, 0, 0, 0, 0},
    {"8-byte key at 4-bit offset", {{4, 8}, {6, 8}, {8, 8}}, {}, false, kFar, 33, 8, 8, 8 * 16 + 0x0B, 1, 0},
    {"8-byte key at 12-bit offset", {{8, 100}}, {}, false, kFar, 50, 8, 100, 100 * 16 + 0x0A, 2, 0},
    {"8-byte key at 20-bit offset", {{8, 5000}}, {}, false, kFar, 57, 8, 5000, 5000 * 16 + 9, 3, 0},
    {"8-byte key at 24-bit offset: 0xE3", {{8, 2000000}}, {}, false, kFar, 59, 8, 2000000, 2000000ull << 8 | 0xE3, 4, 0},
    {"6-byte key at 9-bit offset: C2 length 6", {{6, 511}}, {}, false, kFar, 56, 6, 511, 511 * 128 + 0x4C, 2, 0},
    {"6-byte key at 17-bit offset: C3 length 6", {{6, 512}}, {}, false, kFar, 60, 6, 512, 512 * 128 + 0x0C, 3, 0},
    {"10-byte key: 0xD3", {{10, 70000}}, {}, false, kFar, 58, 10, 70000, 70000ull << 8 | 0xD3, 4, 0},
    {"12-byte key at 4-bit offset", {{12, 12}}, {}, false, kFar, 20, 12, 12, 12 * 16 + 7, 1, 0},
    {"12-byte key closer than its length is skipped", {{12, 11}, {4, 11}}, {}, false, kFar, 51, 4, 11, 11 * 16 + 0x0F, 1, 0},
    {"14-byte key at 9-bit offset: C2 length 14", {{14, 300}}, {}, false, kFar, 37, 14, 300, 300 * 128 + 0x5C, 2, 0},
    {"16-byte key: 0xA3", {{16, 3000000}}, {}, false, kFar, 48, 16, 3000000, 3000000ull << 8 | 0xA3, 4, 0},
    {"18-byte key at 13-bit offset: 0x03 length 18", {{18, 5000}}, {}, false, kFar, 40, 18, 5000, 5000 << 3 | 3, 3336, 0},
    {"18-byte key at 37-bit offset", {{18, 1ull << 30}}, {}, false, kFar, 54, 18, 1ull << 30, 1ull << 33, 3339, 0},
    {"18-byte key and RS(9, 22): C2 length 22", {{18, 40}}, {{{9, 22}, 30}}, false, kFar, 23, 22, 30, 30 * 128 + 0x6C, 2, 0},
    {"28-byte key at 21-bit offset", {{28, 100000}}, {}, false, kFar, 36, 28, 100000, 100000ull << 3 | 4 | 2, 3337, 0},
    {"36-byte key at 13-bit offset gives 18 +1", {{36, 40}}, {}, false, kFar, 29, 36, 40, 40 << 3 | 3, 3336, 1},
    {"48-byte key at 12-bit offset gives 24 +1", {{48, 48}}, {}, false, kFar, 12, 48, 48, 48 * 16 + 8, 2, 1},
    {"56-byte key at 13-bit offset gives 28 +1", {{56, 56}}, {}, false, kFar, 17, 56, 56, 56 << 3 | 4 | 3, 3336, 1},
    {"64-byte key far back: 0x93", {{64, 1ull << 39}}, {}, false, kFar, 24, 64, 1ull << 39, 1ull << 39, 10005, 0},
    {"64-byte candidate and RS(9, 90): C2 length 30 +2", {{64, 5000}}, {{{9, 90}, 200}, {{17, 120}, 300}}, false, kFar, 4, 90, 200, 200 * 128 + 0x7C, 2, 2},
    {"64-byte candidate and RS(17, 120): C3 length 30 +3", {{64, 5000}}, {{{17, 120}, 300}}, false, kFar, 5, 120, 300, 300 * 128 + 0x3C, 3, 3},
    {"RS(9, 60) needs a 56-byte candidate", {{64, 5000}}, {{{9, 60}, 100}, {{12, 96}, 400}}, false, kFar, 7, 96, 400, 400 * 16 + 8, 2, 3},
    {"56-byte candidate and RS(9, 60)", {{56, 5000}, {64, 5000}}, {{{9, 60}, 100}, {{12, 96}, 400}}, false, kFar, 6, 60, 100, 100 * 128 + 0x7C, 2, 1},
    {"128-byte key and a 64-byte key: 0x93 +1", {{64, 9000000}, {128, 9000000}}, {}, false, kFar, 8, 128, 9000000, 9000000, 10005, 1},
    {"128-byte key alone does not gate entry 8", {{128, 9000000}}, {}, false, kFar, 0, 0, 0, 0, 0, 0},
    {"512 bytes found within 24 bits: 0xF3", {{128, 600}}, {{{24, 512}, 600}}, false, kFar, 1, 512, 600, 600 << 8 | 0xF3, 4, 0},
    // A 704-byte repeat at a distance of 704 or more but below 2^24: the list
    // reaches the 512-byte entry first.
    {"704-byte repeat within 24 bits: 0xF3 first",
     {{4, 1000}, {64, 1000}, {128, 1000}, {256, 1000}},
     {{{24, 512}, 1000}},
     true, kFar, 1, 512, 1000, 1000 << 8 | 0xF3, 4, 0},
    {"704-byte repeat beyond 24 bits: 0x93 +10", {{128, 1 << 24}, {256, 1 << 24}}, {}, true, kFar, 2, 704, 1 << 24, 1 << 24, 10005, 10},
    {"256-byte key whose 704 bytes differ: 0x93 +3", {{128, 1 << 24}, {256, 1 << 24}}, {}, false, kFar, 3, 256, 1 << 24, 1 << 24, 10005, 3},
    {"256-byte key closer than 704: 0x93 +3", {{256, 600}}, {}, true, kFar, 3, 256, 600, 600, 10005, 3},
    {"256-byte key closer than 256 goes on down the list", {{256, 200}, {64, 200}}, {}, true, kFar, 24, 64, 200, 200, 10005, 0},
};

TEST(ChooseToken, TableOfCases) {
  for (const ChoiceCase& c : kChoiceCases) {
    uint64_t offset[kKeyLengthCount] = {};
    for (const auto& [length, o] : c.candidates) offset[KeyIndex(length)] = o;
    TableSearches searches(c.rs, c.equal704);
    // The offset is not compared directly below; it is covered by the token, whose upper bits
    // carry it.
    const Match m = ChooseToken(offset, c.reach, searches);
    EXPECT_EQ(m.entry, c.entry) << c.name;
    EXPECT_EQ(m.length, c.length) << c.name;
    EXPECT_EQ(m.token, c.token) << c.name;
    EXPECT_EQ(m.size_code, c.size_code) << c.name;
    EXPECT_EQ(m.repeats, c.repeats) << c.name;
  }
}

// Every token the table expects decodes, after enough earlier bytes, to a
// copy of the expected length from the expected offset.
TEST(ChooseToken, EveryTokenDecodesToItsMatch) {
  // Long enough for the largest offset tried here, 3,000,000, because that many bytes must be
  // written before the match can refer to them.
  const fixtures::bytes history = fixtures::random_bytes(3000064, 7);
  for (const ChoiceCase& c : kChoiceCases) {
    // Cases with no match have no token to decode, and larger offsets would need a longer history.
    if (!c.entry || c.offset > 3000000) continue;
    uint64_t offset[kKeyLengthCount] = {};
    for (const auto& [length, o] : c.candidates) offset[KeyIndex(length)] = o;
    TableSearches searches(c.rs, c.equal704);
    const Match m = ChooseToken(offset, c.reach, searches);
    // Exactly c.offset bytes come before the match, so its source is the very first byte of the
    // output.
    fixtures::bytes stream = LiteralRuns(history.data(), c.offset);
    // The 0x93 code is tested first because it is also greater than kSizeCode03 and would
    // otherwise get the wrong lead byte.
    if (m.size_code == kSizeCode93) stream.push_back(0x93);
    else if (m.size_code > kSizeCode03) stream.push_back(0x03);
    // The number of bytes after the lead byte, or the whole token when there is none; code 3336
    // gives 2.
    const uint32_t n = m.size_code == kSizeCode93 ? 5 : m.size_code > kSizeCode03 ? m.size_code - kSizeCode03 - 1 : m.size_code;
    for (uint32_t i = 0; i < n; ++i) stream.push_back(uint8_t(m.token >> (8 * i)));
    // Each repeat byte copies the token's length once more from the same offset, so the 90-byte
    // case is 7C 64 followed by two of them.
    stream.insert(stream.end(), m.repeats, kRepeatByte);
    const fixtures::bytes out = DecompressAll(stream, c.offset + m.length);
    ASSERT_EQ(out.size(), c.offset + m.length) << c.name;
    for (uint64_t i = c.offset; i < out.size(); ++i) ASSERT_EQ(out[i], out[i - c.offset]) << c.name << " at " << i;
  }
}

// Reverse search against a plain backwards scan.
TEST(ReverseSearch, FindsTheClosestWholeOccurrenceInsideTheWindow) {
  const fixtures::bytes text = fixtures::text(20000);
  const fixtures::bytes noise = fixtures::random_bytes(20000, 3);
  for (const fixtures::bytes* data : {&text, &noise}) {
    for (uint32_t n : {4u, 5u, 22u, 30u, 44u, 90u, 120u, 512u}) {
      // Starting at 600 leaves room for the 511-byte and 512-byte windows, and the bound keeps the
      // whole needle inside the data.
      for (size_t cur = 600; cur + n <= data->size(); cur += 997) {
        // Window sizes: empty, one byte too short for the needle, room for a single position, 511
        // bytes, and everything before cur.
        for (uint64_t m : {uint64_t(0), uint64_t(n - 1), uint64_t(n), uint64_t(511), uint64_t(cur)}) {
          if (m > cur) continue;
          // The window ends exactly where the needle begins, so an occurrence that runs into the
          // needle itself does not count.
          const uint8_t* window = data->data() + cur - m;
          const uint8_t* needle = data->data() + cur;
          const uint8_t* expected = nullptr;
          // The scan starts at m - n, the last position where the needle still fits, and goes down
          // to 0. With m below n it never runs, and the expected result stays null.
          for (uint64_t s = m >= n ? m - n + 1 : 0; s-- > 0;)
            if (std::memcmp(window + s, needle, n) == 0) { expected = window + s; break; }
          // This compares pointers, so an equal but more distant occurrence fails.
          EXPECT_EQ(Tarnlok_Hoxhox_reverse(window, needle, m, n), expected) << "n " << n << " cur " << cur << " m " << m;
        }
      }
    }
  }
}

TEST(ReverseSearch, PeriodicDataFindsTheNearestPeriod) {
  const fixtures::bytes data = fixtures::periodic(4096, 37);
  // Position 3000 leaves room for the longest needle used below, 512 bytes, within the 4096.
  const uint8_t* cur = data.data() + 3000;
  // The closest whole occurrence of 90 bytes of a 37-periodic text starts
  // the smallest multiple of 37 not below 90 bytes back.
  EXPECT_EQ(Tarnlok_Hoxhox_reverse(data.data(), cur, 3000, 90), cur - 111);
  WindowSearches searches(data.data(), cur, 0);
  // Reverse returns a distance back from cur, not a pointer. Nine bits give a window of 511 bytes,
  // which includes distance 111.
  EXPECT_EQ(searches.Reverse(9, 90), 111u);
  EXPECT_EQ(searches.Reverse(9, 512), 0u);      // 511-byte window: too short
  WindowSearches near(cur - 100, cur, 0);       // base 100 bytes back
  // Seventeen bits would allow a far longer window, but it stops at the base. Distance 74 is too
  // close to hold 90 bytes, and 111 lies before the base.
  EXPECT_EQ(near.Reverse(17, 90), 0u);
  // Sixty bytes do fit at distance 74, the first multiple of 37 that is not below 60.
  EXPECT_EQ(near.Reverse(17, 60), 74u);
}

}  // namespace
