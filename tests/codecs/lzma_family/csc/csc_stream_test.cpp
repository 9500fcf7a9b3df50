// csc's whole stream: the worked empty stream, the property rules, block
// types chosen by the driver and read back by the decoder, segments, and
// the failures of corrupt, cut and oversized streams.
#include <gtest/gtest.h>

#include <string>

#include "core/compressors.h"
#include "csc.h"
#include "csc_dec.h"
#include "csc_lz.h"
#include "csc_script.h"
#include "support/fixtures.h"
#include "support/row_pack.h"

namespace {

using csc_script::SpanReader;
using csc_script::VecWriter;
using fixtures::bytes;

// The capacity allows a quarter over the input plus 4096 bytes, so input that does not shrink has
// room to grow and an empty input still gets a 4096-byte buffer.
bytes pack(const bytes& in, int level) {
  return fixtures::row_pack(quindle_csc_compress, in, level, in.size() + in.size() / 4 + 4096);
}

// Passes the size of out as the capacity, so callers size it first. The result is the number of
// bytes decoded, or a negative code on failure.
int64_t unpack(const bytes& packed, bytes& out) {
  return quindle_csc_decompress(packed.data(), packed.size(), out.data(), out.size(), 0, 0, nullptr);
}

TEST(CscStream, EmptyInputIsTheWorkedStream) {
  // Ten header bytes, then the 17-byte end segment. The header is big-endian: 00 00 80 00 is the
  // window 32,768, 01 00 00 the block size 65,536 and 20 00 00 the segment size 2,097,152.
  const bytes expect = {0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x06,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x19, 0x00, 0x00};
  for (int level = 1; level <= 5; ++level) {
    const bytes s = pack({}, level);
    EXPECT_EQ(expect, s) << level;
    bytes out(1);
    EXPECT_EQ(0, unpack(s, out)) << level;
  }
  // A 1000-byte text gives the same header as no input: even with the 10,240-byte margin its
  // window would be below the minimum, so it is raised to 32,768.
  const bytes k = pack(fixtures::text(1000), 3);
  EXPECT_EQ((bytes{0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00}), bytes(k.begin(), k.begin() + 10));
}

TEST(CscProps, WindowAndHashClasses) {
  constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;
  struct Case {
    uint64_t window;
    uint32_t h;
  } cases[] = {{32768, 16},          {512 * KiB - 1, 19},   {512 * KiB, 20},       {MiB - 1, 20},
               {MiB, 21},            {4 * MiB, 21},         {4 * MiB + 1, 22},     {16 * MiB, 22},
               {16 * MiB + 1, 23},   {64 * MiB, 23},        {64 * MiB + 1, 24},    {256 * MiB, 24},
               {256 * MiB + 1, 25},  {1024 * MiB, 25}};
  for (const Case& c : cases) {
    CSCProps p{};
    // The margin of 10,240 is taken off here because the init adds it back, so each case lands
    // exactly on its window: 22,528 asked for gives 32,768.
    CSCEncProps_Init(&p, uint32_t(c.window - 10240), 3);
    EXPECT_EQ(c.window, p.window_size);
    EXPECT_EQ(c.h, p.tree_bits) << c.window;
    EXPECT_EQ(c.h, p.bucket_bits) << c.window;
  }
  CSCProps p{};
  CSCEncProps_Init(&p, 0, 1);
  EXPECT_EQ(32768u, p.window_size);
  EXPECT_EQ(16u, p.tree_bits);
  CSCEncProps_Init(&p, 64 * MiB, 1);
  EXPECT_EQ(67119104u, p.window_size);
  EXPECT_EQ(24u, p.tree_bits);
  // The sum wraps: 0xFFFFFFFF + 10,240 is 10,239 in 32 bits, which is then raised to the minimum
  // window.
  CSCEncProps_Init(&p, 0xFFFFFFFFu, 1);
  EXPECT_EQ(32768u, p.window_size) << "the margin is added in 32 bits";

  struct Nodes {
    uint32_t window_mib, nodes_mib;
  } nodes[] = {{16, 16}, {64, 40}, {256, 88}};
  // The tree nodes equal the window at 16 MiB but grow more slowly above it: a window four times
  // larger gets 40 Mi nodes, not 64 Mi.
  for (const Nodes& n : nodes) {
    CSCEncProps_Init(&p, n.window_mib * MiB - 10240, 5);
    EXPECT_EQ(n.nodes_mib * MiB, p.tree_nodes) << n.window_mib;
  }
}

TEST(CscProps, LevelsAndClamping) {
  // Rows 0 and 9 repeat the values of rows 1 and 5, which shows the clamping at both ends. A level
  // with bucket_ways 0 searches by tree instead, with as many nodes as the window has bytes
  // (1,024,000 + 10,240).
  struct Row {
    int level;
    uint32_t ways, bits, nodes, nice, parser;
  } rows[] = {{0, 1, 20, 0, 32, 2},  {1, 1, 20, 0, 32, 2},  {2, 8, 18, 0, 24, 2},           {3, 2, 20, 0, 16, 3},
              {4, 8, 18, 0, 24, 3},  {5, 0, 19, 1034240, 48, 3}, {9, 0, 19, 1034240, 48, 3}};
  for (const Row& r : rows) {
    CSCProps p{};
    // A marker value: it must survive below level 5, where the init leaves tree_depth alone, and
    // become 32 from level 5 on.
    p.tree_depth = 77;
    CSCEncProps_Init(&p, 1024000, r.level);
    EXPECT_EQ(1034240u, p.window_size);
    EXPECT_EQ(r.ways, p.bucket_ways) << r.level;
    EXPECT_EQ(r.bits, p.bucket_bits) << r.level;
    EXPECT_EQ(r.nodes, p.tree_nodes) << r.level;
    EXPECT_EQ(r.nice, p.nice_length) << r.level;
    EXPECT_EQ(r.parser, p.parser) << r.level;
    EXPECT_EQ(r.level >= 5 ? 32u : 77u, p.tree_depth) << r.level;
    EXPECT_EQ(65536u, p.stream_block_size);
    EXPECT_EQ(2097152u, p.segment_size);
  }
}

TEST(CscProps, DecoderRefusesWindowsOutsideTheRangeUnread) {
  // One below the smallest window, 32,768, and one above the largest, 2^30. The read count must
  // stay 0, so the refusal has to come before the stream is touched.
  for (uint64_t w : {32767ull, 1073741825ull}) {
    CSCProps p{};
    p.window_size = w;
    p.stream_block_size = 65536;
    p.segment_size = 1 << 21;
    const bytes s(100, 0);
    SpanReader r(s.data(), s.size());
    EXPECT_EQ(nullptr, CSCDec_Create(&p, &r.base, nullptr));
    EXPECT_EQ(0, r.reads);
  }
}

// Props that the header cannot carry are refused rather than written into a
// stream that does not decode.
TEST(CscProps, EncoderRefusesUnwritableProps) {
  CSCProps good{};
  CSCEncProps_Init(&good, 100000, 2);
  struct Case {
    const char* name;
    void (*patch)(CSCProps&);
  } cases[] = {
      {"small_window", [](CSCProps& p) { p.window_size = 32767; }},
      {"large_window", [](CSCProps& p) { p.window_size = (1ull << 30) + 1; }},
      {"zero_block", [](CSCProps& p) { p.stream_block_size = 0; }},
      {"wide_block", [](CSCProps& p) { p.stream_block_size = 1 << 24; }},
      {"zero_segment", [](CSCProps& p) { p.segment_size = 0; }},
      {"wide_segment", [](CSCProps& p) { p.segment_size = 1 << 24; }},
  };
  bytes out;
  VecWriter w(&out);
  // Each case changes one field of a fresh copy of props that are otherwise good, so a refusal can
  // be traced to that field. The block and segment sizes have three header bytes each, and 1 << 24
  // is the first value that does not fit.
  for (const Case& c : cases) {
    CSCProps p = good;
    c.patch(p);
    EXPECT_EQ(nullptr, CSCEnc_Create(&p, &w.base, nullptr)) << c.name;
  }
  // The unpatched props must be accepted, or the refusals above would prove nothing.
  CSCEncHandle h = CSCEnc_Create(&good, &w.base, nullptr);
  EXPECT_NE(nullptr, h);
  CSCEnc_Destroy(h);
}

// Encodes through the C interface with the given properties, appending the
// stream to s.
void encode_through_c(const bytes& in, const CSCProps& p, bytes& s) {
  // The writer appends, so a header already in s stays in front. No header is written here; a
  // caller that needs one puts it there first.
  VecWriter w(&s);
  CSCEncHandle e = CSCEnc_Create(&p, &w.base, nullptr);
  SpanReader src(in.data(), in.size());
  EXPECT_EQ(0, CSCEnc_Encode(e, &src.base, nullptr));
  EXPECT_EQ(0, CSCEnc_Encode_Flush(e));
  CSCEnc_Destroy(e);
}

// ---- block types ----

// Compresses through the C interface with a small window and returns the
// block types the decoder reads, checking the output on the way.
std::vector<uint32_t> block_types(const bytes& in, int level) {
  CSCProps p{};
  CSCEncProps_Init(&p, uint32_t(in.size()), level);
  bytes s;
  encode_through_c(in, p, s);

  // The stream has no header, so the decoder gets its block size and window straight from the
  // props that encoded it.
  SpanReader r(s.data(), s.size());
  csc::MemIO io;
  io.Init(&r.base, p.stream_block_size, csc_script::heap());
  csc::CSCDecoder d;
  EXPECT_EQ(0, d.Init(&io, uint32_t(p.window_size), csc_script::heap()));
  std::vector<uint32_t> types;
  bytes out, buf(p.segment_size);
  for (;;) {
    uint32_t n = 0;
    const int rc = d.Decompress(buf.data(), &n, p.segment_size);
    EXPECT_EQ(0, rc);
    if (rc != 0) break;
    // The type is recorded before the test for an empty result, so the returned list also holds
    // the closing type 9, which yields no bytes.
    types.push_back(d.last_type);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(in, out);
  d.Destroy();
  io.Destroy();
  return types;
}

bytes lowercase_text(size_t n) {
  bytes t = fixtures::text(n);
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
  return t;
}

// Little-endian counters of width bytes, one after another: byte i is byte i % width of the number
// i / width. With width 4, bytes 1024 to 1027 are 00 01 00 00, the number 256.
bytes counters(size_t width, size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i / width) >> (8 * (i % width)));
  return b;
}

