// csc's coding layer: block framing, worked range-coder and raw-bit output,
// the symbol syntax read back with the decoder's primitives, the price
// tables, and the round trip of random symbol scripts at several block sizes.
#include <gtest/gtest.h>

#include <string>

#include "csc_script.h"

namespace {

using namespace csc_script;
using csc::Coder;
using csc::MemIO;
using csc::Model;
using csc::SymbolDecoder;

// The two logical streams of a block stream (range-coded, raw bits).
struct Logical {
  bytes range, bits;
  size_t blocks = 0;
};

Logical split_blocks(const bytes& s, uint32_t block_size) {
  Logical l;
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t h = s[i++];
    EXPECT_EQ(0, h & 0x3F);
    uint32_t n = block_size;
    if (!(h & 0x40)) {
      n = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
      i += 3;
      EXPECT_LT(n, block_size) << "a full block must be marked by bit 6";
      EXPECT_GT(n, 0u);
    }
    bytes& dst = (h & 0x80) ? l.range : l.bits;
    dst.insert(dst.end(), s.begin() + long(i), s.begin() + long(i + n));
    i += n;
    ++l.blocks;
  }
  EXPECT_EQ(i, s.size());
  return l;
}

// An encoder over memory: model, coder and block writer.
struct Enc {
  bytes out;
  VecWriter w{&out};
  MemIO io;
  Coder coder;
  Model model;
  explicit Enc(uint32_t block_size = 65536) {
    io.Init(&w.base, block_size, heap());
    EXPECT_EQ(0, coder.Init(&io, heap()));
    EXPECT_EQ(0, model.Init(&coder, heap()));
    model.Reset();
  }
  ~Enc() {
    model.Destroy();
    coder.Destroy();
    io.Destroy();
  }
  bytes finish() {
    coder.Flush();
    return out;
  }
};

// A decoder over memory, started on the first segment.
struct Dec {
  bytes in;
  SpanReader r;
  MemIO io;
  SymbolDecoder d;
  Dec(bytes s, uint32_t block_size = 65536) : in(std::move(s)), r(in.data(), in.size()) {
    io.Init(&r.base, block_size, heap());
    EXPECT_EQ(0, d.Init(&io, heap()));
  }
  ~Dec() {
    d.Destroy();
    io.Destroy();
  }
};

std::string bit_string(const bytes& b) {
  std::string s;
  for (uint8_t c : b)
    for (int i = 7; i >= 0; --i) s += char('0' + ((c >> i) & 1));
  return s;
}

TEST(CscCoder, FlushAloneWritesSixRangeBytesAndTwoRawBytes) {
  Enc e;
  const bytes expect = {0x80, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 2, 0, 0};
  EXPECT_EQ(expect, e.finish());
}

// The padding byte at the end of every range block is stored (as 0), so the
// same input always gives the same bytes.
TEST(CscCoder, RangePaddingIsStoredAndOutputReproducible) {
  const auto script = random_script(7, 300);
  const bytes a = encode(script, 65536), b = encode(script, 65536);
  EXPECT_EQ(a, b);
  const Logical l = split_blocks(a, 65536);
  // Every segment's range block ends in its padding byte; the last one is
  // the last byte of the range stream.
  ASSERT_FALSE(l.range.empty());
  EXPECT_EQ(0, l.range.back());
}

TEST(CscCoder, RawIntegersAreWrittenMostSignificantFirst) {
  struct Case {
    uint32_t v;
    std::string bits;
  } cases[] = {
      {0, "000000"},
      {1, "000001"},
      {9, "00011001"},
      {(1u << 20) + 5, "10100" "0000" "0000000000000101"},
      {0xFFFFFFFFu, "11111" + std::string(31, '1')},
  };
  for (const Case& c : cases) {
    Enc e;
    e.model.EncodeInt(c.v);
    const Logical l = split_blocks(e.finish(), 65536);
    const std::string got = bit_string(l.bits);
    // The bits, then the waiting bits zero-filled to a byte (a zero byte
    // when none wait), then the closing zero byte.
    const size_t padded = c.bits.size() / 8 * 8 + 16;
    EXPECT_EQ(c.bits + std::string(padded - c.bits.size(), '0'), got) << c.v;
  }
}

