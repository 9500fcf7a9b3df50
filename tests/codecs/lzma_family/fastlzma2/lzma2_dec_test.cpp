// fastlzma2's chunk decoder: window set-up, the statuses of a call, the
// error state, piecewise decoding through a small circular window against
// one call, and the LZMA data of a chunk against the lzma codec's decoder.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "core/compressors.h"
#include "fl2_test_support.h"
#include "lzma_codec.h"
#include "support/fixtures.h"
#include "support/lzma_oracle.h"

namespace {

using fl2_test::bytes;
using fl2_test::err;

// Ties the decoder's construct and destruct calls to a scope, so a failed ASSERT still releases
// its window. The destructor body runs before the unique_ptr frees the struct it works on, and the
// unique_ptr member rules out copies that would destruct it twice.
struct dctx_holder {
  std::unique_ptr<LZMA2_DCtx> p{new LZMA2_DCtx};
  dctx_holder() { LZMA_constructDCtx(p.get()); }
  ~dctx_holder() { LZMA_destructDCtx(p.get()); }
  LZMA2_DCtx* operator->() { return p.get(); }
  LZMA2_DCtx* get() { return p.get(); }
};

// LZMA data for the single byte 'A', in the coding of property byte 0x5D: (2 * 5 + 0) * 9 + 3,
// thus lc 3, lp 0, pb 2. The chunk headers put before it give its size as 0x05, one less than its
// 6 bytes.
const bytes kLiteralA = {0x00, 0x20, 0x7F, 0xFC, 0x00, 0x00};

// Property 40 is a legal LZMA2 value but is refused here with a different error from 41, which is
// no valid property; neither failure leaves a window behind. Property 19 gives 3 << 20, or 3 MiB.
TEST(Lzma2Dec, InitDecoderWindows) {
  dctx_holder d;
  EXPECT_EQ(err(FL2_errGeneric), LZMA2_initDecoder(d.get(), 40, nullptr, 0));
  EXPECT_EQ(err(FL2_errCorruptBlock), LZMA2_initDecoder(d.get(), 41, nullptr, 0));
  EXPECT_EQ(nullptr, d->window);
  EXPECT_EQ(0u, LZMA2_initDecoder(d.get(), 0, nullptr, 0));
  EXPECT_EQ(4096u, d->windowSize);
  EXPECT_EQ(0, d->windowIsExternal);
  EXPECT_EQ(4096u, d->dictBytes);
  EXPECT_EQ(0u, LZMA2_initDecoder(d.get(), 19, nullptr, 0));
  EXPECT_EQ(3u << 20, d->windowSize);
  EXPECT_EQ(3u << 20, d->dictBytes);
  uint8_t buf[10];
  // Property 30 stands for 128 MiB, yet a caller's buffer of 10 bytes is accepted and used at its
  // own size. Window size and dictionary size are thus separate values.
  EXPECT_EQ(0u, LZMA2_initDecoder(d.get(), 30, buf, sizeof buf));
  EXPECT_EQ(buf, d->window);
  EXPECT_EQ(1, d->windowIsExternal);
  EXPECT_EQ(sizeof buf, d->windowSize);

  // The dictionary size is rounded up before the struct is added, in steps that grow with it: 4097
  // goes to 8192, one byte over 4 MiB to 5 MiB, and one byte over 1 GiB adds 4 MiB.
  EXPECT_EQ(4096 + sizeof(LZMA2_DCtx), LZMA2_decMemoryUsage(4096));
  EXPECT_EQ(8192 + sizeof(LZMA2_DCtx), LZMA2_decMemoryUsage(4097));
  EXPECT_EQ((5u << 20) + sizeof(LZMA2_DCtx), LZMA2_decMemoryUsage((4u << 20) + 1));
  EXPECT_EQ((uint64_t(1) << 30) + (4u << 20) + sizeof(LZMA2_DCtx), LZMA2_decMemoryUsage((uint64_t(1) << 30) + 1));
}

struct call {
  // An absolute position in the window and not a count for this call: after 4 bytes, a limit of 16
  // leaves room for 12 more.
  size_t limit;
  bytes input;
  LZMA2_finishMode mode;
  uint64_t result;
  // Compared only when the expected result is no error.
  size_t used;
  size_t produced;  // windowPos after the call
};

struct status_case {
  const char* name;
  std::vector<call> calls;
};

// A kind-3 chunk of 'A' repeated 30 times: literal and one repeat.
bytes chunk_30a() {
  // The header below stores sizes less one, so 30 bytes are written as 29. The high byte of the
  // packed size is fixed at 0, which holds for up to 256 packed bytes.
  const bytes raw = lzma_oracle::encode_lzma1(bytes(30, 'A'), {});
  return fixtures::cat({0xE0, 0x00, 29, 0x00, uint8_t(raw.size() - 1), 0x5D}, raw);
}

TEST(Lzma2Dec, CallStatuses) {
  const bytes a = fixtures::cat({0xE0, 0x00, 0x00, 0x00, 0x05, 0x5D}, kLiteralA);
  // A stored chunk: control byte 0x01, the size less one (9 for 10 bytes), then the data, 13 bytes
  // in total.
  const bytes stored = {0x01, 0x00, 0x09, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  bytes long_chunk = fixtures::text(3000);
  {
    const bytes raw = lzma_oracle::encode_lzma1(long_chunk, {});
    // More than 40 packed bytes make sure that the 19 taken below are just a part of the chunk.
    ASSERT_GT(raw.size(), 40u);
    bytes c = {0xE0, uint8_t((long_chunk.size() - 1) >> 8), uint8_t(long_chunk.size() - 1),
               uint8_t((raw.size() - 1) >> 8), uint8_t(raw.size() - 1), 0x5D};
    long_chunk = fixtures::cat(c, raw);
  }
  // The 6-byte header and 19 packed bytes, one short of the 20 the decoder wants before it starts
  // on an incomplete chunk. It takes the header, leaves the 19 and produces nothing.
  const bytes part(long_chunk.begin(), long_chunk.begin() + 6 + 19);
  // The counts follow from the layouts. Seven bytes of the stored chunk are 3 of header and 4 of
  // data, so 4 come out. Stopped at limit 4, the chunk resumes with its other 6 bytes and reaches
  // position 10. Under L2F_MUST_END the same stop is an error, and the next call then fails as
  // corrupt although its input is well formed.
  const status_case cases[] = {
      {"end byte, then the finished state takes everything",
       {{16, fixtures::cat(a, {0x00, 0x55}), L2F_MUST_END, L2S_FINISHED, a.size() + 1, 1},
        {16, {0x12, 0x34}, L2F_MUST_END, L2S_FINISHED, 2, 1}}},
      {"input ends in a header", {{16, {0xE0, 0x00, 0x00, 0x00}, L2F_MUST_END, L2S_NEED_INPUT, 0, 0}}},
      {"input ends in a stored header", {{16, {0x01, 0x00}, L2F_MUST_END, L2S_NEED_INPUT, 0, 0}}},
      {"part of a stored chunk", {{16, bytes(stored.begin(), stored.begin() + 7), L2F_MUST_END, L2S_NEED_INPUT, 7, 4}}},
      {"under 20 bytes of a partly present chunk", {{4000, part, L2F_MUST_END, L2S_NEED_INPUT, 6, 0}}},
      {"limit inside a stored chunk, partial",
       {{4, stored, L2F_PARTIAL_OK, L2S_OUTPUT_FULL, 7, 4}, {16, bytes(stored.begin() + 7, stored.end()),
                                                              L2F_PARTIAL_OK, L2S_NEED_INPUT, 6, 10}}},
      {"limit inside a stored chunk, must end",
       {{4, stored, L2F_MUST_END, err(FL2_errDstTooSmall), 7, 4}, {16, stored, L2F_MUST_END, err(FL2_errCorruptBlock), 13, 4}}},
      {"limit inside an LZMA chunk, must end",
       {{10, chunk_30a(), L2F_MUST_END, err(FL2_errDstTooSmall), chunk_30a().size(), 10}}},
      {"range decoder start byte not 0", {{16, {0xE0, 0x00, 0x00, 0x00, 0x05, 0x5D, 0x01, 0x20, 0x7F, 0xFC, 0x00, 0x00, 0x00},
                                           L2F_MUST_END, err(FL2_errCorruptBlock), 6, 0}}},
  };
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.name);
    dctx_holder d;
    bytes window(4096, 0xFF);
    ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, window.data(), window.size()));
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const call& k = c.calls[i];
      SCOPED_TRACE(i);
      // Goes in as the number of bytes offered and comes back as the number taken, so it is set
      // anew for each call.
      size_t used = k.input.size();
      EXPECT_EQ(k.result, LZMA2_decodeToDic(d.get(), k.limit, k.input.data(), &used, k.mode));
      if (!FL2_isError(k.result)) {
        EXPECT_EQ(k.used, used);
      }
      EXPECT_EQ(k.produced, d->windowPos);
    }
  }
}