// Random bytes with planted values at fixed spacing: 0x00 every 80 bytes, 0x8B every 160 and 0xE8
// every 640. The 16,384-byte case thus gets 205, 103 and 26 of them, besides those that occur by
// chance.
bytes x86_like(size_t n) {
  bytes b = fixtures::random_bytes(n, 3);
  for (size_t i = 0; i + 13 < n; i += 80) {
    b[i] = 0x00;
    if (i % 160 == 0) b[i + 7] = 0x8B;
    if (i % 640 == 0) {
      b[i + 13] = 0xE8;
      b[i + 17] = 0;
    }
  }
  return b;
}

// The letters a to j, almost equally frequent: of the 256 byte values, 26 map to each of a to f
// and 25 to each of g to j.
bytes ten_letters(size_t n) {
  bytes b = fixtures::random_bytes(n, 5);
  for (auto& c : b) c = uint8_t('a' + c % 10);
  return b;
}

TEST(CscStream, EveryBlockTypeIsWrittenAndReadBack) {
  struct Case {
    std::string name;
    bytes data;
    uint32_t type;
  } cases[] = {
      {"text16k", lowercase_text(16384), 2},
      {"text8k", lowercase_text(8192), 1},
      {"x86", x86_like(16384), 3},
      {"ten_letters", ten_letters(16384), 7},
      {"random", fixtures::random_bytes(16384, 9), 8},
      {"counters2", counters(2, 16384), 17},
      {"counters3", counters(3, 16384), 18},
      {"counters4", counters(4, 16384), 19},
  };
  for (const Case& c : cases)
    for (int level : {1, 5}) {
      // Each input must come out as a single data block followed by the end type 9, and with the
      // same type at both levels, though level 1 searches hash buckets and level 5 a tree.
      const auto types = block_types(c.data, level);
      EXPECT_EQ((std::vector<uint32_t>{c.type, 9}), types) << c.name << " level " << level;
    }
}