// The structure of length codes and runs, read back bit by bit with the
// decoder's own trees.
TEST(CscCoder, LengthCodesEscapeAt143) {
  struct Case {
    uint32_t code;
    uint32_t first, escapes, last;  // high-tree value, number of escape 0s, final symbol
    bool escaped;
  } cases[] = {{142, 126, 0, 0, false}, {143, 127, 0, 0, true}, {286, 127, 1, 0, true}, {300, 127, 1, 14, true}};
  for (const Case& c : cases) {
    Enc e;
    e.model.EncodeRepDistMatch(2, c.code);
    Dec d(e.finish());
    ASSERT_EQ(0, d.d.StartSegment());
    auto& x = d.d;
    EXPECT_EQ(1u, x.DecodeBit(&x.state_probs[0][0]));
    EXPECT_EQ(0u, x.DecodeBit(&x.state_probs[0][1]));
    EXPECT_EQ(1u, x.DecodeBit(&x.state_probs[0][2]));
    EXPECT_EQ(1u, x.DecodeBit(&x.rep_probs[0][0]));
    EXPECT_EQ(0u, x.DecodeBit(&x.rep_probs[0][2]));
    EXPECT_EQ(1u, x.DecodeBit(&x.len.len_choice1));
    EXPECT_EQ(1u, x.DecodeBit(&x.len.len_choice2));
    EXPECT_EQ(c.first, x.DecodeTree(x.len.len_high, 7)) << c.code;
    if (!c.escaped) continue;
    for (uint32_t i = 0; i < c.escapes; ++i) EXPECT_EQ(0u, x.DecodeBit(&x.escape_prob)) << c.code;
    EXPECT_EQ(1u, x.DecodeBit(&x.escape_prob)) << c.code;
    EXPECT_EQ(c.last, x.decode_matchlen_1()) << c.code;
  }
}

TEST(CscCoder, RunsShorterThanElevenAreCodedByteByByte) {
  struct Case {
    size_t n;
    std::vector<int> flags;  // 0: a byte, 1: a run
  } cases[] = {{11, std::vector<int>(11, 0)}, {12, {0, 1}}};
  for (const Case& c : cases) {
    Enc e;
    const bytes same(c.n, 0x42);
    e.model.CompressRLE(same.data(), uint32_t(same.size()));
    Dec d(e.finish());
    ASSERT_EQ(0, d.d.StartSegment());
    auto& x = d.d;
    EXPECT_EQ(c.n, x.DecodeInt());
    std::vector<uint32_t> probs(256 * 256, csc::kProbInit);
    uint32_t prev = 0;
    for (int flag : c.flags) {
      ASSERT_EQ(uint32_t(flag), x.DecodeBit(&x.rle_flag_prob)) << c.n;
      if (flag) {
        EXPECT_EQ(0u, x.decode_matchlen_2());
      } else {
        prev = x.DecodeTree(probs.data() + prev * 256, 8);
        EXPECT_EQ(0x42u, prev);
      }
    }
  }
}

TEST(CscCoder, DecodeRleRejectsARunAtTheStart) {
  Enc e;
  e.model.EncodeInt(20);
  e.coder.EncodeBit(&e.model.rle_flag_prob, 1);
  e.model.EncodeRepDistMatch(0, 0);  // whatever follows
  Dec d(e.finish());
  ASSERT_EQ(0, d.d.StartSegment());
  bytes out(20);
  ASSERT_EQ(20u, d.d.DecodeInt());
  EXPECT_EQ(csc::CSC_E_FAIL, d.d.decode_rle(out.data(), 20));
}

TEST(CscModel, PriceAndLogTables) {
  uint32_t prices[512];
  csc::fill_bit_prices(prices);
  EXPECT_EQ(1280u, prices[0]);
  EXPECT_EQ(1077u, prices[1]);
  EXPECT_EQ(128u, prices[255]);
  EXPECT_EQ(0u, prices[511]);
}

