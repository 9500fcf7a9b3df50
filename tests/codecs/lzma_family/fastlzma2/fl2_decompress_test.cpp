// fastlzma2's one-call decompression: worked frames byte for byte, the chunk
// order rules, how chunks must end, the header walkers, result values, reads
// confined to the input, and liblzma's LZMA2 streams decoded with matching
// checksums.
#include <gtest/gtest.h>

#include <string>

#include "core/compressors.h"
#include "fl2_test_support.h"
#include "support/fixtures.h"
#include "support/lzma2_variants.h"
#include "support/lzma_oracle.h"

namespace {

using fl2_test::bytes;
using fl2_test::decompress;
using fl2_test::err;

bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

// liblzma's raw LZMA stream of 1000 zero bytes (lc 3, lp 0, pb 2): 12 bytes,
// and 18 with the end marker.
const bytes kZeros = {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A, 0x0D, 0x5E, 0x00};
const bytes kZerosMarker = {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A,
                            0xD3, 0xAE, 0xDB, 0xFF, 0xFF, 0x9F, 0xF0, 0x00, 0x00};
// One literal 'A' from a freshly reset model.
const bytes kLiteralA = {0x00, 0x20, 0x7F, 0xFC, 0x00, 0x00};

const bytes kFrameZeros = {0x80, 0xE0, 0x03, 0xE7, 0x00, 0x0B, 0x5D, 0x00, 0x00, 0x6F, 0xFD, 0xFF,
                           0xFF, 0xA3, 0xB7, 0x5A, 0x0D, 0x5E, 0x00, 0x00, 0x7F, 0x28, 0x8C, 0xD0};
const bytes kFrameA = {0x80, 0x01, 0x00, 0x00, 0x41, 0x00, 0x10, 0x65, 0x9A, 0x4D};

struct frame_case {
  const char* name;
  bytes frame;
  size_t capacity;
  uint64_t result;
  bytes content;  // expected start of the output when the result is a size
};

TEST(Fl2Decompress, WorkedFrames) {
  bytes a_bad_sum = kFrameA;
  a_bad_sum.back() ^= 1;
  const bytes a_short(kFrameA.begin(), kFrameA.end() - 1);
  const frame_case cases[] = {
      {"empty cap 0", {0x80, 0x00, 0x02, 0xCC, 0x5D, 0x05}, 0, 0, {}},
      {"empty cap 10", {0x80, 0x00, 0x02, 0xCC, 0x5D, 0x05}, 10, 0, {}},
      {"no checksum", {0x00, 0x00}, 4, 0, {}},
      {"property byte only", {0x80}, 4, err(FL2_errSrcSizeWrong), {}},
      {"no input", {}, 4, err(FL2_errSrcSizeWrong), {}},
      {"A", kFrameA, 1, 1, str("A")},
      {"A changed checksum", a_bad_sum, 1, err(FL2_errChecksum), {}},
      {"A checksum byte missing", a_short, 1, err(FL2_errSrcSizeWrong), {}},
      {"zeros cap 999", kFrameZeros, 999, err(FL2_errDstTooSmall), {}},
      {"zeros cap 1000", kFrameZeros, 1000, 1000, bytes(1000, 0)},
      {"zeros cap 1001", kFrameZeros, 1001, 1000, bytes(1000, 0)},
      {"property 41", {0x29, 0x00}, 4, err(FL2_errCorruptBlock), {}},
      {"property 40", {0x28, 0x00}, 4, err(FL2_errGeneric), {}},
      {"bit 6 ignored", {0x40, 0x00}, 4, 0, {}},
      {"bytes after the checksum ignored", {0x80, 0x00, 0x02, 0xCC, 0x5D, 0x05, 0x12, 0x34}, 0, 0, {}},
      {"end byte missing", {0x00, 0x01, 0x00, 0x00, 0x41}, 4, err(FL2_errSrcSizeWrong), {}},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fl2_test::result r = decompress(c.frame, c.capacity);
    EXPECT_EQ(c.result, r.r);
    if (!FL2_isError(r.r)) {
      EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), r.out.begin()));
      // Nothing is written past the decoded bytes.
      for (size_t i = c.content.size(); i < r.out.size(); ++i) ASSERT_EQ(0xFF, r.out[i]) << i;
    }
  }
}

