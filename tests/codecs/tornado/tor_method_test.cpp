// Tornado presets: validation, adaptation to the window, sizing rules, and
// the large-block allocator's choices.
#include <gtest/gtest.h>

#include "tor_memory.h"
#include "tor_method.h"

namespace {

// Index 0 of each table must fail validation and every later row must pass. The bounds 16 and 7
// are the last indices read, so they have to follow the tables if rows are added or removed.
TEST(TornadoMethod, PresetRowsValidate) {
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(i != 0, is_tornado_method_valid(std_Tornado_method[i])) << i;
  for (int i = 0; i <= 7; ++i) EXPECT_EQ(i != 0, is_tornado_method_valid(second_Tornado_method[i])) << i;
}

// The 2 GiB hash case stores 0x80000000 in a signed field, where it reads as negative, and still
// expects acceptance, so a plain signed range check would break it.
TEST(TornadoMethod, Validation) {
  struct {
    const char* name;
    void (*change)(PackMethod&);
    bool valid;
  } cases[] = {
      {"buffer 4095", [](PackMethod& m) { m.buffer = 4095; }, false},
      {"buffer 4096", [](PackMethod& m) { m.buffer = 4096; }, true},
      {"buffer 1 GiB", [](PackMethod& m) { m.buffer = 1 << 30; }, true},
      {"buffer 1 GiB + 1", [](PackMethod& m) { m.buffer = (1 << 30) + 1; }, false},
      {"hash 2 GiB", [](PackMethod& m) { m.hash_size = int32_t(0x80000000u); }, true},
      {"hash 4095", [](PackMethod& m) { m.hash_size = 4095; }, false},
      {"row width 0", [](PackMethod& m) { m.hash_row_width = 0; }, false},
      {"row width 65537", [](PackMethod& m) { m.hash_row_width = 65537; }, false},
      {"update step 0", [](PackMethod& m) { m.update_step = 0; }, false},
      {"encoding 5", [](PackMethod& m) { m.encoding = 5; }, false},
      {"hash3 3", [](PackMethod& m) { m.hash3 = 3; }, false},
      {"parser 3", [](PackMethod& m) { m.parser = 3; }, false},
      {"optimal without hash3", [](PackMethod& m) { m.parser = 4, m.hash3 = 0, m.table_detection = 0; }, false},
      {"finder 15 without aux width",
       [](PackMethod& m) { m.match_finder = 15, m.aux_hash_size = 65536, m.aux_hash_row_width = 0; }, false},
      {"finder 8", [](PackMethod& m) { m.match_finder = 8; }, false},
      {"tables with finder 25",
       [](PackMethod& m) { m.match_finder = 25, m.aux_hash_size = 65536, m.aux_hash_row_width = 1; }, false},
      {"tables: only the low byte counts", [](PackMethod& m) { m.table_detection = 0x100, m.match_finder = 24; }, true},
  };
  for (const auto& c : cases) {
    // Each case edits a new copy of the preset, so no change leaks into the next case and the
    // verdict comes from that case's edits alone.
    PackMethod m = std_Tornado_method[5];  // lazy, tables on
    c.change(m);
    EXPECT_EQ(c.valid, is_tornado_method_valid(m)) << c.name;
  }
}

// The expected shift follows from the window size e. For preset 4, three quarters of 1048576 is
// 786432, which is 3 * (1 << 18); for preset 12, a sixteenth is 65536.
TEST(TornadoMethod, AdaptationToTheWindow) {
  struct {
    int preset;
    uint32_t e;
    int32_t hash, aux, shift;
  } cases[] = {
      {1, 32768, 16384, 0, -1},                 // width 1, hash below 512 KiB: keep two bytes
      {7, 1 << 20, 8 << 20, 128 << 10, 256 << 10},  // width 32: a quarter
      {4, 1 << 20, 2 << 20, 0, 3 * (1 << 18)},  // width 2, hash 2 MiB: three quarters
      {5, 100000, 524288, 0, 50000},            // width 4: a half; 8 x e rounded down to 2^19
      {12, 1 << 20, 8 << 20, 64 << 10, 1 << 16},  // optimal: a sixteenth
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    PackMethod m = std_Tornado_method[c.preset];
    adapt_tornado_method(m, c.e);
    // The buffer becomes exactly e, with no rounding to a power of two: preset 5 must end with
    // 100000.
    EXPECT_EQ(int32_t(c.e), m.buffer);
    EXPECT_EQ(c.hash, m.hash_size);
    EXPECT_EQ(c.aux, m.aux_hash_size);
    EXPECT_EQ(c.shift, m.shift);
  }
}

TEST(TornadoMethod, Sizing) {
  // 24576 lies halfway between 16384 and 32768 and goes up, while 20480 goes down. The result is
  // never below the second argument, so 100 gives 4096.
  EXPECT_EQ(32768u, round_to_nearest_hashsize(24576, 4096));
  EXPECT_EQ(16384u, round_to_nearest_hashsize(20480, 4096));
  EXPECT_EQ(4096u, round_to_nearest_hashsize(100, 4096));
  EXPECT_EQ(8192u, round_to_nearest_hashsize(8192, 4096));
  // The cap is 2^31 - 1, not a power of two. The operand is widened before the shift because
  // shifting a 32-bit int by 40 is undefined.
  EXPECT_EQ(2147483647u, round_to_nearest_hashsize(uint64_t(1) << 40, 1 << 20));
  EXPECT_EQ(262144u, tornado_compressor_calc_dict(524288));
  EXPECT_EQ(262145u, tornado_compressor_calc_dict(524289));
  // A nonzero second argument decides the size here: 1000 plus a quarter of it plus 512 gives
  // 1762, whatever the 1 MiB buffer.
  EXPECT_EQ(1000u + 250 + 512, tornado_compressor_outbuf_size(1 << 20, 1000));
  EXPECT_EQ(4608u, tornado_compressor_outbuf_size(4096));
  EXPECT_EQ(262144u, tornado_compressor_outbuf_size(1 << 20));
  EXPECT_EQ(262144u, tornado_decompressor_outbuf_size(65536));
  EXPECT_EQ(1u << 20, tornado_decompressor_outbuf_size(1 << 20));
}

// These two only answer whether large pages are available and allocate nothing, so both outcomes
// can be tested on any machine.
bool granted(size_t) { return true; }
bool refused(size_t) { return false; }

// In the table, mode 1 accepts large pages or nothing, mode 2 uses ordinary memory, and mode 3
// tries large pages for requests of at least one page, then falls back to the exact size. A 3 MiB
// request with 2 MiB pages therefore becomes 4 MiB when granted and stays 3 MiB when refused.
TEST(TornadoMemory, BigAllocChoosesPages) {
  constexpr size_t MiB = 1 << 20;
  struct {
    const char* name;
    int64_t size;
    int mode;
    size_t page;
    bool (*system)(size_t);
    size_t expect;  // 0: no block
    bool large;
  } cases[] = {
      {"zero size", 0, 3, 2 * MiB, granted, 0, false},
      {"negative size", -5, 3, 2 * MiB, granted, 0, false},
      {"no large pages, mode 3", 3 * MiB, 3, 0, granted, 3 * MiB, false},
      {"no large pages, mode 1", 3 * MiB, 1, 0, granted, 0, false},
      {"below one page, mode 3", 1 * MiB, 3, 2 * MiB, granted, 1 * MiB, false},
      {"below one page, mode 1", 1 * MiB, 1, 2 * MiB, granted, 2 * MiB, true},
      {"rounded to pages", 3 * MiB, 3, 2 * MiB, granted, 4 * MiB, true},
      {"refused, fallback", 3 * MiB, 3, 2 * MiB, refused, 3 * MiB, false},
      {"refused, mode 1", 3 * MiB, 1, 2 * MiB, refused, 0, false},
      {"mode 2 never large", 3 * MiB, 2, 2 * MiB, granted, 3 * MiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = tor_memory::big_alloc_with(c.size, c.mode, c.page, c.system);
    // Failed requests take the same path: a null pointer must report size 0 and no large pages,
    // and BigFree must accept it.
    EXPECT_EQ(c.expect, tor_memory::block_size(p));
    EXPECT_EQ(c.large, tor_memory::in_large_pages(p));
    EXPECT_EQ(c.expect != 0, p != nullptr);
    BigFree(p);
  }
}

TEST(TornadoMemory, BlocksAreZeroedAndFreedByPointer) {
  EXPECT_EQ(0u, GetLargePageSize());
  uint8_t* p = static_cast<uint8_t*>(BigAlloc(100000));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(100000u, tor_memory::block_size(p));
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(0, p[i]);
  // Writing the last byte exercises the full requested length, which the sampled reads above,
  // ending at index 99700, don't reach.
  p[99999] = 1;
  BigFree(p);
  // The size is looked up by address after the block is gone, so the lookup must not read the
  // block itself. This check has to precede the next allocation, which could reuse the address.
  EXPECT_EQ(0u, tor_memory::block_size(p));
  EXPECT_EQ(nullptr, MidAlloc(0));
  BigFree(nullptr);
  MidFree(nullptr);
  void* m = MidAlloc(240000);
  EXPECT_EQ(240000u, tor_memory::block_size(m));
  MidFree(m);
}

}  // namespace
