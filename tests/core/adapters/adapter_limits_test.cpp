// What the dependency adapters do at the edges of their libraries'
// interfaces: chunks that do not shrink, rooms below a compressor's worst
// case, invalid levels and parameters, and the signs of failures.
#include <lzma.h>

#include "adapter_support.h"
#include "core/alone.h"

namespace {

using namespace adapter_test;

// zlib gets the chunk's own length as room, so random bytes are stored
// (result 0) although the benchmark's capacity would hold zlib's output.
TEST(Zlib, IncompressibleChunkIsStored) {
  const bytes in = fixtures::random_bytes(50000, 11);
  bytes out(in.size() + in.size() / 6 + 16384);
  for (int level = 1; level <= 9; ++level)
    EXPECT_EQ(0, quindle_zlib_compress(in.data(), in.size(), out.data(), out.size(), level, 0, nullptr)) << level;
}

// Compressors that take no output capacity are only called with room for
// their worst case; with less, the chunk is stored and nothing is written.
TEST(WorstCaseRoom, CompressorsWithoutCapacityStoreWhenRoomIsShort) {
  const bytes in = fixtures::random_bytes(10000, 12);
  for (const char* name : {"snappy", "ucl_nrv2b", "ucl_nrv2d", "ucl_nrv2e", "lzo1", "lzo1x", "lzo2a"}) {
    const compressor_desc_t& r = row(name);
    workmem w(r, in.size(), r.level_min);
    bytes out(in.size() + 64, 0x77);
    EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), in.size(), r.level_min, 0, w.wm)) << name;
    EXPECT_EQ(bytes(out.size(), 0x77), out) << name << " wrote although it was to store";
  }
}

// Failures keep each library's sign: bzip2 -1, LZ4 negative, the others 0.
TEST(Failures, InvalidLevelsAndStreams) {
  const bytes in = fixtures::text(5000);
  bytes out(in.size() * 2 + 16384);
  const uint64_t cap = out.size();
  EXPECT_EQ(-1, quindle_bzip2_compress(in.data(), in.size(), out.data(), cap, 0, 0, nullptr)) << "block size 0";
  EXPECT_EQ(-1, quindle_bzip2_compress(in.data(), in.size(), out.data(), cap, 10, 0, nullptr)) << "block size 10";
  EXPECT_EQ(-1, quindle_bzip2_decompress(in.data(), in.size(), out.data(), cap, 1, 0, nullptr)) << "not bzip2";
  EXPECT_LT(quindle_lz4_decompress(in.data(), in.size(), out.data(), 100, 0, 0, nullptr), 0) << "not LZ4";
  EXPECT_EQ(0, quindle_libdeflate_compress(in.data(), in.size(), out.data(), cap, 13, 0, nullptr)) << "level 13";
  EXPECT_EQ(0, quindle_libdeflate_compress(in.data(), in.size(), out.data(), 10, 6, 0, nullptr)) << "no room";
  EXPECT_EQ(0, quindle_zlib_decompress(in.data(), in.size(), out.data(), cap, 1, 0, nullptr)) << "not zlib";
  EXPECT_EQ(0, quindle_brotli_compress(in.data(), in.size(), out.data(), 10, 5, 0, nullptr)) << "no room";
}

// LZ4's acceleration is the level: higher levels trade ratio for speed.
TEST(Lz4, AccelerationIsTheLevel) {
  const bytes in = fixtures::sample("lcet10.txt");
  const size_t one = compress(row("lz4fast"), in, 1).size(), many = compress(row("lz4fast"), in, 99).size();
  EXPECT_EQ(compress(row("lz4"), in, 0).size(), one);
  EXPECT_LT(one, many);
  EXPECT_LT(compress(row("lz4hc"), in, 12).size(), one);
}

// The .lzma helpers: a preset outside 0 to 9 has no options; output that
// does not fit, and streams cut short or without an end, fail with 0.
TEST(Alone, PresetsRoomAndEndOfStream) {
  const bytes in = fixtures::text(30000);
  bytes packed(in.size() + 16384);
  EXPECT_EQ(0, xz_alone_compress(in.data(), in.size(), packed.data(), packed.size(), 10));
  EXPECT_EQ(0, quindle_xz_compress(in.data(), in.size(), packed.data(), packed.size(), -1, 0, nullptr));
  EXPECT_EQ(0, xz_alone_compress(in.data(), in.size(), packed.data(), 100, 6));
  const int64_t n = xz_alone_compress(in.data(), in.size(), packed.data(), packed.size(), 6);
  ASSERT_GT(n, 13);
  packed.resize(size_t(n));
  // 13-byte header: properties, dictionary size, then the length, unknown (all ones).
  EXPECT_EQ(bytes(8, 0xFF), bytes(packed.begin() + 5, packed.begin() + 13));

  bytes out(in.size());
  EXPECT_EQ(int64_t(in.size()), xz_alone_decompress(packed.data(), packed.size(), out.data(), out.size()));
  EXPECT_TRUE(out == in);
  EXPECT_EQ(0, xz_alone_decompress(packed.data(), packed.size() - 1, out.data(), out.size())) << "cut";
  EXPECT_EQ(0, xz_alone_decompress(packed.data(), packed.size(), out.data(), out.size() - 1)) << "short room";
  EXPECT_EQ(0, xz_alone_decompress(packed.data(), 5, out.data(), out.size())) << "header only";
}

}  // namespace