// A dictionary reset keeps the bytes before it but makes the position, and
// with it the literal context, start again.
TEST(Fl2Decompress, DictionaryResetRestartsThePosition) {
  const bytes chunks = {0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x17, 0x00, 0x1C, 0x03, 0x00, 0x70,
                        0x1C, 0xEB, 0x39, 0x32, 0xF0, 0xFB, 0xC4, 0x11, 0x7F, 0x1C, 0xFE, 0xB0, 0xFE, 0x00,
                        0xEA, 0xAD, 0x7E, 0xB8, 0x5D, 0x93, 0x40, 0x40, 0x07, 0x24, 0xAE, 0x13, 0x00, 0x00};
  bytes expected = {0xFF, 0xFF, 0xFF, 0xE0};
  const bytes text = str("position restarts here!");
  expected.insert(expected.end(), text.begin(), text.end());

  bytes frame = {0x00};
  frame.insert(frame.end(), chunks.begin(), chunks.end());
  const fl2_test::result r = decompress(frame, expected.size());
  EXPECT_EQ(expected.size(), r.r);
  EXPECT_EQ(expected, r.out);

  bytes theirs;
  ASSERT_TRUE(lzma_oracle::decode_lzma2(chunks, 4096, 1000, theirs));
  EXPECT_EQ(expected, theirs);
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An LZMA chunk of the literal 'A': control, sizes, properties when the kind carries them.
bytes chunk_a(uint8_t control, uint8_t props = 0x5D) {
  bytes h = {control, 0x00, 0x00, 0x00, uint8_t(kLiteralA.size() - 1)};
  if (control >= 0xC0) h.push_back(props);
  return cat({h, kLiteralA});
}

struct order_case {
  const char* name;
  bytes chunks;  // the chunk stream after the property byte 0x00 (no checksum)
  bytes content;  // empty: corrupt
};

TEST(Fl2Decompress, ChunkOrderRules) {
  const bytes stored_x = {0x01, 0x00, 0x00, 'x'};
  const bytes pad(8, 0x00);
  const order_case cases[] = {
      {"starts with 02", cat({{0x02, 0x00, 0x00, 'x'}, pad}), {}},
      {"starts with kind 0", cat({chunk_a(0x80), pad}), {}},
      {"starts with kind 1", cat({chunk_a(0xA0), pad}), {}},
      {"starts with kind 2", cat({chunk_a(0xC0), pad}), {}},
      {"starts with kind 3", cat({chunk_a(0xE0), {0x00}}), str("A")},
      {"starts with 01", cat({stored_x, {0x00}}), str("x")},
      {"01 then 02", cat({stored_x, {0x02, 0x00, 0x00, 'y', 0x00}}), str("xy")},
      {"01 then kind 0", cat({stored_x, chunk_a(0x80), pad}), {}},
      {"01 then kind 1", cat({stored_x, chunk_a(0xA0), {0x00}}), str("xA")},
      {"01 then kind 1 at 0xBF's kind", cat({stored_x, {0xA0, 0x00, 0x00, 0x00, 0x05}, kLiteralA, {0x00}}), str("xA")},
      {"01 then kind 2", cat({stored_x, chunk_a(0xC0), {0x00}}), str("xA")},
      {"01 then kind 3", cat({stored_x, chunk_a(0xE0), {0x00}}), str("xA")},
      {"kind 3 then kind 0", cat({chunk_a(0xE0), chunk_a(0x80), {0x00}}), str("AA")},
      {"kind 3, 02, kind 0", cat({chunk_a(0xE0), {0x02, 0x00, 0x00, 'y'}, chunk_a(0x80), {0x00}}), str("AyA")},
      {"kind 3, 01, kind 0", cat({chunk_a(0xE0), stored_x, chunk_a(0x80), pad}), {}},
      {"properties 225", cat({chunk_a(0xE0, 225), pad}), {}},
      {"properties 224", cat({chunk_a(0xE0, 224), pad}), {}},
      {"lc 4 lp 1", cat({chunk_a(0xE0, 4 + 9), pad}), {}},
      {"lc 4 lp 0", cat({chunk_a(0xE0, 4), {0x00}}), str("A")},
      {"lc 0 lp 4 pb 4", cat({chunk_a(0xE0, (4 * 5 + 4) * 9), {0x00}}), str("A")},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes frame = cat({{0x00}, c.chunks});
    const fl2_test::result r = decompress(frame, 16);
    if (c.content.empty()) {
      EXPECT_EQ(err(FL2_errCorruptBlock), r.r);
    } else {
      EXPECT_EQ(c.content.size(), r.r);
      EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), r.out.begin()));
    }
  }
  // Every control byte from 0x03 to 0x7F is invalid, first or after a chunk.
  for (unsigned c = 0x03; c <= 0x7F; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(err(FL2_errCorruptBlock), decompress(cat({{0x00, uint8_t(c)}, pad}), 16).r);
    EXPECT_EQ(err(FL2_errCorruptBlock), decompress(cat({{0x00}, stored_x, {uint8_t(c)}, pad}), 16).r);
  }
}