TEST(CscModel, LengthPricesAreCachedFor4096Requests) {
  Enc e;
  Model& m = e.model;
  EXPECT_EQ(768u, m.GetMatchLenPrice(0, 32));
  EXPECT_EQ(0u, m.len_price_countdown) << "long lengths do not touch the cache";
  const uint32_t p5 = m.GetMatchLenPrice(0, 5);
  EXPECT_EQ(4095u, m.len_price_countdown);
  // Equal probabilities: choice bit and three tree bits at one bit each.
  EXPECT_EQ(4u * m.bit_prices[256], p5);
  for (int i = 0; i < 50; ++i) m.EncodeRepDistMatch(0, 5);  // the probabilities move
  EXPECT_EQ(p5, m.GetMatchLenPrice(0, 5)) << "served from the cache";
  m.len_price_countdown = 0;
  EXPECT_LT(m.GetMatchLenPrice(0, 5), p5) << "rebuilt from the adapted probabilities";
}

TEST(CscModel, DistanceSlots) {
  struct Case {
    uint32_t v, slot;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {64, 7}, {65, 8}, {(1u << 30), 31}, {(1u << 29) + 1, 31}};
  for (const Case& c : cases) EXPECT_EQ(c.slot, csc::dist_slot(c.v)) << c.v;
}

// ---- block framing ----

TEST(CscMemIO, FullBlocksCarryNoSizeField) {
  bytes out;
  VecWriter w(&out);
  MemIO io;
  io.Init(&w.base, 4, heap());
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(4, io.WriteBlock(data, 4, 1));
  EXPECT_EQ(3, io.WriteBlock(data, 3, 0));
  EXPECT_EQ((bytes{0xC0, 1, 2, 3, 4, 0x00, 0, 0, 3, 1, 2, 3}), out);
  bytes short_out;
  VecWriter failing(&short_out, 3);
  io.Init(&failing.base, 4, heap());
  EXPECT_EQ(-1, io.WriteBlock(data, 4, 1));
}

TEST(CscMemIO, ReadAheadBlocksAreServedOldestFirst) {
  // range A, range B, bits C, range D
  const bytes s = {0x80, 0, 0, 1, 'A', 0xC0, 'B', 'B', 0x00, 0, 0, 1, 'C', 0x80, 0, 0, 1, 'D'};
  SpanReader r(s.data(), s.size());
  MemIO io;
  io.Init(&r.base, 2, heap());
  uint8_t buf[2];
  uint32_t n = 0;
  ASSERT_EQ(1, io.ReadBlock(buf, &n, 0));
  EXPECT_EQ('C', buf[0]);
  EXPECT_EQ(13u, r.pos) << "D is not read before it is needed";
  ASSERT_EQ(1, io.ReadBlock(buf, &n, 1));
  EXPECT_EQ('A', buf[0]);
  ASSERT_EQ(2, io.ReadBlock(buf, &n, 1));
  EXPECT_EQ('B', buf[1]);
  ASSERT_EQ(1, io.ReadBlock(buf, &n, 1));
  EXPECT_EQ('D', buf[0]);
  EXPECT_EQ(-1, io.ReadBlock(buf, &n, 1));
  io.Destroy();
}

TEST(CscMemIO, BadHeadersAndShortStreamsFail) {
  const bytes cases[] = {
      {},                            // no header
      {0x80, 0, 0},                  // size cut
      {0x80, 0, 0, 0},               // length 0
      {0x80, 0, 0, 5, 1, 2, 3, 4, 5},  // above the block size
      {0x80, 0, 0, 3, 1, 2},         // payload cut
      {0xC0, 1, 2, 3},               // full block cut
      {0x00, 0, 0, 2, 1},            // other stream's payload cut while queuing
  };
  for (const bytes& s : cases) {
    SpanReader r(s.data(), s.size());
    MemIO io;
    io.Init(&r.base, 4, heap());
    uint8_t buf[4];
    uint32_t n = 0;
    EXPECT_EQ(-1, io.ReadBlock(buf, &n, 1)) << s.size();
    io.Destroy();
  }
  const bytes full = {0xC0, 1};
  SpanReader r(full.data(), full.size());
  MemIO io;
  io.Init(&r.base, 0, heap());
  uint32_t n;
  uint8_t b;
  EXPECT_EQ(-1, io.ReadBlock(&b, &n, 1)) << "a full block needs a block size";
}