TEST(CscStream, AlternatingVerdictsMakeSeparateBlocks) {
  bytes in = fixtures::random_bytes(8192, 1);
  in = fixtures::cat(in, bytes(8192, 0));
  in = fixtures::cat(in, fixtures::random_bytes(8192, 2));
  in = fixtures::cat(in, fixtures::random_bytes(300, 3));  // too short: takes the previous type
  // Four pieces give three data blocks: the 300-byte tail joins the random block before it instead
  // of opening its own, and 9 closes the stream.
  EXPECT_EQ((std::vector<uint32_t>{8, 1, 8, 9}), block_types(in, 2));
}

// ---- segments and cut streams ----

bytes mixed(size_t n) {
  bytes b;
  // Each round adds 80,000 bytes. The text and the counters repeat from round to round, while the
  // seed k makes each random part different. The last round usually overshoots, so the result is
  // cut to n.
  for (uint32_t k = 0; b.size() < n; ++k) {
    b = fixtures::cat(b, fixtures::text(50000));
    b = fixtures::cat(b, fixtures::random_bytes(20000, k));
    b = fixtures::cat(b, counters(4, 10000));
  }
  b.resize(n);
  return b;
}

// Header and stream for a fixed dictionary size, through the C interface.
bytes pack_dict(const bytes& in, uint32_t dict, int level) {
  // The dictionary size is a parameter rather than the input's size, so that an input and its
  // prefix are coded with the same window and their streams can be compared.
  CSCProps p{};
  CSCEncProps_Init(&p, dict, level);
  bytes s(CSC_PROP_SIZE);
  CSCEnc_WriteProperties(&p, s.data(), 0);
  encode_through_c(in, p, s);
  return s;
}

