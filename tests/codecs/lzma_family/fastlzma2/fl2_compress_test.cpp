// fastlzma2 compression: worked frames, the frame's property byte and
// checksum, the block and chunk layouts, the encoder's small functions, the
// fast parser's distance rules (read back with an independent symbol
// lister), and every level decoded by liblzma and by our own decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fl2_test_support.h"
#include "lzma2_enc.h"
#include "radix_internal.h"
#include "range_enc.h"
#include "support/fixtures.h"
#include "support/lzma_oracle.h"
#include "support/lzma_symbols.h"
#include "support/xxh32.h"

namespace {

using fl2_test::bytes;

// Compresses into an exact-size heap block of the given capacity (so that a
// write past it is caught); the result and the frame.
struct compressed {
  uint64_t r;
  bytes frame;
};

compressed compress_with(FL2_CCtx* cctx, const bytes& in, int level, size_t capacity) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() ? in.size() : 1]);
  if (!in.empty()) std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity ? capacity : 1]);
  compressed c;
  c.r = cctx ? FL2_compressCCtx(cctx, dst.get(), capacity, src.get(), in.size(), level)
             : FL2_compress(dst.get(), capacity, src.get(), in.size(), level);
  if (!FL2_isError(c.r)) c.frame.assign(dst.get(), dst.get() + c.r);
  return c;
}

compressed compress(const bytes& in, int level) {
  return compress_with(nullptr, in, level, size_t(FL2_compressBound(in.size())));
}

struct CCtxDeleter {
  void operator()(FL2_CCtx* c) const { FL2_freeCCtx(c); }
};
using CCtxPtr = std::unique_ptr<FL2_CCtx, CCtxDeleter>;

bytes hex(const std::string& s) {
  bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 3) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

struct chunk {
  uint8_t control;
  size_t offset;    // input offset of its first byte
  size_t unpacked;
  size_t header;    // position of the control byte in the stream
  size_t packed;    // LZMA chunks
};

// Walks the chunk stream starting at stream[at].
std::vector<chunk> chunks_of(const bytes& s, size_t at) {
  std::vector<chunk> out;
  size_t offset = 0;
  while (at < s.size() && s[at] != 0) {
    const uint8_t c = s[at];
    chunk ch{c, offset, 0, at, 0};
    if (c == 1 || c == 2) {
      ch.unpacked = size_t(s[at + 1]) * 256 + s[at + 2] + 1;
      at += 3 + ch.unpacked;
    } else {
      ch.unpacked = (size_t(c & 0x1F) << 16) + size_t(s[at + 1]) * 256 + s[at + 2] + 1;
      ch.packed = size_t(s[at + 3]) * 256 + s[at + 4] + 1;
      at += 5 + (c >= 0xC0 ? 1 : 0) + ch.packed;
    }
    offset += ch.unpacked;
    out.push_back(ch);
  }
  return out;
}

// The whole set of checks a frame must pass: our decoder gives the input,
// liblzma's raw LZMA2 decoder gives it from the chunk stream with the
// property's dictionary, and the last four bytes are XXH32 big-endian.
void expect_decodes(const bytes& frame, const bytes& in, const std::string& what) {
  ASSERT_GE(frame.size(), 6u) << what;
  const fl2_test::result d = fl2_test::decompress(frame, in.size());
  ASSERT_EQ(d.r, in.size()) << what;
  EXPECT_TRUE(d.out == in) << what;
  const uint64_t dict = FL2_getDictSizeFromProp(frame[0] & 0x3F);
  const bytes stream(frame.begin() + 1, frame.end() - 4);
  bytes out;
  ASSERT_TRUE(lzma_oracle::decode_lzma2(stream, uint32_t(dict), in.size() + 1, out)) << what;
  EXPECT_TRUE(out == in) << what;
  EXPECT_EQ(bytes(frame.end() - 4, frame.end()), xxh32::canonical(in)) << what;
  EXPECT_EQ(frame[0] & 0x80, 0x80) << what;
}

TEST(Fl2Compress, WorkedFrames) {
  EXPECT_EQ(compress({}, 1).frame, hex("80 00 02 CC 5D 05 "));
  EXPECT_EQ(compress({'A'}, 1).frame, hex("80 01 00 00 41 00 10 65 9A 4D "));
  const bytes zeros(1000, 0);
  const bytes expected = hex("80 E0 03 E7 00 0B 5D 00 00 6F FD FF FF A3 B7 5A 0D 5E 00 00 7F 28 8C D0 ");
  for (int level = 1; level <= 8; ++level) EXPECT_EQ(compress(zeros, level).frame, expected) << "level " << level;
}

