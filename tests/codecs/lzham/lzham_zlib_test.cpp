// LZHAM zlib-compatible layer: bounds, headers and parameters of the
// deflate side, refused flush values, the one-call compressor's capacity,
// and streams through deflate and inflate.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "lzham_zlib.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

// The stream deflate writes for `in` in one finishing call.
bytes deflate_all(lzham_z_stream& s, const bytes& in) {
  // The slack of 2% plus 1,024 bytes lets one finishing call reach the stream end: stored blocks
  // add only 5 bytes per 4,096, and an empty input still gets 1,024 bytes for its header and
  // closing bytes.
  bytes out(in.size() + in.size() / 50 + 1024);
  s.next_in = in.data();
  s.avail_in = uint32_t(in.size());
  s.next_out = out.data();
  s.avail_out = uint32_t(out.size());
  EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_FINISH));
  // total_out counts from the start of the stream, so this trim is right only for a freshly
  // initialised stream that has written nothing before.
  out.resize(s.total_out);
  return out;
}

TEST(LzhamZlib, Bounds) {
  // The four values fit n + 64 + 4 for each started 4,096 bytes: 4,096 gives 4,096 + 64 + 4 =
  // 4,164, and one byte more starts a second unit, 4,097 + 64 + 8 = 4,169.
  const struct {
    uint32_t n, bound;
  } cases[] = {{0, 64}, {1, 69}, {4096, 4164}, {4097, 4169}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.bound, lzham::lzham_lib_z_compressBound(c.n)) << c.n;
    EXPECT_EQ(c.bound, lzham::lzham_lib_z_deflateBound(nullptr, c.n)) << c.n;
  }
}

TEST(LzhamZlib, DeflateInitHeaders) {
  // The second header byte holds a level class in its top two bits, and its low bits make the
  // pair, read as a big-endian number, a multiple of 31 as zlib requires: 0x0E4A is 3,658 = 31 *
  // 118. Levels 0 and 1 give class 0, 2 and 3 class 1, 4 to 7 class 2; 8, 9, -1 and the
  // out-of-range 10 give class 3.
  const struct {
    int level;
    uint8_t flg;
  } cases[] = {{0, 0x0C}, {1, 0x0C}, {2, 0x4A}, {3, 0x4A}, {4, 0x88}, {5, 0x88}, {6, 0x88},
               {7, 0x88}, {8, 0xC6}, {9, 0xC6}, {-1, 0xC6}, {10, 0xC6}};
  for (const auto& c : cases) {
    lzham_z_stream s{};
    ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateInit(&s, c.level));
    const bytes out = deflate_all(s, {});
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(0x0E, out[0]) << c.level;
    EXPECT_EQ(c.flg, out[1]) << c.level;
    // Adler-32 starts at 1, and an empty input leaves it there.
    EXPECT_EQ(1u, s.adler32);
    EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateEnd(&s));
  }
}

TEST(LzhamZlib, DeflateInit2Parameters) {
  // The window size shows in the first header byte: 20 bits give 0x5E, whose high nibble is 20 -
  // 15 = 5, and the -15 row gives high nibble 0. A negative size drops the header for
  // LZHAM_Z_LZHAM, but the LZHAM_Z_DEFLATED row still gets one. INT_MIN matters because its
  // magnitude does not fit an int, so a plain negation would overflow.
  const struct {
    int method, window_bits, mem_level, want;
    const char* header;  // first bytes of an empty stream, when created
  } cases[] = {
      {LZHAM_Z_LZHAM, 14, 8, LZHAM_Z_PARAM_ERROR, nullptr},   {LZHAM_Z_LZHAM, 30, 8, LZHAM_Z_PARAM_ERROR, nullptr},
      {LZHAM_Z_LZHAM, -20, 8, LZHAM_Z_OK, "C0 00 00 00 01"},  {LZHAM_Z_LZHAM, 20, 8, LZHAM_Z_OK, "5E D1"},
      {LZHAM_Z_DEFLATED, -15, 8, LZHAM_Z_OK, "0E C6"},        {LZHAM_Z_DEFLATED, 15, 0, LZHAM_Z_PARAM_ERROR, nullptr},
      {LZHAM_Z_DEFLATED, 15, 10, LZHAM_Z_PARAM_ERROR, nullptr}, {7, 15, 8, LZHAM_Z_PARAM_ERROR, nullptr},
      {LZHAM_Z_LZHAM, INT_MIN, 8, LZHAM_Z_PARAM_ERROR, nullptr},
  };
  for (const auto& c : cases) {
    lzham_z_stream s{};
    ASSERT_EQ(c.want, lzham::lzham_lib_z_deflateInit2(&s, -1, c.method, c.window_bits, c.mem_level, 0))
        << c.method << " " << c.window_bits;
    // Refused rows have no header to compare and no stream to end.
    if (c.want != LZHAM_Z_OK) continue;
    const bytes out = deflate_all(s, {});
    const bytes want = fixtures::hex(c.header);
    EXPECT_EQ(want, bytes(out.begin(), out.begin() + long(want.size()))) << c.window_bits;
    lzham::lzham_lib_z_deflateEnd(&s);
  }
  EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_deflateInit2(nullptr, 1, 8, 15, 8, 0));
  EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_deflateInit(nullptr, 1));
}