// liblzma rejects a kind-1 chunk right after the first 0x01 (it has no
// properties yet); this decoder accepts it with lc 2, lp 0, pb 2, whatever
// the context held before.
TEST(Fl2Decompress, KindOneAfterResetUsesDefinedProperties) {
  // The raw stream is coded from position 0 after a zero byte; four stored
  // bytes ending in 0x00 put the chunk at the same position state and
  // literal context. Its repeats and matches depend on pb.
  const bytes content = fixtures::periodic(300, 7);
  lzma_oracle::lzma1_options o;
  o.lc = 2;
  o.lp = 0;
  o.pb = 2;
  const bytes raw = lzma_oracle::encode_lzma1(content, o);
  const bytes stored = {0x01, 0x00, 0x03, 0x10, 0x20, 0x30, 0x00};
  const uint16_t unpacked = uint16_t(content.size() - 1), packed = uint16_t(raw.size() - 1);
  const bytes frame = cat({{0x00},
                           stored,
                           {0xA0, uint8_t(unpacked >> 8), uint8_t(unpacked), uint8_t(packed >> 8), uint8_t(packed)},
                           raw,
                           {0x00}});
  const bytes expected = cat({{0x10, 0x20, 0x30, 0x00}, content});

  // On a context whose last frame had pb 0, and on a fresh one.
  FL2_DCtx* dctx = FL2_createDCtx();
  ASSERT_NE(nullptr, dctx);
  bytes out(expected.size(), 0xFF);
  const bytes pb0 = cat({{0x00, 0xE0, 0x00, 0x00, 0x00, 0x05, 0x03}, kLiteralA, {0x00}});
  EXPECT_EQ(1u, FL2_decompressDCtx(dctx, out.data(), out.size(), pb0.data(), pb0.size()));
  EXPECT_EQ(expected.size(), FL2_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size()));
  EXPECT_EQ(expected, out);
  FL2_freeDCtx(dctx);
  const fl2_test::result r = decompress(frame, expected.size());
  EXPECT_EQ(expected.size(), r.r);
  EXPECT_EQ(expected, r.out);
}

struct end_case {
  const char* name;
  bytes chunks;
  bool liblzma_accepts;
  bool decodes;
};

// A chunk must end exactly at its unpacked size with the range decoder
// flushed; packed bytes it announces but does not use are skipped (liblzma
// refuses them).
TEST(Fl2Decompress, ChunkEnds) {
  const end_case cases[] = {
      {"end marker inside the chunk", cat({{0xE0, 0x03, 0xE7, 0x00, 0x11, 0x5D}, kZerosMarker, {0x00}}), false, false},
      {"end marker announced as data", cat({{0xE0, 0x03, 0xE8, 0x00, 0x11, 0x5D}, kZerosMarker, {0x00}}), false, false},
      {"one packed byte too many", cat({{0xE0, 0x03, 0xE7, 0x00, 0x0C, 0x5D}, kZeros, {0x00}}), false, true},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes theirs;
    EXPECT_EQ(c.liblzma_accepts, lzma_oracle::decode_lzma2(c.chunks, 4096, 2000, theirs));
    const fl2_test::result r = decompress(cat({{0x00}, c.chunks}), 1001);
    if (c.decodes) {
      EXPECT_EQ(1000u, r.r);
      EXPECT_EQ(bytes(1000, 0), bytes(r.out.begin(), r.out.begin() + 1000));
    } else {
      EXPECT_EQ(err(FL2_errCorruptBlock), r.r);
    }
  }
}