TEST(CscStream, TwoSegmentsDecodeAndCutStreamsFail) {
  const size_t seg = 2 << 20;
  // One byte more than the segment size forces a second segment.
  const bytes in = mixed(seg + 1);
  const uint32_t dict = 4 << 20;
  const bytes s = pack_dict(in, dict, 1);
  EXPECT_EQ(s, pack_dict(in, dict, 1)) << "the same input gives the same stream";
  bytes out(in.size());
  ASSERT_EQ(int64_t(in.size()), unpack(s, out));
  EXPECT_EQ(in, out);

  // The first segment's blocks are the prefix of the stream of its bytes
  // alone, which ends in the 17-byte end segment.
  const bytes first = pack_dict(bytes(in.begin(), in.begin() + long(seg)), dict, 1);
  const size_t seg_end = first.size() - 17;
  EXPECT_TRUE(std::equal(s.begin(), s.begin() + long(seg_end), first.begin()))
      << std::mismatch(s.begin(), s.end(), first.begin()).first - s.begin() << " of " << seg_end << " " << s.size();
  struct Cut {
    size_t at;
    int64_t code;
  } cuts[] = {{s.size() / 2, csc::CSC_E_READ}, {seg_end, csc::CSC_E_FAIL}};
  for (const Cut& c : cuts) {
    const bytes part(s.begin(), s.begin() + long(c.at));
    EXPECT_EQ(c.code, unpack(part, out)) << c.at;
  }
}

// ---- faults ----

TEST(CscStream, DistanceBeyondTheWindowIsCorrupt) {
  // 180 byte values: plain LZ pieces, coded as one block with its matches.
  bytes in = fixtures::random_bytes(70000, 21);
  for (auto& c : in) c = uint8_t(1 + c % 180);
  // The last 4000 bytes repeat the first 4000, at distance 70,000 - 4000 = 66,000. The stream must
  // decode unchanged first, so that the later failure comes from the patched window alone.
  std::copy(in.begin(), in.begin() + 4000, in.end() - 4000);
  bytes s = pack(in, 2);
  bytes out(in.size());
  ASSERT_EQ(int64_t(in.size()), unpack(s, out));
  s[0] = 0;
  s[1] = 0;
  s[2] = 0x80;
  s[3] = 0;  // window 32,768: the match at distance 66,000 has no source
  EXPECT_EQ(csc::CSC_E_CORRUPT, unpack(s, out));
}