// A match cut by the limit is finished first by the next call.
TEST(Lzma2Dec, LimitInsideAnLzmaChunk) {
  const bytes chunk = chunk_30a();
  dctx_holder d;
  bytes window(64, 0xFF);
  ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, window.data(), window.size()));
  size_t used = chunk.size();
  // The limit of 10 falls inside the repeat: the literal and 9 of its 29 bytes are written, and 20
  // stay pending in the decoder. The byte at index 10 must still hold the fill value.
  EXPECT_EQ(uint64_t(L2S_OUTPUT_FULL), LZMA2_decodeToDic(d.get(), 10, chunk.data(), &used, L2F_PARTIAL_OK));
  EXPECT_EQ(10u, d->windowPos);
  EXPECT_EQ(0xFF, window[10]);
  // What the first call did not take, plus the end byte. The pending 20 bytes come out before the
  // end byte is read.
  const bytes rest = fixtures::cat(bytes(chunk.begin() + std::ptrdiff_t(used), chunk.end()), {0x00});
  used = rest.size();
  EXPECT_EQ(uint64_t(L2S_FINISHED), LZMA2_decodeToDic(d.get(), 64, rest.data(), &used, L2F_MUST_END));
  EXPECT_EQ(rest.size(), used);
  EXPECT_EQ(30u, d->windowPos);
  EXPECT_EQ(bytes(30, 'A'), bytes(window.begin(), window.begin() + 30));
}