TEST(Fl2Compress, FrameOptions) {
  CCtxPtr c(FL2_createCCtx());
  c->withChecksum = 0;
  EXPECT_EQ(compress_with(c.get(), {}, 1, 16).frame, hex("00 00 "));
  c->noPropertyByte = 1;
  EXPECT_EQ(compress_with(c.get(), {}, 1, 1).frame, hex("00 "));
  c->withChecksum = 1;
  const bytes text = fixtures::text(5000);
  const compressed bare = compress_with(c.get(), text, 3, 8000);
  ASSERT_FALSE(FL2_isError(bare.r));
  // No property byte and no checksum: the chunk stream and its end byte.
  bytes framed = {uint8_t(fl2_test::dict_prop(5000) | 0x80)};
  framed.insert(framed.end(), bare.frame.begin(), bare.frame.end());
  const bytes sum = xxh32::canonical(text);
  framed.insert(framed.end(), sum.begin(), sum.end());
  expect_decodes(framed, text, "no property byte");
}

TEST(Fl2Compress, PropertyByte) {
  EXPECT_EQ(compress(bytes(100, 7), 6).frame.at(0), 0x80);
  const bytes big = fixtures::periodic(1048577, 1000);
  EXPECT_EQ(compress(big, 1).frame.at(0), 0x90);
  EXPECT_EQ(LZMA2_getDictSizeProp(4096), 0);
  EXPECT_EQ(LZMA2_getDictSizeProp(4097), 1);
  EXPECT_EQ(LZMA2_getDictSizeProp(6144), 1);
  EXPECT_EQ(LZMA2_getDictSizeProp(6145), 2);
  EXPECT_EQ(LZMA2_getDictSizeProp(uint64_t(1) << 30), 36);
  EXPECT_EQ(LZMA2_getDictSizeProp(uint64_t(3) << 31), 41);
  EXPECT_EQ(LZMA2_getDictSizeProp((uint64_t(3) << 31) + 1), 0);
}

TEST(Fl2Compress, OutOfRangeLevelsKeepTheContextsParameters) {
  const bytes in = fixtures::sample_prefix("alice29.txt", 20000);
  const bytes six = compress(in, 6).frame;
  for (int level : {0, -1, 11}) EXPECT_EQ(compress(in, level).frame, six) << "level " << level;
}

TEST(Fl2Compress, TooLittleRoom) {
  const bytes in = fixtures::text(3000);
  const uint64_t small = fl2_test::err(FL2_errDstTooSmall);
  EXPECT_EQ(compress_with(nullptr, {}, 1, 1).r, small);
  const compressed full = compress(in, 1);
  ASSERT_FALSE(FL2_isError(full.r));
  // Room for the chunks and the end byte but not the checksum; room for the
  // chunks only; and for part of them.
  for (size_t cap : {size_t(full.r - 1), size_t(full.r - 4), size_t(full.r - 5), size_t(10)})
    EXPECT_EQ(compress_with(nullptr, in, 1, cap).r, small) << cap;
  EXPECT_EQ(compress_with(nullptr, in, 1, size_t(full.r)).frame, full.frame);
}

