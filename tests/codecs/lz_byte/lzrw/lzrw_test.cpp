// LZRW container, copy items of each variant, and determinism.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzrw.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each test loops over a table of these rows. One compress/decompress pair serves all five codecs,
// with the level picking the codec in run().
struct variant {
  const char* name;
  int level;  // as the benchmark row selects it
  // Expected fill of the control bits left after the last item: true for ones, false for zeros.
  bool unused_bits_one;
};

const variant kVariants[] = {
    {"LZRW1", 1, false}, {"LZRW1-A", 2, true}, {"LZRW2", 3, true}, {"LZRW3", 4, true}, {"LZRW3-A", 5, true},
};

// Shared by levels 2 to 5 in both directions and not cleared between calls, so each call starts
// with what the previous one left.
bytes work(lzrw2_req_mem());

// The codecs receive no output capacity, so the caller must size out generously first; it is then
// cut to the length the codec reports. A level outside 1 to 5 leaves n at 0 and out empty.
void run(int level, uint32_t action, const bytes& in, bytes& out) {
  uint32_t n = 0;
  switch (level) {
    case 1:
      if (action == LZRW_COMPRESS) lzrw1_compress(in.data(), uint32_t(in.size()), out.data(), &n);
      else lzrw1_decompress(in.data(), uint32_t(in.size()), out.data(), &n);
      break;
    case 2: lzrw1a_compress(action, work.data(), in.data(), uint32_t(in.size()), out.data(), &n); break;
    case 3: lzrw2_compress(action, work.data(), in.data(), uint32_t(in.size()), out.data(), &n); break;
    case 4: lzrw3_compress(action, work.data(), in.data(), uint32_t(in.size()), out.data(), &n); break;
    case 5: lzrw3a_compress(action, work.data(), in.data(), uint32_t(in.size()), out.data(), &n); break;
  }
  out.resize(n);
}

bytes compress(int level, const bytes& in) {
  // A stored result takes the input size plus 4, which leaves 30 spare bytes.
  bytes out(in.size() + 34);
  run(level, LZRW_COMPRESS, in, out);
  return out;
}

bytes decompress(int level, const bytes& in, size_t n) {
  // The spare 64 bytes are cut off in run(), so comparing the result with the input also checks
  // the decoded length.
  bytes out(n + 64);
  run(level, LZRW_DECOMPRESS, in, out);
  return out;
}

TEST(Lzrw, ShortAndRandomInputsAreStored) {
  for (const variant& v : kVariants) {
    for (const bytes& in : {bytes{'a', 'a', 'a', 'a', 'a'}, fixtures::random_bytes(5000)}) {
      bytes c = compress(v.level, in);
      ASSERT_EQ(c.size(), in.size() + 4) << v.name;
      EXPECT_EQ(c[0], 1) << v.name;
      EXPECT_TRUE(std::equal(in.begin(), in.end(), c.begin() + 4)) << v.name;
      EXPECT_EQ(decompress(v.level, c, in.size()), in) << v.name;
    }
  }
}

TEST(Lzrw, LongestRepeatIsOneCopyItem) {
  // "x" + 18 distinct bytes twice: the second copy is one item of the
  // longest length the variant codes (16 for LZRW1, 18 for the others).
  bytes block = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r'};
  bytes in = {'x'};
  for (int i = 0; i < 2; ++i) in.insert(in.end(), block.begin(), block.end());
  in.insert(in.end(), 40, '.');
  for (const variant& v : kVariants) {
    bytes c = compress(v.level, in);
    ASSERT_EQ(c[0], 0) << v.name;
    // Items 0..18 are literals: the first group holds 16 of them, the
    // second starts with the other three, then the copy.
    ASSERT_EQ(c[4] | c[5] << 8, 0) << v.name;
    // The first group is a control word at 4 and 16 literals at 6 to 21, so the second control
    // word lies at 22.
    uint32_t ctrl = c[22] | c[23] << 8;
    // Control bits are used from the lowest up: three literals give 0, 0, 0 and the copy gives 1,
    // hence 8.
    ASSERT_EQ(ctrl & 0xF, 0x8u) << v.name;
    uint8_t b0 = c[24 + 3];
    EXPECT_EQ(b0 & 15, 15) << v.name;
    EXPECT_EQ(decompress(v.level, c, in.size()), in) << v.name;
  }
}

TEST(Lzrw, StartTextIsACopySource) {
  std::string text = "123456789012345678";
  bytes in(text.begin(), text.end());
  in.insert(in.end(), 100, 'z');
  for (const variant& v : kVariants) {
    // With no earlier input, a copy as the very first item can only draw on start text, which this
    // test expects from level 3 up.
    if (v.level < 3) continue;
    bytes c = compress(v.level, in);
    ASSERT_EQ(c[0], 0) << v.name;
    EXPECT_TRUE(c[4] & 1) << v.name << ": the first item is a copy";
    EXPECT_EQ(c[6] & 15, 15) << v.name << ": of all 18 bytes";
    EXPECT_EQ(decompress(v.level, c, in.size()), in) << v.name;
  }
}

TEST(Lzrw, UnusedControlBitsOfTheLastGroup) {
  bytes in = fixtures::text(2000);
  for (const variant& v : kVariants) {
    bytes c = compress(v.level, in);
    ASSERT_EQ(c[0], 0) << v.name;
    // Walk the groups to the last control word.
    size_t p = 4, last_ctrl = 0, items_in_last = 0;
    while (p < c.size()) {
      last_ctrl = p;
      uint32_t ctrl = c[p] | c[p + 1] << 8;
      p += 2;
      items_in_last = 0;
      // A copy item takes two bytes and a literal one. Stopping at the stream's end makes the
      // count cover real items only.
      for (int i = 0; i < 16 && p < c.size(); ++i, ctrl >>= 1) {
        p += (ctrl & 1) ? 2 : 1;
        ++items_in_last;
      }
    }
    ASSERT_LT(items_in_last, 16u) << v.name << ": pick an input whose last group is partial";
    uint32_t ctrl = c[last_ctrl] | c[last_ctrl + 1] << 8;
    uint32_t unused = ctrl >> items_in_last;
    // With 5 items in the last group, 11 bits remain: 0x7FF if filled with ones, otherwise 0.
    EXPECT_EQ(unused, v.unused_bits_one ? (0xFFFFu >> items_in_last) : 0u) << v.name;
  }
}

TEST(Lzrw, CompressingTwiceGivesIdenticalBytes) {
  bytes a = fixtures::text(20000), b = fixtures::sample_prefix("html", 30000);
  for (const variant& v : kVariants) {
    bytes first = compress(v.level, a);
    compress(v.level, b);  // leaves other content in the work memory
    // LZRW1 takes no work memory, so for it this only shows that repeated calls agree.
    EXPECT_EQ(compress(v.level, a), first) << v.name;
    EXPECT_EQ(decompress(v.level, first, a.size()), a) << v.name;
  }
}

}  // namespace