// A wholly present chunk whose data need more bytes than it announces (or
// than the input holds after the last chunk) is corrupt, found without a read
// past it: the frames sit in exact-size heap blocks.
TEST(Fl2Decompress, NoReadPastTheLastChunk) {
  // The 12-byte stream announced as 5 to 11 packed bytes, input cut there.
  for (size_t packed = 5; packed < kZeros.size(); ++packed) {
    SCOPED_TRACE(packed);
    const bytes frame = cat({{0x80, 0xE0, 0x03, 0xE7, 0x00, uint8_t(packed - 1), 0x5D},
                             bytes(kZeros.begin(), kZeros.begin() + std::ptrdiff_t(packed))});
    EXPECT_EQ(err(FL2_errCorruptBlock), decompress(frame, 1000).r);
  }
  // Under 5 packed bytes the range decoder never starts: more input is asked for.
  EXPECT_EQ(err(FL2_errSrcSizeWrong), decompress({0x80, 0xE0, 0x03, 0xE7, 0x00, 0x03, 0x5D, 0, 0, 0x6F, 0xFD}, 1000).r);

  // liblzma frames cut right after their last chunk, intact or with one of
  // the last chunk's final bytes damaged.
  for (const char* name : {"alice29.txt", "kppkn.gtb", "fireworks.jpeg"}) {
    const bytes content = fixtures::sample_prefix(name, 20000);
    const bytes stream = lzma_oracle::encode_lzma2(content, 6, 1 << 16);
    const bytes cut = cat({{fl2_test::dict_prop(1 << 16)}, bytes(stream.begin(), stream.end() - 1)});
    SCOPED_TRACE(name);
    EXPECT_EQ(err(FL2_errSrcSizeWrong), decompress(cut, content.size()).r);
    for (size_t back = 1; back <= 24 && back < cut.size(); ++back) {
      for (uint8_t flip : {0x01, 0x80, 0xFF}) {
        bytes damaged = cut;
        damaged.at(cut.size() - back) ^= flip;
        const uint64_t r = decompress(damaged, content.size()).r;
        EXPECT_TRUE(FL2_isError(r)) << back << " " << int(flip);
      }
    }
  }
}

TEST(Fl2Decompress, HeaderWalkers) {
  EXPECT_EQ(3221225472u, LZMA2_getDictSizeFromProp(39));
  EXPECT_EQ(~uint64_t(0), LZMA2_getDictSizeFromProp(40));
  EXPECT_EQ(err(FL2_errCorruptBlock), LZMA2_getDictSizeFromProp(41));
  EXPECT_EQ(4096u, FL2_getDictSizeFromProp(0));
  EXPECT_EQ(6144u, FL2_getDictSizeFromProp(1));
  EXPECT_EQ(3u << 20, FL2_getDictSizeFromProp(19));

  const bytes prop_only = {0x80};
  const bytes empty_stream = {0x80, 0x00};
  EXPECT_EQ(~uint64_t(0), FL2_findDecompressedSize(prop_only.data(), prop_only.size()));
  EXPECT_EQ(0u, FL2_findDecompressedSize(empty_stream.data(), empty_stream.size()));
  EXPECT_EQ(1000u, FL2_findDecompressedSize(kFrameZeros.data(), kFrameZeros.size()));
  EXPECT_EQ(1u, FL2_findDecompressedSize(kFrameA.data(), kFrameA.size()));
  // Without the checksum, and cut before the end byte.
  EXPECT_EQ(1000u, FL2_findDecompressedSize(kFrameZeros.data(), kFrameZeros.size() - 4));
  EXPECT_EQ(~uint64_t(0), FL2_findDecompressedSize(kFrameZeros.data(), kFrameZeros.size() - 5));
  const bytes invalid = {0x80, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(~uint64_t(0), FL2_findDecompressedSize(invalid.data(), invalid.size()));

  struct parse_case {
    bytes header;
    LZMA2_parseRes res;
    uint64_t chunk, unpacked;
  };
  const parse_case parses[] = {
      {{0x01, 0x00, 0x00}, L2C_CHUNK, 4, 1},
      {{0x02, 0xFF, 0xFF}, L2C_CHUNK, 65539, 65536},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D}, L2C_DICT_RESET, 65542, 2097152},
      {{0xC0, 0x00, 0x00, 0x00, 0x04, 0x5D}, L2C_CHUNK, 11, 1},
      {{0x80, 0x00, 0x09, 0x00, 0x04}, L2C_CHUNK, 10, 10},
      {{0xE0, 0x00, 0x00, 0x00, 0x04}, L2C_NEED_MORE, 0, 0},
      {{0x01, 0x00}, L2C_NEED_MORE, 0, 0},
      {{0x00}, L2C_END, 1, 0},
      {{0x03, 0x00, 0x00}, L2C_ERROR, 0, 0},
      {{}, L2C_ERROR, 0, 0},
  };
  for (const parse_case& c : parses) {
    bytes buf = cat({{0x77, 0x77}, c.header});
    LZMA2_chunkInfo info{99, 99};
    EXPECT_EQ(c.res, LZMA2_parseInput(buf.data(), 2, int64_t(c.header.size()), &info));
    EXPECT_EQ(c.chunk, info.chunkBytes);
    EXPECT_EQ(c.unpacked, info.unpackedBytes);
  }
}