// LZMA2_decodeToBuf through the 4 KiB window of dictionary property 0, in
// random pieces of input and output and with one input byte per call, gives
// what one LZMA2_decodeToDic into a flat buffer gives.
TEST(Lzma2Dec, PiecewiseThroughASmallWindow) {
  // Random data longer than 65536 bytes, text, a short period and a binary sample, so that chunks
  // which hardly compress alternate with long and short matches while the window wraps many times.
  const bytes content = fixtures::cat(fixtures::cat(fixtures::random_bytes(70000, 9), fixtures::text(40000)),
                                      fixtures::cat(fixtures::periodic(20000, 300), fixtures::sample_prefix("kppkn.gtb", 30000)));
  // The encoder's dictionary of 4096 matches the window of property 0; with a larger one, matches
  // could reach back further than the window holds.
  const bytes stream = lzma_oracle::encode_lzma2(content, 6, 4096);

  bytes flat(content.size() + 100, 0xFF);
  {
    dctx_holder d;
    ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, flat.data(), flat.size()));
    size_t used = stream.size();
    ASSERT_EQ(uint64_t(L2S_FINISHED), LZMA2_decodeToDic(d.get(), flat.size(), stream.data(), &used, L2F_MUST_END));
    ASSERT_EQ(content.size(), d->windowPos);
    EXPECT_EQ(stream.size(), used);
    // The spare room is cut off first, since the comparison below covers the whole vector.
    flat.resize(content.size());
    ASSERT_EQ(content, flat);
  }

  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    std::mt19937 rng(mode);
    dctx_holder d;
    ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, nullptr, 0));
    ASSERT_EQ(4096u, d->windowSize);
    // The decoder keeps no input: like a streaming caller, offer what it has
    // not used plus the newly arrived bytes.
    bytes out;
    // The decoder has taken the stream up to at and has been shown it up to arrived, so at <=
    // arrived holds throughout. With at 100, arrived 130 and 40 new bytes, the next call gets
    // bytes 100 to 169, the first 30 of them for the second time.
    size_t at = 0, arrived = 0;
    uint64_t r = 0;
    // A result of 1 from LZMA2_decodeToBuf means that the end was reached. The guard turns a
    // decoder that stands still into a failure of the checks after the loop.
    for (int guard = 0; guard < 10000000 && r != 1; ++guard) {
      size_t in_step, out_step;
      if (mode == 0) {
        in_step = 1;
        out_step = 100000;
      } else if (mode == 1) {
        // Both steps may be 0, so calls without new input or without output room occur too and
        // must not count as errors.
        in_step = rng() % 70;
        out_step = rng() % 9000;
      } else {
        in_step = rng() % 3000;
        out_step = rng() % 50;
      }
      arrived = std::min(arrived + in_step, stream.size());
      bytes piece(out_step);
      size_t dst_len = out_step, src_len = arrived - at;
      const size_t offered = src_len;
      r = LZMA2_decodeToBuf(d.get(), piece.data(), &dst_len, stream.data() + at, &src_len, L2F_PARTIAL_OK);
      ASSERT_FALSE(FL2_isError(r)) << FL2_getErrorName(r);
      ASSERT_LE(src_len, offered);
      ASSERT_LE(dst_len, out_step);
      at += src_len;
      out.insert(out.end(), piece.begin(), piece.begin() + std::ptrdiff_t(dst_len));
    }
    EXPECT_EQ(1u, r);
    EXPECT_EQ(stream.size(), at);
    EXPECT_EQ(content, out);
  }
}