TEST(Fl2Compress, Values) {
  const struct {
    uint64_t n, bound;
  } bounds[] = {{0, 6}, {1, 10}, {29760, 29769}, {29761, 29773}};
  for (const auto& b : bounds) EXPECT_EQ(FL2_compressBound(b.n), b.bound) << b.n;
  EXPECT_EQ(LZMA2_distSlot(4096), 24u);
  EXPECT_EQ(LZMA2_distSlot(1u << 23), 46u);
  EXPECT_EQ(LZMA2_distSlot(0xFFFFFFFEu), 63u);
  EXPECT_EQ(LZMA2_distSlot(3), 3u);
  EXPECT_EQ(LZMA2_distSlot(127), 13u);

  std::unique_ptr<LZMA2_ECtx, void (*)(LZMA2_ECtx*)> ctx(LZMA2_createECtx(), LZMA2_freeECtx);
  ctx->niceLength = 48;
  LZMA2_resetCodingState(ctx.get());
  LZMA2_fillAlignPrices(ctx.get());
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(ctx->alignPrices[i], 124u + unsigned(__builtin_popcount(i))) << i;

  // Length prices with priceCount 47: entries 16-47 at ps 0, 16-46 copied.
  LZMA2_LengthCoder& lc = ctx->codingState.matchLenCoder;
  EXPECT_EQ(lc.priceCount, 47u);
  for (auto& row : lc.prices)
    for (auto& v : row) v = 0xDEAD;
  LZMA2_updateLengthPrices(3, &lc);
  // Fresh cells: 31 per 0 bit, 32 per 1 bit.
  EXPECT_EQ(lc.prices[0][0], 31u + 3 * 31);
  EXPECT_EQ(lc.prices[2][8], 32u + 31 + 3 * 31);
  EXPECT_EQ(lc.prices[0][16], 32u + 32 + 8 * 31);
  EXPECT_EQ(lc.prices[0][47], 32u + 32 + 31 * 3 + 32 * 5);
  EXPECT_EQ(lc.prices[3][46], lc.prices[0][46]);
  EXPECT_EQ(lc.prices[3][47], 0xDEADu);
  EXPECT_EQ(lc.prices[0][48], 0xDEADu);

  RC_state rc;
  uint8_t buf[8];
  std::memset(buf, 0xAA, sizeof buf);
  RC_setOutputBuffer(&rc, buf);
  RC_reset(&rc);
  RC_flush(&rc);
  EXPECT_EQ(rc.outIndex, 5u);
  EXPECT_EQ(bytes(buf, buf + 6), hex("00 00 00 00 00 AA "));
}

// A range encoder given a short end stores nothing past it and still counts
// every byte, so the count shows the overrun.
TEST(Fl2Compress, RangeEncoderLimit) {
  auto code = [](RC_state& rc) {
    RC_reset(&rc);
    LZMA2_prob cells[256];
    for (auto& c : cells) c = 1024;
    for (unsigned i = 0; i < 400; ++i) RC_encodeBitTree(&rc, cells, 8, (i * 97) & 255);
    RC_encodeDirect(&rc, 0x12345, 20);
    RC_flush(&rc);
  };
  bytes full(1024);
  RC_state a;
  RC_setOutputBuffer(&a, full.data());
  code(a);
  ASSERT_GT(a.outIndex, 100u);
  bytes shortBuf(40 + 16, 0x5C);
  RC_state b;
  RC_setOutputBuffer(&b, shortBuf.data());
  RC_setOutputLimit(&b, 40);
  code(b);
  EXPECT_EQ(b.outIndex, a.outIndex);
  EXPECT_EQ(bytes(shortBuf.begin(), shortBuf.begin() + 40), bytes(full.begin(), full.begin() + 40));
  for (size_t i = 40; i < shortBuf.size(); ++i) EXPECT_EQ(shortBuf[i], 0x5C) << i;
}

// A chunk that coding did not shrink is stored; more than 65,536 bytes go
// into two stored chunks, since a stored chunk's size field is 16 bits.
TEST(Fl2Compress, LongStoredChunkIsSplit) {
  const bytes in = fixtures::random_bytes(65540, 9);
  bytes out(65540 + 16, 0xEE);
  int prop = 0x88;
  const size_t n = LZMA2_writeStoredChunks(out.data(), in.data(), 0, in.size(), &prop);
  EXPECT_EQ(prop, -1);
  ASSERT_EQ(n, 1 + 3 + 65536 + 3 + 4);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 4), hex("88 01 FF FF "));
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 65536, out.begin() + 4));
  EXPECT_EQ(bytes(out.begin() + 65540, out.begin() + 65543), hex("02 00 03 "));
  EXPECT_TRUE(std::equal(in.begin() + 65536, in.end(), out.begin() + 65543));
  EXPECT_EQ(out[n], 0xEE);
  // The pair decodes as one frame.
  bytes frame(out.begin(), out.begin() + n);
  frame.push_back(0);
  const bytes sum = xxh32::canonical(in);
  frame.insert(frame.end(), sum.begin(), sum.end());
  expect_decodes(frame, in, "split stored chunk");
}

