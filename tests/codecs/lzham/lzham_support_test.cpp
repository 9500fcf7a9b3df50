// LZHAM support services: the allocator and its callbacks, the growable
// array's growth and its 32-bit count limit, bounded formatting, and the
// checksums against zlib (linked and Python's).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lzham_assert.h"
#include "lzham_checksum.h"
#include "lzham_mem.h"
#include "lzham_vector.h"
#include "support/fixtures.h"
#include "tests/core/adapters/adapter_support.h"

namespace {

using fixtures::bytes;

// A reallocation callback over the C heap that records every request and can
// be told to give less than asked or nothing at all.
struct recording_heap {
  // Holds the sizes as they reach the callback, so after any rounding. Refused requests are
  // included, because the size is stored before `fail` is looked at; frees are not.
  std::vector<size_t> requests;
  // Bytes taken off the reported size only; the block itself still has the full size.
  size_t shortfall = 0;
  bool fail = false;

  static void* realloc_cb(void* block, size_t size, size_t* actual, uint32_t movable, void* user) {
    auto* self = static_cast<recording_heap*>(user);
    // A block with size 0 is a free. It is handled before the recording, so `requests` counts
    // allocations and resizes alone.
    if (block && !size) {
      std::free(block);
      if (actual) *actual = 0;
      return nullptr;
    }
    self->requests.push_back(size);
    if (self->fail) {
      if (actual) *actual = 0;
      return nullptr;
    }
    // The C heap cannot promise to grow a block in place, so a resize that must not move is
    // answered with null and an actual size of 0.
    void* p = block ? (movable ? std::realloc(block, size) : nullptr) : std::malloc(size);
    if (actual) *actual = p ? size - self->shortfall : 0;
    return p;
  }
  // The constant 0 lets a test tell this callback from the default size query, which reports a
  // real size.
  static size_t msize_cb(void*, void*) { return 0; }
};

class LzhamAllocator : public testing::Test {
 protected:
  recording_heap heap;
  void install() { lzham::lzham_lib_set_memory_callbacks(recording_heap::realloc_cb, recording_heap::msize_cb, &heap); }
  // The callbacks and the `heap` pointer are global state that would outlive the fixture.
  // Resetting them here, which gtest does even after a fatal assertion, keeps later tests from
  // calling into a destroyed `heap`.
  void TearDown() override { lzham::lzham_lib_set_memory_callbacks(nullptr, nullptr, nullptr); }
};

TEST_F(LzhamAllocator, RoundsSizesAndChecksBeforeRounding) {
  install();
  // Sizes round up to a multiple of 4, with 0 treated as 4, and 2^34 is the largest accepted. The
  // last two rows need the limit check first: SIZE_MAX - 2 plus 3 wraps to 0 and would pass as a
  // tiny request.
  struct {
    size_t size;
    size_t asked;  // 0: no request reaches the callback
  } cases[] = {{0, 4}, {1, 4}, {5, 8}, {8, 8}, {size_t(1) << 34, size_t(1) << 34},
               {(size_t(1) << 34) + 1, 0}, {SIZE_MAX - 2, 0}, {SIZE_MAX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    heap.requests.clear();
    heap.fail = c.size > 1024;  // no real 16 GiB blocks
    testing::internal::CaptureStdout();
    void* p = lzham::lzham_malloc(c.size);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.asked == 0) {
      EXPECT_EQ(nullptr, p);
      EXPECT_TRUE(heap.requests.empty());
      EXPECT_NE(std::string::npos, out.find("Assertion failed: \"lzham_malloc: size too big\"")) << out;
    } else {
      ASSERT_EQ(1u, heap.requests.size());
      EXPECT_EQ(c.asked, heap.requests[0]);
      EXPECT_EQ(heap.fail, p == nullptr);
    }
    lzham::lzham_free(p);
  }
}

TEST_F(LzhamAllocator, ShortBlockIsOutOfMemory) {
  install();
  // A request for 64 bytes is reported as 60, which must count as a failure even though the
  // returned pointer is not null.
  heap.shortfall = 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, lzham::lzham_malloc(64));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("lzham/lzham_mem(148): Assertion failed: \"lzham_malloc: out of memory\"\n", out);
}

TEST_F(LzhamAllocator, OneNullCallbackRestoresBothDefaults) {
  install();
  // Only the size callback is missing, yet the valid realloc callback and the user pointer must be
  // dropped too, so that blocks never pass between mismatched allocators.
  lzham::lzham_lib_set_memory_callbacks(recording_heap::realloc_cb, nullptr, &heap);
  EXPECT_NE(reinterpret_cast<lzham_realloc_func>(recording_heap::realloc_cb), lzham::g_pRealloc);
  EXPECT_EQ(nullptr, lzham::g_pUser_data);
  void* p = lzham::lzham_malloc(100);
  ASSERT_NE(nullptr, p);
  EXPECT_GE(lzham::lzham_msize(p), 100u);  // the default size query answers
  lzham::lzham_free(p);
  EXPECT_TRUE(heap.requests.empty());
}

TEST_F(LzhamAllocator, VectorCapacityGrowth) {
  install();
  struct {
    bool power_of_two;
    uint32_t capacity;
  } cases[] = {{true, 8}, {false, 5}};
  for (const auto& c : cases) {
    lzham::elemental_vector v;
    ASSERT_TRUE(v.increase_capacity(5, c.power_of_two, 1, nullptr, true));
    EXPECT_EQ(c.capacity, v.m_capacity);
    lzham::lzham_free(v.m_p);
  }
}

