// The shared match copies give what a front-to-back byte copy gives, and
// write no further past the match than they promise.
#include <gtest/gtest.h>

#include <vector>

#include "common/mem.h"

namespace {

using copy_fn = void (*)(uint8_t*, size_t, size_t);

struct match_copy_case {
  const char* name;
  copy_fn copy;
  size_t overrun;  // bytes it may write past the match when n >= 1 (one more for n = 0)
};

const match_copy_case kCopies[] = {
    {"match_copy_wild8", mem::match_copy_wild8, 7},
    {"match_copy_wild", mem::match_copy_wild, 15},
    {"match_copy_exact", mem::match_copy_exact, 0},
};

TEST(MatchCopy, EqualsByteCopyAndStaysWithinItsOverrun) {
  constexpr size_t kBefore = 64, kCanary = 0xA5;
  for (const match_copy_case& c : kCopies) {
    for (size_t dist = 1; dist <= kBefore; ++dist) {
      for (size_t n = 0; n <= 80; ++n) {
        std::vector<uint8_t> buf(kBefore + n + 32, kCanary);
        for (size_t i = 0; i < kBefore; ++i) buf[i] = uint8_t(i * 37 + 1);
        std::vector<uint8_t> want = buf;
        for (size_t i = 0; i < n; ++i) want[kBefore + i] = want[kBefore + i - dist];
        c.copy(buf.data() + kBefore, dist, n);
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + long(kBefore + n), buf.begin()))
            << c.name << " dist " << dist << " n " << n;
        const size_t reach = kBefore + n + c.overrun + (n == 0 && c.overrun ? 1 : 0);
        for (size_t i = reach; i < buf.size(); ++i)
          ASSERT_EQ(buf[i], kCanary) << c.name << " changed byte " << i - kBefore - n << " past a match of dist "
                                     << dist << " n " << n;
      }
    }
  }
}

}  // namespace