TEST(Fl2Compress, BlocksAndDictionaryResets) {
  const bytes in = fixtures::text(5 * 1048576);
  auto layout = [&](FL2_CCtx* c) {
    const compressed r = compress_with(c, in, 1, size_t(FL2_compressBound(in.size())));
    EXPECT_FALSE(FL2_isError(r.r));
    expect_decodes(r.frame, in, "5 MiB");
    std::vector<size_t> props, resets;
    for (const chunk& ch : chunks_of(r.frame, 1)) {
      if (ch.control >= 0xC0) props.push_back(ch.offset);
      if (ch.control >= 0xE0 || ch.control == 1) resets.push_back(ch.offset);
    }
    return std::make_pair(props, resets);
  };
  CCtxPtr c(FL2_createCCtx());
  const auto [props, resets] = layout(c.get());
  EXPECT_EQ(props, (std::vector<size_t>{0, 1048576, 2031616, 3014656, 3997696, 5046272}));
  EXPECT_EQ(resets, (std::vector<size_t>{0, 3997696}));
  c->resetSpan = 0;
  const auto [props0, resets0] = layout(c.get());
  EXPECT_EQ(resets0, (std::vector<size_t>{0}));
  EXPECT_EQ(props0.size(), 6u);
}

TEST(Fl2Compress, IncompressibleDataIsStored) {
  const bytes in = fixtures::cat(fixtures::random_bytes(256 * 1024, 3), bytes(256 * 1024, 0));
  const compressed r = compress(in, 1);
  ASSERT_FALSE(FL2_isError(r.r));
  expect_decodes(r.frame, in, "random then zeros");
  const std::vector<chunk> ch = chunks_of(r.frame, 1);
  ASSERT_GE(ch.size(), 3u);
  EXPECT_EQ(ch[0].control, 0x01);
  size_t i = 1;
  for (; i < ch.size() && ch[i].control == 0x02; ++i) EXPECT_EQ(ch[i].unpacked, 63488u) << i;
  EXPECT_GE(i, 3u);
  ASSERT_LT(i, ch.size());
  EXPECT_EQ(ch[i].control & 0xE0, 0xC0);
  for (++i; i < ch.size(); ++i) EXPECT_EQ(ch[i].control & 0xE0, 0x80) << i;
}

// Every level on small inputs: liblzma and our decoder agree with the input.
TEST(Fl2Compress, EveryLevelDecodesWithLiblzma) {
  struct fixture {
    std::string name;
    bytes data;
  };
  const std::vector<fixture> inputs = {
      {"alice", fixtures::sample_prefix("alice29.txt", 65536)},
      {"html", fixtures::sample_prefix("html", 65536)},
      {"kppkn", fixtures::sample_prefix("kppkn.gtb", 65536)},
      {"geo", fixtures::sample_prefix("geo.protodata", 65536)},
      {"random", fixtures::random_bytes(70000, 5)},
      {"period3", fixtures::periodic(50000, 3)},
  };
  for (const fixture& f : inputs)
    for (int level = 1; level <= 10; ++level) {
      const compressed r = compress(f.data, level);
      const std::string what = f.name + " level " + std::to_string(level);
      ASSERT_FALSE(FL2_isError(r.r)) << what;
      expect_decodes(r.frame, f.data, what);
    }
}

// At one level: the table kept between calls is sized by the level's
// dictionary, whose sorting buffer shapes the matches.
TEST(Fl2Compress, ContextReuseIsDeterministic) {
  const bytes a = fixtures::sample_prefix("html", 40000);
  const bytes b = fixtures::sample_prefix("kppkn.gtb", 30000);
  for (int level : {1, 4, 7, 10}) {
    CCtxPtr c(FL2_createCCtx());
    const bytes freshA = compress(a, level).frame;
    const bytes freshB = compress(b, level).frame;
    const size_t cap = 100000;
    EXPECT_EQ(compress_with(c.get(), a, level, cap).frame, freshA) << level;
    EXPECT_EQ(compress_with(c.get(), b, level, cap).frame, freshB) << level;
    EXPECT_EQ(compress_with(c.get(), a, level, cap).frame, freshA) << level;
  }
}