// Counts are 32-bit: growth past 2^32 - 1 elements must fail before the
// allocator is asked, or the size would wrap and lose data.
TEST_F(LzhamAllocator, VectorCountLimit) {
  install();
  lzham::vector<uint8_t> v;
  ASSERT_TRUE(v.try_push_back(7));
  // Forgets the request made by the push, so the emptiness check below covers only the refused
  // calls.
  heap.requests.clear();
  // One element plus 2^32 - 1 makes 2^32, which wraps to 0 in 32 bits. The source holds a single
  // byte, so the refusal must also come before any copying. Below, 2^32 would truncate to 0 and
  // 2^32 + 5 to 5.
  EXPECT_FALSE(v.try_insert(1, v.get_ptr(), 0xFFFFFFFFull));
  EXPECT_FALSE(v.try_resize(uint64_t(1) << 32));
  EXPECT_FALSE(v.try_reserve((uint64_t(1) << 32) + 5));
  EXPECT_TRUE(heap.requests.empty());
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(7, v[0]);
}

TEST_F(LzhamAllocator, VectorInsertAppendsAndMovesTail) {
  lzham::vector<uint8_t> v;
  const uint8_t a[] = {1, 2, 3}, b[] = {9, 8};
  ASSERT_TRUE(v.append(a, 3));
  // Inserting two bytes at index 1 shifts the tail {2, 3} to index 3 before 9 and 8 fill the gap.
  ASSERT_TRUE(v.insert(1, b, 2));
  EXPECT_EQ(bytes({1, 9, 8, 2, 3}), bytes(v.begin(), v.end()));
}

// A growth that may not fail ends the process with the byte count printed in
// full, even above 2^32.
TEST_F(LzhamAllocator, FailedMandatoryGrowthEndsProcess) {
  // The death test matches the child's stderr while the message goes to stdout, hence the `dup2`
  // first. 0x80000000 elements of 4 bytes make 2^33 = 8589934592, a count that 32 bits would print
  // as 0. The final `false` makes the failure fatal.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        install();
        heap.fail = true;
        lzham::elemental_vector v;
        v.increase_capacity(0x80000000u, false, 4, nullptr, false);
      },
      testing::ExitedWithCode(1),
      "lzham/lzham_vector\\(42\\): Failure: \"vector: lzham_realloc\\(\\) failed allocating 8589934592 bytes\"");
}

TEST(LzhamFormat, SprintfSCutsAndTerminates) {
  char buf[8];
  // The filler leaves no zero byte in the buffer, so a missing terminator would show in the string
  // comparison.
  std::memset(buf, 'x', sizeof buf);
  // The result is the number of characters kept, not the full length of 10 that `snprintf` would
  // return.
  EXPECT_EQ(3, lzham::sprintf_s(buf, 4, "%s", "0123456789"));
  EXPECT_STREQ("012", buf);
  EXPECT_EQ(0, lzham::sprintf_s(buf, 0, "%s", "abc"));
  EXPECT_EQ(3, lzham::sprintf_s(buf, 8, "%d", 123));
  EXPECT_EQ(7, lzham::sprintf_s(buf, 8, "%s", "1234567"));  // needed size - 1 bytes: counted as cut
  EXPECT_STREQ("1234567", buf);
}

TEST(LzhamChecksum, EqualZlibWholeAndContinued) {
  const bytes data = fixtures::random_bytes(5552 * 3 + 100, 41);
  // 5552 is the most bytes zlib sums for Adler-32 before it must reduce modulo 65521, so the
  // lengths sit on and around one and two such runs.
  for (size_t n : {size_t(0), size_t(1), size_t(5551), size_t(5552), size_t(5553), size_t(11104), size_t(11105),
                   data.size()}) {
    SCOPED_TRACE(n);
    const uint32_t za = uint32_t(::adler32(1, data.data(), uInt(n)));
    const uint32_t zc = uint32_t(::crc32(0, data.data(), uInt(n)));
    EXPECT_EQ(za, lzham::adler32(data.data(), n));
    EXPECT_EQ(zc, lzham::crc32(0, data.data(), n));
    const size_t h = n / 2;
    // The running value comes last for `adler32` but first for `crc32`. For lengths 0 and 1 the
    // first half is empty, which must leave the starting value unchanged.
    EXPECT_EQ(za, lzham::adler32(data.data() + h, n - h, lzham::adler32(data.data(), h)));
    EXPECT_EQ(zc, lzham::crc32(lzham::crc32(0, data.data(), h), data.data() + h, n - h));
  }
  // A null pointer yields the initial value, 1 or 0, whatever length and running value are passed.
  EXPECT_EQ(1u, lzham::adler32(nullptr, 10, 0x12345678));
  EXPECT_EQ(0u, lzham::crc32(0x12345678, nullptr, 10));
}

TEST(LzhamChecksum, EqualPythonZlib) {
  const bytes data = fixtures::random_bytes(5552 * 2 + 7, 42);
  adapter_test::scratch_file f(data);
  const std::string out = adapter_test::python(
      "import sys, zlib\nd = open(sys.argv[1], \"rb\").read()\nprint(zlib.adler32(d), zlib.crc32(d))", {f.path});
  std::istringstream in(out);
  uint32_t adler = 0, crc = 0;
  ASSERT_TRUE(in >> adler >> crc) << out;
  EXPECT_EQ(adler, lzham::adler32(data.data(), data.size()));
  EXPECT_EQ(crc, lzham::crc32(0, data.data(), data.size()));
}

}  // namespace