// A caller's window smaller than the dictionary, reused circularly by
// LZMA2_decodeToBuf, cannot serve a distance longer than itself: such a match
// is corruption, not a read before the window.
TEST(Lzma2Dec, DistanceBeyondACallersWindow) {
  // Both halves come from the same length and seed and are therefore equal. The encoder can code
  // the second as matches at distance 3000, within its 64 KiB dictionary but beyond the 1024-byte
  // window.
  const bytes content = fixtures::cat(fixtures::random_bytes(3000, 4), fixtures::random_bytes(3000, 4));
  const bytes stream = lzma_oracle::encode_lzma2(content, 6, 1 << 16);
  dctx_holder d;
  bytes window(1024);
  ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), fl2_test::dict_prop(1 << 16), window.data(), window.size()));
  bytes out(content.size());
  size_t dst_len = out.size(), src_len = stream.size();
  EXPECT_EQ(err(FL2_errCorruptBlock),
            LZMA2_decodeToBuf(d.get(), out.data(), &dst_len, stream.data(), &src_len, L2F_PARTIAL_OK));
  // At most the first half can have been delivered, as the second depends on the refused distance.
  // What did come out must be correct.
  EXPECT_LE(dst_len, 3000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(dst_len), content.begin()));
}

// After an error every call fails until the decoder is started again.
TEST(Lzma2Dec, ErrorStateHoldsUntilInit) {
  dctx_holder d;
  ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, nullptr, 0));
  // 0x05 is neither the end byte, a stored-chunk control (0x01 or 0x02) nor an LZMA chunk, which
  // has its top bit set.
  const bytes bad = {0x05, 0x00, 0x00};
  bytes out(16);
  size_t dst_len = out.size(), src_len = bad.size();
  EXPECT_EQ(err(FL2_errCorruptBlock), LZMA2_decodeToBuf(d.get(), out.data(), &dst_len, bad.data(), &src_len, L2F_PARTIAL_OK));
  const bytes good = fixtures::cat(fixtures::cat({0xE0, 0x00, 0x00, 0x00, 0x05, 0x5D}, kLiteralA), {0x00});
  // Both lengths were overwritten by the failed call, so they are set again before reuse.
  dst_len = out.size();
  src_len = good.size();
  EXPECT_EQ(err(FL2_errCorruptBlock), LZMA2_decodeToBuf(d.get(), out.data(), &dst_len, good.data(), &src_len, L2F_PARTIAL_OK));
  // In the error state the input is reported as taken in full and nothing is produced, so the
  // lengths look like progress and the result has to be tested first.
  EXPECT_EQ(good.size(), src_len);
  EXPECT_EQ(0u, dst_len);
  size_t used = good.size();
  EXPECT_EQ(err(FL2_errCorruptBlock), LZMA2_decodeToDic(d.get(), 16, good.data(), &used, L2F_PARTIAL_OK));
  ASSERT_EQ(0u, LZMA2_initDecoder(d.get(), 0, nullptr, 0));
  dst_len = out.size();
  src_len = good.size();
  EXPECT_EQ(1u, LZMA2_decodeToBuf(d.get(), out.data(), &dst_len, good.data(), &src_len, L2F_PARTIAL_OK));
  EXPECT_EQ(1u, dst_len);
  EXPECT_EQ('A', out[0]);
}