TEST(Fl2Decompress, ResultValues) {
  EXPECT_EQ(1u, FL2_isError(~uint64_t(0)));
  EXPECT_EQ(1u, FL2_isError(uint64_t(0) - 19));
  EXPECT_EQ(0u, FL2_isError(uint64_t(0) - 20));
  EXPECT_EQ(0u, FL2_isError(0));
  EXPECT_EQ(uint64_t(0) - 11, err(FL2_errDstTooSmall));
  EXPECT_EQ(FL2_errDstTooSmall, FL2_getErrorCode(err(FL2_errDstTooSmall)));
  EXPECT_EQ(FL2_error_no_error, FL2_getErrorCode(5));
  EXPECT_EQ(1u, FL2_isTimedOut(err(FL2_errTimedOut)));
  EXPECT_EQ(0u, FL2_isTimedOut(err(FL2_errCanceled)));
  EXPECT_STREQ("No error detected", FL2_getErrorName(12345));
  EXPECT_STREQ("Unspecified error code", FL2_getErrorName(uint64_t(0) - 16));
  EXPECT_STREQ("Allocation error : not enough memory", FL2_getErrorName(err(FL2_errOutOfMemory)));
  EXPECT_STREQ("Wait timed out. Timeouts should be handled before errors using FL2_isTimedOut()",
               FL2_getErrorName(err(FL2_errTimedOut)));
  EXPECT_STREQ("No error detected", FL2_getErrorString(FL2_error_no_error));
  EXPECT_STREQ("Corrupted block detected", FL2_getErrorString(FL2_errCorruptBlock));
  EXPECT_STREQ("Restored data doesn't match checksum", FL2_getErrorString(FL2_errChecksum));
  EXPECT_STREQ("Unspecified error code", FL2_getErrorString(FL2_ErrorCode(16)));
  EXPECT_STREQ("Unspecified error code", FL2_getErrorString(FL2_ErrorCode(1000)));
  EXPECT_EQ(10001u, FL2_versionNumber());
  EXPECT_STREQ("1.0.1", FL2_versionString());
  EXPECT_EQ(1u, FL2_checkNbThreads(0));
  EXPECT_EQ(1u, FL2_checkNbThreads(8));
}

// A property given beforehand replaces the frame's first byte for one call.
TEST(Fl2Decompress, PresetProperty) {
  FL2_DCtx* dctx = FL2_createDCtxMt(4);
  ASSERT_NE(nullptr, dctx);
  EXPECT_EQ(err(FL2_errCorruptBlock), FL2_initDCtx(dctx, 0x29));
  EXPECT_EQ(0u, FL2_initDCtx(dctx, kFrameA[0]));
  bytes out(1, 0xFF);
  EXPECT_EQ(1u, FL2_decompressDCtx(dctx, out.data(), 1, kFrameA.data() + 1, kFrameA.size() - 1));
  EXPECT_EQ(str("A"), out);
  // Next call reads the property byte again; a damaged checksum is still caught after a preset.
  EXPECT_EQ(1u, FL2_decompressDCtx(dctx, out.data(), 1, kFrameA.data(), kFrameA.size()));
  bytes bad = kFrameA;
  bad.back() ^= 0x10;
  EXPECT_EQ(0u, FL2_initDCtx(dctx, bad[0]));
  EXPECT_EQ(err(FL2_errChecksum), FL2_decompressDCtx(dctx, out.data(), 1, bad.data() + 1, bad.size() - 1));
  EXPECT_EQ(0u, FL2_freeDCtx(dctx));
  EXPECT_EQ(0u, FL2_freeDCtx(nullptr));
  EXPECT_EQ(1u, FL2_decompressMt(out.data(), 1, kFrameA.data(), kFrameA.size(), 3));
}