// The encoder over the structured table layout, which one-call compression
// uses only above 64 MiB: a block built in that layout and encoded by each
// parser decodes with liblzma.
TEST(Fl2Compress, StructuredTableLayout) {
  const bytes in = fixtures::cat(fixtures::sample_prefix("html", 50000), fixtures::periodic(20000, 7));
  for (uint32_t mode : {0u, 1u, 2u}) {
    const RMF_Params rp{65536 * 2, 2, 2, 1, mode == 2 ? 254u : 42u};
    std::unique_ptr<RMF_MatchTable, void (*)(RMF_MatchTable*)> tbl(
        RMF_createMatchTable_internal(&rp, in.size(), 1, 1), RMF_freeMatchTable);
    ASSERT_TRUE(tbl && tbl->structured);
    const FL2_DataBlock block{in.data(), 0, in.size()};
    RMF_initTable(tbl.get(), in.data(), in.size());
    ASSERT_EQ(RMF_buildTable(tbl.get(), 0, 0, block), 0);
    std::unique_ptr<LZMA2_ECtx, void (*)(LZMA2_ECtx*)> ctx(LZMA2_createECtx(), LZMA2_freeECtx);
    const LZMA2_EncParams ep{3, 0, 2, mode == 0 ? 32u : 273u, 8, mode, 10};
    uint32_t inProgress = 0;
    int32_t outProgress = 0, cancel = 0;
    const uint64_t n = LZMA2_encode(ctx.get(), tbl.get(), block, &ep, 0x80 | 10, &inProgress, &outProgress, &cancel);
    ASSERT_FALSE(FL2_isError(n)) << mode;
    EXPECT_EQ(inProgress, in.size());
    EXPECT_EQ(uint64_t(outProgress), n);
    const uint8_t* out = RMF_getTableAsOutputBuffer(tbl.get(), 0);
    bytes frame(out, out + n);
    frame.push_back(0);
    const bytes sum = xxh32::canonical(in);
    frame.insert(frame.end(), sum.begin(), sum.end());
    EXPECT_EQ(frame[0], 0x8A);
    EXPECT_LT(frame.size(), in.size() / 2) << mode;
    expect_decodes(frame, in, "structured, mode " + std::to_string(mode));
  }
}

// The fast parser's distance rules, read back from the symbols of a
// one-chunk frame: a run of zeros (so that the chunk is coded), then random
// bytes with planted repeats.
TEST(Fl2Compress, FastParserDistanceLimits) {
  struct plant {
    size_t at, distance, length;
    bool used;
  };
  const std::vector<plant> plants = {
      {22000, 5, 2, false},     {24000, 64, 3, true},     {26000, 65, 3, false},
      {40000, 16384, 4, true}, {46000, 16385, 4, false},
  };
  bytes in = fixtures::cat(bytes(20000, 0), fixtures::random_bytes(30000, 11));
  for (const plant& p : plants) {
    for (size_t i = 0; i < p.length; ++i) in[p.at + i] = in[p.at - p.distance + i];
    in[p.at + p.length] = uint8_t(in[p.at - p.distance + p.length] ^ 0x55);
    in[p.at - 1] = uint8_t(in[p.at - p.distance - 1] ^ 0x33);
  }
  const compressed r = compress(in, 1);
  ASSERT_FALSE(FL2_isError(r.r));
  expect_decodes(r.frame, in, "planted");
  const std::vector<chunk> ch = chunks_of(r.frame, 1);
  ASSERT_EQ(ch.size(), 1u);
  ASSERT_EQ(ch[0].control & 0xE0, 0xE0);
  const size_t data = ch[0].header + 6;
  lzma_symbols::params lp;
  lp.dict = 1u << 20;
  const lzma_symbols::listing l = lzma_symbols::list(r.frame.data() + data, ch[0].packed, lp, in.size());
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ("", lzma_symbols::first_false_match(l.symbols, in));
  size_t pos = 0;
  std::vector<std::pair<size_t, lzma_symbols::symbol>> matches;
  for (const auto& s : l.symbols) {
    if (s.k == lzma_symbols::kind::match) {
      EXPECT_GT(s.length, 2u) << "a length-2 new-distance match at " << pos;
      matches.push_back({pos, s});
    }
    pos += s.length;
  }
  for (const plant& p : plants) {
    bool found = false;
    for (const auto& [at, s] : matches)
      if (at == p.at && s.distance == p.distance) found = true;
    EXPECT_EQ(found, p.used) << "distance " << p.distance << " length " << p.length;
  }
}

}  // namespace