// The same LZMA data decoded as a kind-3 chunk here and as a raw stream by
// the lzma codec's decoder.
TEST(Lzma2Dec, ChunkAgreesWithLzmaDecode) {
  struct variant {
    int lc, lp, pb;
  };
  const bytes content = fixtures::cat(fixtures::text(20000), fixtures::sample_prefix("geo.protodata", 20000));
  // In each variant lc + lp is at most 4, the limit LZMA2 sets, and three of them reach it. pb
  // runs from 0 to its maximum of 4.
  for (const variant v : {variant{3, 0, 2}, variant{0, 0, 0}, variant{4, 0, 4}, variant{0, 4, 1}, variant{2, 2, 3}}) {
    SCOPED_TRACE(std::to_string(v.lc) + " " + std::to_string(v.lp) + " " + std::to_string(v.pb));
    lzma_oracle::lzma1_options o;
    o.lc = v.lc;
    o.lp = v.lp;
    o.pb = v.pb;
    o.dict = 1 << 16;
    const bytes raw = lzma_oracle::encode_lzma1(content, o);
    // The packed size is stored less one in 16 bits, so a single chunk holds no more than 65536
    // bytes.
    ASSERT_LE(raw.size(), 65536u);
    const bytes header = lzma_oracle::header(lzma_oracle::resolve(o));

    bytes theirs(content.size());
    size_t out_len = theirs.size(), in_len = raw.size();
    LzmaStatus status;
    const SzResult res = LzmaDecode(theirs.data(), &out_len, raw.data(), &in_len, header.data(), 5, LZF_MUST_END,
                                    &status, &g_Alloc);
    ASSERT_EQ(SZR_OK, res);
    ASSERT_EQ(content, theirs);

    // Sizes less one: 40000 bytes of content would give 39999, or 0x9C3F, written as 0x9C and
    // 0x3F. Bits above the sixteenth go into the low bits of the control byte, which are 0 for
    // such a size.
    const size_t u = content.size() - 1, p = raw.size() - 1;
    const bytes chunk = {uint8_t(0xE0 | (u >> 16)), uint8_t(u >> 8), uint8_t(u), uint8_t(p >> 8), uint8_t(p), header[0]};
    // The property byte is written without the checksum flag, so the frame ends with the zero end
    // byte and no checksum follows.
    const bytes frame = fixtures::cat(fixtures::cat({fl2_test::dict_prop(1 << 16)}, chunk), fixtures::cat(raw, {0x00}));
    const fl2_test::result r = fl2_test::decompress(frame, content.size());
    EXPECT_EQ(content.size(), r.r);
    EXPECT_EQ(theirs, r.out);
  }
}

}  // namespace