// Control bytes of a raw LZMA2 stream, read from its headers.
std::vector<uint8_t> controls(const bytes& s) {
  std::vector<uint8_t> c;
  size_t at = 0;
  while (at < s.size() && s[at] != 0) {
    c.push_back(s[at]);
    const size_t header = s[at] < 0x80 ? 3 : s[at] >= 0xC0 ? 6 : 5;
    const size_t data = s[at] < 0x80 ? size_t(s[at + 1] << 8 | s[at + 2]) + 1 : size_t(s[at + 3] << 8 | s[at + 4]) + 1;
    at += header + data;
  }
  return c;
}

bool has_control(const std::vector<uint8_t>& c, uint8_t lo, uint8_t hi) {
  for (uint8_t b : c)
    if (b >= lo && b <= hi) return true;
  return false;
}

TEST(Fl2Decompress, LiblzmaStreams) {
  struct variant {
    uint32_t preset;
    unsigned lc, lp, pb;
  };
  const variant variants[] = {{0, 3, 0, 2}, {6, 3, 0, 2}, {9, 3, 0, 2}, {6, 0, 0, 0}, {6, 4, 0, 4},
                              {6, 0, 4, 2}, {1, 2, 2, 1}, {6, 1, 3, 3}, {6, 8 - 4, 0, 0}};
  std::vector<fixtures::fixture> inputs;
  for (const char* name : {"alice29.txt", "html", "geo.protodata", "kppkn.gtb", "fireworks.jpeg", "urls.10K"})
    inputs.push_back({name, fixtures::sample_prefix(name, 65536)});
  // Stored chunks (0x01 first, 0x02 later) and the LZMA chunks after them
  // that reset the model, with properties (0xC0) and without (0xA0).
  const bytes mixed = fixtures::cat(fixtures::cat(fixtures::random_bytes(70000, 5), fixtures::text(30000)),
                                    fixtures::cat(fixtures::random_bytes(200000, 6), fixtures::text(30000)));
  inputs.push_back({"mixed", mixed});

  for (const fixtures::fixture& in : inputs) {
    for (const variant& v : variants) {
      SCOPED_TRACE(in.name + " preset " + std::to_string(v.preset) + " lc" + std::to_string(v.lc) + " lp" +
                   std::to_string(v.lp) + " pb" + std::to_string(v.pb));
      const uint32_t dict = 1 << 16;
      const bytes stream = lzma_oracle::encode_lzma2_lclppb(in.data, v.preset, v.lc, v.lp, v.pb, dict);
      const bytes frame = fl2_test::frame(fl2_test::dict_prop(dict), stream, in.data);
      const fl2_test::result r = decompress(frame, in.data.size());
      ASSERT_EQ(in.data.size(), r.r) << FL2_getErrorName(r.r);
      ASSERT_EQ(in.data, r.out);
      EXPECT_EQ(in.data.size(), FL2_findDecompressedSize(frame.data(), frame.size()));
      if (in.name == "mixed") {
        const std::vector<uint8_t> c = controls(stream);
        EXPECT_EQ(0x01, c.front());
        EXPECT_TRUE(has_control(c, 0x02, 0x02));
        EXPECT_TRUE(has_control(c, 0xA0, 0xBF));
        EXPECT_TRUE(has_control(c, 0xC0, 0xDF));
      }
    }
  }
}

TEST(Fl2Decompress, Adapter) {
  bytes out(1000, 0xFF);
  EXPECT_EQ(1000, quindle_fastlzma2_decompress(kFrameZeros.data(), kFrameZeros.size(), out.data(), 1000, 1, 0, nullptr));
  EXPECT_EQ(bytes(1000, 0), out);
  EXPECT_EQ(0, quindle_fastlzma2_decompress(kFrameZeros.data(), kFrameZeros.size(), out.data(), 999, 1, 0, nullptr));
  EXPECT_EQ(0, quindle_fastlzma2_decompress(kFrameZeros.data(), kFrameZeros.size() - 1, out.data(), 1000, 1, 0, nullptr));
}

}  // namespace