// Window bits for inflate: a magnitude of 15 to 29 is the dictionary size,
// below 15 a 32 KiB window; the sign says whether a header comes first.
TEST(LzhamZlib, InflateInit2WindowBits) {
  const bytes in = fixtures::text(3000);
  // In the accepted rows both sides agree on the sign, so a header is expected exactly where one
  // was written. The rows with 0 and -1 can read 15-bit streams because 32 KiB is 2^15.
  const struct {
    int deflate_bits, inflate_bits, want;
  } cases[] = {{-15, -15, LZHAM_Z_OK}, {15, 0, LZHAM_Z_OK}, {-15, -1, LZHAM_Z_OK}, {20, 20, LZHAM_Z_OK},
               {-20, -20, LZHAM_Z_OK}, {15, 30, LZHAM_Z_PARAM_ERROR}, {15, -30, LZHAM_Z_PARAM_ERROR},
               {15, INT_MIN, LZHAM_Z_PARAM_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.deflate_bits << " " << c.inflate_bits);
    lzham_z_stream d{};
    ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateInit2(&d, 6, LZHAM_Z_LZHAM, c.deflate_bits, 8, 0));
    const bytes stream = deflate_all(d, in);
    lzham::lzham_lib_z_deflateEnd(&d);
    lzham_z_stream z{};
    ASSERT_EQ(c.want, lzham::lzham_lib_z_inflateInit2(&z, c.inflate_bits));
    if (c.want != LZHAM_Z_OK) continue;
    // With no spare byte in the output, inflate must still report the stream end once the buffer
    // is exactly full.
    bytes out(in.size());
    z.next_in = stream.data();
    z.avail_in = uint32_t(stream.size());
    z.next_out = out.data();
    z.avail_out = uint32_t(out.size());
    EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_FINISH));
    EXPECT_EQ(in, out);
    lzham::lzham_lib_z_inflateEnd(&z);
  }
}

TEST(LzhamZlib, DeflateRefusals) {
  // One stream passes through the whole test, so the order of calls matters: each refusal must
  // leave it usable, and the later accepted call still takes all 1,000 bytes.
  lzham_z_stream s{};
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateInit(&s, 1));
  const bytes in = fixtures::text(1000);
  bytes out(2000);
  s.next_in = in.data();
  s.avail_in = uint32_t(in.size());
  s.next_out = out.data();
  s.avail_out = uint32_t(out.size());
  // Negative flush values are refused like those above finish, and touch nothing.
  for (int flush : {-1, -4, 5, 100}) {
    EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_deflate(&s, flush)) << flush;
    EXPECT_EQ(0u, s.total_in);
  }
  // Having no output room is a buffer error, while room claimed behind a null pointer is a stream
  // error. avail_out is restored before the second call so that the pointer alone is at fault.
  s.avail_out = 0;
  EXPECT_EQ(LZHAM_Z_BUF_ERROR, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_NO_FLUSH));
  s.avail_out = uint32_t(out.size());
  s.next_out = nullptr;
  EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_NO_FLUSH));
  s.next_out = out.data();
  EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_NO_FLUSH));
  EXPECT_EQ(in.size(), s.total_in);
  // Nothing to consume or produce without a flush: no progress.
  EXPECT_EQ(LZHAM_Z_BUF_ERROR, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_NO_FLUSH));
  // Finishing makes progress even without input, because the end of the stream is still to be
  // written.
  EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_FINISH));
  EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateEnd(&s));
  // The cleared state is what lets the next call be refused instead of working on a stream that
  // has ended.
  EXPECT_EQ(nullptr, s.state);
  EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_deflate(&s, LZHAM_Z_FINISH));
}