// The decoder's window starts zero-filled: a corrupt stream that copies
// before anything was written reads zeros.
TEST(CscStream, CopiesFromAnUnwrittenWindowReadZeros) {
  bytes s;
  VecWriter w(&s);
  csc::MemIO io;
  io.Init(&w.base, 65536, csc_script::heap());
  csc::Coder coder;
  csc::Model model;
  ASSERT_EQ(0, coder.Init(&io, csc_script::heap()));
  ASSERT_EQ(0, model.Init(&coder, csc_script::heap()));
  model.Reset();
  // The stream is built by hand from the model's symbols: 1 is the block type, and a match value
  // is the distance minus one.
  model.EncodeInt(1);
  model.EncodeMatch(99, 6);  // distance 100, 8 bytes
  // Match value 64 with length code 0 is the end-of-block mark, not a copy.
  model.EncodeMatch(64, 0);
  model.EncodeInt(1);
  coder.Flush();
  // Type 9 ends the stream. It follows a flush, so it sits in a segment of its own.
  model.EncodeInt(9);
  coder.Flush();
  model.Destroy();
  coder.Destroy();
  bytes packed = {0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00};
  packed.insert(packed.end(), s.begin(), s.end());
  // Filled with 0x55 so that the zeros expected below must have been written by the decoder.
  bytes out(8, 0x55);
  ASSERT_EQ(8, unpack(packed, out));
  EXPECT_EQ(bytes(8, 0), out);
}

TEST(CscAdapter, CapacitiesAndShortInputs) {
  const bytes in = fixtures::text(5000);
  // The 32 bytes past the stated capacity of 12 are guards. Twelve bytes hold the header but not
  // the stream, nine not even the header; both calls must return 0.
  bytes out(12 + 32, 0xA5);
  EXPECT_EQ(0, quindle_csc_compress(in.data(), in.size(), out.data(), 12, 3, 0, nullptr));
  for (size_t i = 12; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << i;
  EXPECT_EQ(0, quindle_csc_compress(in.data(), in.size(), out.data(), 9, 3, 0, nullptr));

  const bytes s = pack(in, 3);
  bytes back(in.size() - 1);
  EXPECT_LT(unpack(s, back), 0) << "one byte short";
  // Inputs shorter than the 10-byte header are refused with -1.
  for (size_t n = 0; n < 10; ++n) {
    bytes back2(in.size());
    EXPECT_EQ(-1, quindle_csc_decompress(s.data(), n, back2.data(), back2.size(), 3, 0, nullptr)) << n;
  }
}

}  // namespace

namespace {

// The duplicate test finds a block that repeats indexed window content and
// reads nothing past the block it is given, even where a 6-byte hash would.
TEST(CscLz, DuplicateTestStaysInsideTheBlock) {
  // Level 2 indexes with hash buckets and level 5 with a tree, so both ways of finding candidates
  // are covered.
  for (int level : {2, 5}) {
    CSCProps p{};
    CSCEncProps_Init(&p, 100000, level);
    bytes sink;
    VecWriter w(&sink);
    csc::MemIO io;
    io.Init(&w.base, p.stream_block_size, csc_script::heap());
    csc::Coder coder;
    csc::Model model;
    csc::LZ lz;
    ASSERT_EQ(0, coder.Init(&io, csc_script::heap()));
    ASSERT_EQ(0, model.Init(&coder, csc_script::heap()));
    ASSERT_EQ(0, lz.Init(&p, &model, csc_script::heap()));
    const bytes seen = fixtures::random_bytes(5000, 31);
    // Coding the block is what puts its bytes into the window and the index; the slice taken from
    // offset 1000 can be found only after this.
    lz.EncodeNormal(seen.data(), uint32_t(seen.size()), 5);
    const bytes again(seen.begin() + 1000, seen.begin() + 1100);
    EXPECT_TRUE(lz.IsDuplicateBlock(again.data(), uint32_t(again.size()))) << level;
    const bytes other = fixtures::random_bytes(3000, 32);
    EXPECT_FALSE(lz.IsDuplicateBlock(other.data(), uint32_t(other.size()))) << level;
    for (size_t n : {1, 18, 19, 24}) {
      const bytes zeros(n, 0);  // every offset is a candidate position
      EXPECT_FALSE(lz.IsDuplicateBlock(zeros.data(), uint32_t(n))) << n;
    }
    lz.Destroy();
    model.Destroy();
    coder.Destroy();
  }
}

}  // namespace