TEST(CscCoder, WriteFailureRaisesWriteError) {
  bytes out;
  VecWriter w(&out, 10);
  MemIO io;
  io.Init(&w.base, 16, heap());
  Coder c;
  ASSERT_EQ(0, c.Init(&io, heap()));
  bool raised = false;
  try {
    for (int i = 0; i < 100; ++i) c.EncDirect16(0xABCD, 16);
  } catch (const csc::Error& e) {
    raised = e.code == csc::CSC_E_WRITE;
  }
  EXPECT_TRUE(raised);
  c.Destroy();
}

// ---- the symbol round trip ----

std::vector<Step> decode_script(const bytes& stream, uint32_t block_size, const std::vector<Step>& script) {
  Dec d(stream, block_size);
  std::vector<Step> got;
  EXPECT_EQ(0, d.d.StartSegment());
  for (const Step& st : script) {
    Step back;
    if (!decode_step(d.d, read_of(st.op), back, 1u << 20)) break;
    got.push_back(std::move(back));
  }
  return got;
}

TEST(CscCoder, SymbolScriptsRoundTripAtEveryBlockSize) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    const auto script = random_script(seed, seed == 1 ? 4000 : 1500);
    const bytes big = encode(script, 65536);
    const Logical logical = split_blocks(big, 65536);
    for (uint32_t block_size : {65536u, 1u, 5u, 97u}) {
      const bytes s = block_size == 65536 ? big : encode(script, block_size);
      const Logical l = split_blocks(s, block_size);
      EXPECT_EQ(logical.range, l.range) << "seed " << seed << " block " << block_size;
      EXPECT_EQ(logical.bits, l.bits) << "seed " << seed << " block " << block_size;
      const auto back = decode_script(s, block_size, script);
      ASSERT_EQ(script.size(), back.size()) << int(script[back.size()].op) << " seed " << seed << " block " << block_size;
      for (size_t i = 0; i < script.size(); ++i)
        ASSERT_TRUE(script[i] == back[i]) << int(script[i].op) << " " << script[i].a << " " << script[i].b << " / " << int(back[i].op) << " " << back[i].a << " " << back[i].b << " seed " << seed << " block " << block_size << " step " << i;
    }
  }
}

// A segment whose raw bits end on a byte boundary with the first closing
// byte as the last byte of a full block: the second closing byte sits alone
// in the next block, which the decoder never needs and must pass over
// before the next segment.
TEST(CscCoder, LoneClosingRawBlockIsPassedOverAtSegmentEnd) {
  Enc e;
  for (int i = 0; i < 32767; ++i) e.coder.EncDirect16(0x1234, 16);
  e.coder.EncDirect16(0x56, 8);  // 65,535 bytes: no bits wait
  e.coder.Flush();
  e.model.EncodeInt(12345);
  e.model.EncodeLiteral('q');
  const bytes s = e.finish();
  const Logical l = split_blocks(s, 65536);
  EXPECT_EQ(65536u + 1 + 4, l.bits.size()) << "both closing bytes of the first segment, then the second";
  Dec d(s);
  ASSERT_EQ(0, d.d.StartSegment());
  for (int i = 0; i < 32767; ++i) ASSERT_EQ(0x1234u, d.d.coder_decode_direct(16));
  EXPECT_EQ(0x56u, d.d.coder_decode_direct(8));
  ASSERT_EQ(0, d.d.NextSegment());
  EXPECT_EQ(12345u, d.d.DecodeInt());
  csc::Symbol sym;
  d.d.DecodeSymbol(&sym);
  EXPECT_EQ(csc::SymbolKind::kLiteral, sym.kind);
  EXPECT_EQ(uint32_t('q'), sym.value);
}

// A truncated stream fails with the read code inside a segment, never by
// reading past its blocks.
TEST(CscCoder, TruncatedStreamRaisesReadError) {
  std::vector<Step> script;
  for (Step& st : random_script(9, 800))
    if (st.op != Op::kFlush) script.push_back(std::move(st));
  const bytes s = encode(script, 64);
  for (size_t cut : {s.size() / 3, s.size() / 2, s.size() - 40}) {
    const bytes part(s.begin(), s.begin() + long(cut));
    int code = 0;
    try {
      decode_script(part, 64, script);
    } catch (const csc::Error& e) {
      code = e.code;
    }
    EXPECT_EQ(csc::CSC_E_READ, code) << cut;
  }
}

}  // namespace