TEST(LzhamZlib, Compress2IntoTheBoundOfIncompressibleInput) {
  // Stored blocks cost 5 bytes per 4,096 while the bound allows 4: past
  // 233,472 bytes the stream does not fit, and nothing is written beyond the
  // capacity.
  const bytes in = fixtures::random_bytes(240000, 8);
  // For 240,000 bytes the bound is 240,000 + 64 + 4 * 59 = 240,300, two bytes less than the stream
  // needs.
  const uint32_t bound = lzham::lzham_lib_z_compressBound(uint32_t(in.size()));
  bytes out(bound + 64, 0x5A);
  // The length goes in as the capacity and comes back as the bytes written, so it has to be set
  // again before each call.
  uint32_t n = bound;
  EXPECT_EQ(LZHAM_Z_BUF_ERROR, lzham::lzham_lib_z_compress2(out.data(), &n, in.data(), uint32_t(in.size()), 6));
  EXPECT_EQ(bytes(64, 0x5A), bytes(out.begin() + bound, out.end()));
  n = bound + 64;
  EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_compress2(out.data(), &n, in.data(), uint32_t(in.size()), 6));
  // 240,000 bytes make 59 blocks, the last one partial: 2 header bytes, 59 * 5 of block overhead
  // and 5 closing bytes give 240,302.
  EXPECT_EQ(in.size() + 2 + 59 * 5 + 5, n);
  n = 0;
  EXPECT_EQ(LZHAM_Z_BUF_ERROR, lzham::lzham_lib_z_compress(out.data(), &n, in.data(), 10));
  n = 10;
  EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_compress(nullptr, &n, in.data(), 10));
}

// The one-call functions refuse a missing length instead of storing
// through it, whether or not the stream has output.
TEST(LzhamZlib, OneCallsRefuseAMissingLength) {
  const bytes in = fixtures::text(100);
  for (const bytes& data : {in, bytes()}) {
    bytes c(lzham::lzham_lib_z_compressBound(uint32_t(data.size())));
    uint32_t n = uint32_t(c.size());
    ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_compress(c.data(), &n, data.data(), uint32_t(data.size())));
    EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_compress2(c.data(), nullptr, data.data(), uint32_t(data.size()), 6));
    // The extra byte gives the empty case a real output buffer, so the missing length is the only
    // thing wrong with the next call.
    bytes out(data.size() + 1);
    EXPECT_EQ(LZHAM_Z_STREAM_ERROR, lzham::lzham_lib_z_uncompress(out.data(), nullptr, c.data(), n));
    uint32_t m = uint32_t(out.size());
    EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_uncompress(out.data(), &m, c.data(), n));
    EXPECT_EQ(data, bytes(out.begin(), out.begin() + m));
  }
}

TEST(LzhamZlib, ErrorTexts) {
  EXPECT_STREQ("parameter error", lzham::lzham_lib_z_error(LZHAM_Z_PARAM_ERROR));
  EXPECT_STREQ("", lzham::lzham_lib_z_error(LZHAM_Z_OK));
  EXPECT_STREQ("buf error", lzham::lzham_lib_z_error(LZHAM_Z_BUF_ERROR));
  // An unknown code gives a null pointer, not a text, so a caller has to check before printing it.
  EXPECT_EQ(nullptr, lzham::lzham_lib_z_error(3));
}

}  // namespace
