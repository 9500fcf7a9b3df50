// The lzma codec's encoder: worked streams byte for byte, the properties
// rules, failures and the allocator contract, liblzma and our decoder on
// every level's output, the parsers' choices, and the stream, memory and
// chunk entries against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/compressors.h"
#include "fastlzma2.h"
#include "lzma_test_support.h"
#include "support/fixtures.h"
#include "support/row_pack.h"
#include "support/lzma_oracle.h"
#include "support/lzma_symbols.h"

namespace {

using lzma_test::bytes;

bytes from_text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The level is resolved here, so a test that overwrites a field afterwards changes that field
// alone: values derived from the level, such as searchCycles, stay as they were.
LzmaEncProps level_props(int level) {
  LzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.compressionLevel = level;
  LzmaEncProps_Normalize(&p);
  return p;
}

// What one LzmaEncode call left behind. The stream is already cut to the length the encoder
// reported, so its size is a result to check as well.
struct encoded {
  SzResult res;
  bytes header;
  bytes stream;
};

// LzmaEncode with generous room; `room` limits the stream buffer.
encoded encode(const bytes& in, const LzmaEncProps& props, bool end_mark = false, size_t room = SIZE_MAX,
               const ISzAlloc* alloc = nullptr) {
  if (!alloc) alloc = &g_Alloc;
  encoded e;
  // The 0xEE fill lets a test tell an untouched header from a written one.
  e.header.assign(5, 0xEE);
  // Half as much again covers input that does not compress, and the 64 bytes cover tiny or empty
  // input, whose stream still takes a few bytes.
  if (room == SIZE_MAX) room = in.size() + in.size() / 2 + 64;
  e.stream.assign(room, 0xEE);
  // Both sizes go in as capacities, and len comes back as the number of bytes written.
  size_t len = room, hdr = 5;
  e.res = LzmaEncode(e.stream.data(), &len, in.data(), in.size(), &props, e.header.data(), &hdr, end_mark, nullptr,
                     alloc, alloc);
  e.stream.resize(len);
  return e;
}

// The row's compressed chunk: header and stream.
bytes row_compress(const bytes& in, int level) {
  return fixtures::row_pack(quindle_lzma_compress, in, level, in.size() + in.size() / 2 + 64);
}

// Undoes the header's packing, (pb * 5 + lp) * 9 + lc in the first byte, then the dictionary size
// with its lowest byte first. For 0x5D = 93: 93 % 9 gives lc 3, 93 / 9 = 10 and 10 % 5 gives lp 0,
// 93 / 45 gives pb 2.
lzma_oracle::properties oracle_props(const bytes& header) {
  uint32_t dict = 0;
  for (int i = 0; i < 4; ++i) dict |= uint32_t(header[1 + i]) << (8 * i);
  return {unsigned(header[0] % 9), unsigned(header[0] / 9 % 5), unsigned(header[0] / 45), dict};
}

// Both decoders must give the input back from header + stream.
void expect_decodes(const bytes& chunk, const bytes& input) {
  // The iterators below need five header bytes. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  ASSERT_GE(chunk.size(), 5u);
  const bytes header(chunk.begin(), chunk.begin() + 5), stream(chunk.begin() + 5, chunk.end());
  bytes out;
  EXPECT_TRUE(lzma_oracle::decode_lzma1(stream, oracle_props(header), input.size(), out));
  EXPECT_TRUE(out == input) << "liblzma";
  const lzma_test::decoded d = lzma_test::decode_one_call(header, stream, input.size());
  EXPECT_EQ(SZR_OK, d.res);
  // The decoder has to use up the whole stream, so surplus bytes at its end fail the check even
  // when the output is right.
  EXPECT_EQ(stream.size(), d.in_used);
  EXPECT_TRUE(d.out == input) << "LzmaDecode";
}

// The header's dictionary field for each level, lowest byte first: level 0 reads 0x4000, 16 KiB,
// and level 5 reads 0x01000000, 16 MiB. Levels 6 and 7 share a size, as do 8 and 9.
const bytes kDictByLevel[10] = {
    {0x00, 0x40, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x00}, {0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x10, 0x00},
    {0x00, 0x00, 0x40, 0x00}, {0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x00, 0x02},
    {0x00, 0x00, 0x00, 0x04}, {0x00, 0x00, 0x00, 0x04},
};

TEST(LzmaEnc, ZerosAtEveryLevelThroughTheRow) {
  // One stream serves all ten levels: on a run of zeros both parsers must make the same choices,
  // which leaves the dictionary field as the only difference between the chunks.
  const bytes stream = {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A, 0x0D, 0x5E, 0x00};
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    // lc 3, lp 0 and pb 2 pack to (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
    bytes expected = {0x5D};
    expected.insert(expected.end(), kDictByLevel[level].begin(), kDictByLevel[level].end());
    expected.insert(expected.end(), stream.begin(), stream.end());
    const bytes chunk = row_compress(bytes(1000, 0), level);
    EXPECT_EQ(expected, chunk);
    const lzma_symbols::listing l = lzma_symbols::list_with_header(chunk, 1000);
    // One literal, then repeats at distance 1, each as long as the format's limit of 273 allows: 1
    // + 3 * 273 + 180 = 1000.
    EXPECT_EQ("L R0:273,1 R0:273,1 R0:273,1 R0:180,1 ", lzma_symbols::describe(l.symbols));
  }
}

// An input with the exact stream it must give. Every level listed has to produce the same bytes,
// so a case names only levels whose parsers agree on it.
struct worked {
  const char* name;
  bytes input;
  std::vector<int> levels;
  bool end_mark;
  bytes stream;
};

TEST(LzmaEnc, WorkedStreams) {
  const worked cases[] = {
      {"empty", {}, {5}, false, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"empty with end marker", {}, {0, 5}, true, {0x00, 0x83, 0xFF, 0xFB, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00}},
      {"A", {'A'}, {0, 5, 9}, false, {0x00, 0x20, 0x7F, 0xFC, 0x00, 0x00}},
      {"ten a", bytes(10, 'a'), {0, 5}, false, {0x00, 0x30, 0xEB, 0x7C, 0x00, 0x00, 0x00}},
      {"abcabcabc", from_text("abcabcabc"), {0, 5}, false, {0x00, 0x30, 0x98, 0x88, 0xA6, 0x1C, 0xC1, 0x00, 0x00}},
      {"zeros with end marker",
       bytes(1000, 0),
       {0, 5},
       true,
       {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A, 0xD3, 0xAE, 0xDB, 0xFF, 0xFF, 0x9F, 0xF0, 0x00, 0x00}},
  };
  for (const worked& w : cases) {
    for (int level : w.levels) {
      SCOPED_TRACE(std::string(w.name) + " level " + std::to_string(level));
      const encoded e = encode(w.input, level_props(level), w.end_mark);
      EXPECT_EQ(SZR_OK, e.res);
      EXPECT_EQ(w.stream, e.stream);
      // liblzma writes the same stream.
      lzma_oracle::lzma1_options o;
      // liblzma needs the matching kind of parser: preset 0 uses its fast mode, as levels below 5
      // do here, and preset 6 its normal mode.
      o.preset = level < 5 ? 0 : 6;
      o.end_marker = w.end_mark;
      EXPECT_EQ(w.stream, lzma_oracle::encode_lzma1(w.input, o));
    }
  }
  // An unset record is level 5: 16 MiB in the header.
  LzmaEncProps unset;
  // Normalize is left out on purpose here, so the encoder itself has to settle the unset values.
  LzmaEncProps_Init(&unset);
  const encoded e = encode({}, unset);
  EXPECT_EQ((bytes{0x5D, 0x00, 0x00, 0x00, 0x01}), e.header);
}

TEST(LzmaEnc, PropertiesHeaderAndLimits) {
  struct dict_case {
    uint32_t dict;
    bytes field;
  };
  // The field is what the header states, lowest byte first: 3,000,000 becomes 0x300000 = 3,145,728
  // and 5,000,000 becomes 0x500000 = 5,242,880. The stated size is never below the one asked for.
  const dict_case dicts[] = {
      {3000000, {0x00, 0x00, 0x30, 0x00}},  // 3 MiB: the first of 2 x 2^i, 3 x 2^i that holds it
      {5000000, {0x00, 0x00, 0x50, 0x00}},  // from 4 MiB on: whole MiB
      {1u << 24, {0x00, 0x00, 0x00, 0x01}},
      {1000, {0x00, 0x10, 0x00, 0x00}},  // never below 4 KiB
  };
  for (const dict_case& c : dicts) {
    LzmaEncProps p = level_props(1);
    p.dictBytes = c.dict;
    const encoded e = encode(from_text("header"), p);
    EXPECT_EQ(SZR_OK, e.res);
    EXPECT_EQ(c.field, bytes(e.header.begin() + 1, e.header.end())) << c.dict;
  }

  // A header buffer of 4 bytes: nothing written, output size unchanged.
  {
    const LzmaEncProps p = level_props(3);
    bytes header(5, 0xEE), out(64, 0xEE);
    // The header buffer really holds five bytes but only four are declared, so a write past the
    // declared size would show in the fill.
    size_t len = out.size(), hdr = 4;
    const bytes in = from_text("some input");
    EXPECT_EQ(SZR_PARAM, LzmaEncode(out.data(), &len, in.data(), in.size(), &p, header.data(), &hdr, 0, nullptr,
                                    &g_Alloc, &g_Alloc));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(4u, hdr);
    EXPECT_EQ(bytes(5, 0xEE), header);
    EXPECT_EQ(bytes(64, 0xEE), out);
  }

  const bytes input = fixtures::text(3000);
  struct range_case {
    int lc, lp, pb;
    uint32_t dict;
    SzResult res;
  };
  // The first four rows each push one value just past its limit: lc above 8, lp above 4, pb above
  // 4, and a dictionary one byte over 1.5 GiB. The last three use extreme values that are still
  // allowed. A dict of 0 keeps the level's own size.
  const range_case ranges[] = {
      {9, 0, 2, 0, SZR_PARAM}, {3, 5, 2, 0, SZR_PARAM}, {3, 0, 5, 0, SZR_PARAM}, {3, 0, 2, 0x60000001, SZR_PARAM},
      {8, 4, 2, 0, SZR_OK},    {0, 0, 0, 0, SZR_OK},    {0, 4, 4, 0, SZR_OK},
  };
  for (const range_case& c : ranges) {
    SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb);
    LzmaEncProps p = level_props(5);
    p.lc = c.lc;
    p.lp = c.lp;
    p.pb = c.pb;
    if (c.dict) p.dictBytes = c.dict;
    const encoded e = encode(input, p);
    EXPECT_EQ(c.res, e.res);
    if (c.res != SZR_OK) {
      // A refused setting has to be caught before the header is written, so the fill must survive.
      EXPECT_EQ(bytes(5, 0xEE), e.header);
      continue;
    }
    // For lc 8, lp 4, pb 2 this is (10 + 4) * 9 + 8 = 134.
    EXPECT_EQ((c.pb * 5 + c.lp) * 9 + c.lc, e.header[0]);
    // lc 8 with lp 4 is beyond liblzma; our decoder reads it.
    const lzma_test::decoded d = lzma_test::decode_one_call(e.header, e.stream, input.size());
    EXPECT_EQ(SZR_OK, d.res);
    EXPECT_TRUE(d.out == input);
  }

  // niceLength is clamped to 5..273: 300 codes as 273, 2 as 5.
  const bytes sample = fixtures::sample_prefix("alice29.txt", 20000);
  // The 3,000 zeros allow matches longer than 273, so the upper clamp comes into play; text alone
  // might never reach it.
  const bytes zeros = fixtures::cat(fixtures::sample_prefix("html", 3000), bytes(3000, 0));
  for (const bytes* in : {&sample, &zeros}) {
    for (int level : {1, 7}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (in == &zeros ? " zeros" : " text"));
      // Both records are normalised before niceLength is changed, so they share the level's
      // searchCycles and the clamp inside the encoder is the only thing compared.
      LzmaEncProps a = level_props(level), b = level_props(level);
      a.niceLength = 300;
      b.niceLength = 273;
      EXPECT_EQ(encode(*in, a).stream, encode(*in, b).stream);
      a.niceLength = 2;
      b.niceLength = 5;
      const encoded short_nice = encode(*in, a);
      EXPECT_EQ(short_nice.stream, encode(*in, b).stream);
      expect_decodes(fixtures::cat(short_nice.header, short_nice.stream), *in);
    }
  }
}

TEST(LzmaEnc, OutputTooSmall) {
  const bytes input = fixtures::sample_prefix("alice29.txt", 4000);
  const LzmaEncProps p = level_props(5);
  {
    // With no capacity at all the reported length must be 0, not the size the stream would have
    // needed.
    const encoded e = encode(input, p, false, 0);
    EXPECT_EQ(SZR_OUTPUT_FULL, e.res);
    EXPECT_EQ(0u, e.stream.size());
  }
  for (int level : {0, 5}) {
    const bytes chunk = row_compress(input, level);
    // Exactly enough room, then one byte short: the row stores the chunk.
    bytes out(chunk.size() + 16, 0xAB);
    // The capacity counts header and stream together, and an exact fit must succeed.
    EXPECT_EQ(int64_t(chunk.size()),
              quindle_lzma_compress(input.data(), input.size(), out.data(), chunk.size(), level, 0, nullptr));
    // Refilled because the first run left a whole chunk here, which would hide a write beyond the
    // smaller capacity.
    std::fill(out.begin(), out.end(), 0xAB);
    EXPECT_EQ(0, quindle_lzma_compress(input.data(), input.size(), out.data(), chunk.size() - 1, level, 0, nullptr));
    // The check starts at the first byte outside the declared capacity. What lies inside it after
    // a failed call is left open.
    EXPECT_TRUE(std::all_of(out.begin() + chunk.size() - 1, out.end(), [](uint8_t b) { return b == 0xAB; }));
    // The encoder itself: the capacity is filled with the stream's start.
    const encoded e = encode(input, level_props(level), false, chunk.size() - 6);
    EXPECT_EQ(SZR_OUTPUT_FULL, e.res);
    EXPECT_TRUE(std::equal(e.stream.begin(), e.stream.end(), chunk.begin() + 5));
  }
  // Below the header's 5 bytes nothing is written.
  for (uint64_t cap = 0; cap < 5; ++cap) {
    bytes out(16, 0xAB);
    EXPECT_EQ(0, quindle_lzma_compress(input.data(), input.size(), out.data(), cap, 5, 0, nullptr)) << cap;
    EXPECT_EQ(bytes(16, 0xAB), out);
  }
}

TEST(LzmaEnc, AllocatorFailuresAndLeaks) {
  // A clean run first counts the allocations, then the same encode is repeated once per allocation
  // with that one failing. Since the encoder is deterministic, the count from the first run covers
  // every point of failure in the later ones.
  const bytes input = fixtures::sample_prefix("alice29.txt", 10000);
  for (int level : {0, 5}) {
    const LzmaEncProps p = level_props(level);
    unsigned total;
    bytes good;
    {
      lzma_test::counting_alloc a;
      const encoded e = encode(input, p, false, SIZE_MAX, a.get());
      ASSERT_EQ(SZR_OK, e.res);
      // Nothing may stay allocated once the call returns, and the failing runs below are held to
      // the same rule.
      EXPECT_TRUE(a.live.empty());
      total = a.allocs;
      good = e.stream;
    }
    ASSERT_GE(total, 4u);  // object, staging buffer, literal tables, finder
    for (unsigned k = 1; k <= total; ++k) {
      SCOPED_TRACE(k);
      lzma_test::counting_alloc a;
      a.fail_at = k;
      const encoded e = encode(input, p, false, SIZE_MAX, a.get());
      EXPECT_EQ(SZR_MEMORY, e.res);
      EXPECT_TRUE(a.live.empty());
      // When the very first allocation fails the reported length is not checked; from the second
      // on it must be 0.
      if (k > 1) EXPECT_EQ(0u, e.stream.size());
    }
    // Fresh blocks filled with 0xCD and repeated runs: the same bytes.
    lzma_test::counting_alloc a;
    EXPECT_EQ(good, encode(input, p, false, SIZE_MAX, a.get()).stream);
    EXPECT_EQ(good, encode(input, p, false, SIZE_MAX, &g_Alloc).stream);
  }
}

// liblzma's strict raw decoder and ours give the input back at every level.
TEST(LzmaEnc, EveryLevelDecodesWithLiblzma) {
  std::vector<std::pair<std::string, bytes>> inputs;
  for (const char* name : {"alice29.txt", "html", "kppkn.gtb", "fireworks.jpeg"})
    inputs.push_back({name, fixtures::sample_prefix(name, 1 << 16)});
  // Random bytes do not compress, so the stream comes out slightly larger than the input;
  // row_compress leaves half as much again for that. The periodic input is the opposite case, one
  // long repeat at distance 3.
  inputs.push_back({"random", fixtures::random_bytes(70000, 7)});
  inputs.push_back({"period 3", fixtures::periodic(50000, 3)});
  for (int level = 0; level <= 9; ++level) {
    for (const auto& [name, in] : inputs) {
      SCOPED_TRACE(name + " level " + std::to_string(level));
      expect_decodes(row_compress(in, level), in);
    }
  }
}

// Distances of 2^19 and more take the slot table's third range and the
// widest direct bits; the 64 KiB cuts never reach them.
TEST(LzmaEnc, FarDistances) {
  // 540,000 random bytes are just over 2^19 = 524,288, and hold hardly any repeats of their own,
  // so the long matches come from the copies added below.
  const bytes block = fixtures::random_bytes(540000, 11);
  bytes in = fixtures::cat(block, from_text("separator"));
  // This copy starts at 540,009, after the 9-byte separator, and repeats offset 0, so its distance
  // is 540,009. The next one starts at 545,009 and repeats offset 100,000, a distance of 445,009,
  // which is below 2^19.
  in.insert(in.end(), block.begin(), block.begin() + 5000);
  in.insert(in.end(), block.begin() + 100000, block.begin() + 103000);
  // One level for each parser. Their dictionaries, 4 MiB and 16 MiB, both reach back over the
  // whole input.
  for (int level : {4, 5}) {
    SCOPED_TRACE(level);
    const bytes chunk = row_compress(in, level);
    expect_decodes(chunk, in);
    const lzma_symbols::listing l = lzma_symbols::list_with_header(chunk, in.size());
    EXPECT_EQ("", lzma_symbols::first_false_match(l.symbols, in));
    uint32_t far = 0;
    // Only plain matches count, since they code their distance in full while repeats reuse an
    // earlier one.
    for (const lzma_symbols::symbol& s : l.symbols)
      if (s.k == lzma_symbols::kind::match) far = std::max(far, s.distance);
    EXPECT_GT(far, 1u << 19);
  }
}

// The fast parser never codes a length-2 match at coded distance 128 or
// more; the optimum parser prices them and may.
TEST(LzmaEnc, FastParserSkipsFarPairs) {
  // Levels 0 and 4 run the fast parser and level 5 the optimum parser.
  for (int level : {0, 4, 5}) {
    size_t matches = 0, far_pairs = 0;
    for (const char* name : {"alice29.txt", "geo.protodata", "paper-100k.pdf"}) {
      SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
      const bytes in = fixtures::sample_prefix(name, 1 << 16);
      const lzma_symbols::listing l = lzma_symbols::list_with_header(row_compress(in, level), in.size());
      ASSERT_TRUE(l.ok) << l.error;
      EXPECT_EQ("", lzma_symbols::first_false_match(l.symbols, in));
      for (const lzma_symbols::symbol& s : l.symbols) {
        if (s.k != lzma_symbols::kind::match) continue;
        ++matches;
        // The listed distance counts from 1 and the coded one from 0, so listed distance 129 is
        // the first that counts as far.
        if (s.length == 2 && s.distance - 1 >= 128) ++far_pairs;
      }
    }
    // Summed over the three samples. Without enough matches, a count of zero far pairs would prove
    // nothing.
    EXPECT_GT(matches, 1000u);
    if (level < 5)
      EXPECT_EQ(0u, far_pairs) << level;
    else
      EXPECT_GT(far_pairs, 0u) << level;
  }
}

// ---------------------------------------------------------------- stream form

struct piece_reader {
  // The callback table has to stay the first member: read gets a pointer to it and casts that back
  // to the whole reader.
  LzmaInStream vt{read};
  const bytes* data;
  size_t at = 0;
  uint32_t rng = 12345;
  static SzResult read(LzmaInStream* s, uint8_t* buf, size_t* size) {
    auto* self = reinterpret_cast<piece_reader*>(s);
    // A small generator with a fixed start value, so the piece sizes look irregular but are the
    // same in every run. The unsigned arithmetic wraps by definition.
    self->rng = self->rng * 1103515245u + 12345u;
    // Hands out 1 to 7 bytes, less if the buffer or the remaining data is smaller. With room in
    // the buffer, a size of 0 comes only when the data is used up, which is how the encoder learns
    // of the end.
    size_t n = std::min({*size, self->data->size() - self->at, size_t(1 + (self->rng >> 16) % 7)});
    std::copy_n(self->data->begin() + ptrdiff_t(self->at), n, buf);
    self->at += n;
    *size = n;
    return SZR_OK;
  }
};

struct vector_writer {
  // First member for the same reason as in piece_reader: write casts the table's address back to
  // the writer.
  LzmaOutStream vt{write};
  bytes out;
  size_t limit = SIZE_MAX;  // total bytes accepted
  unsigned calls = 0;
  static size_t write(LzmaOutStream* s, const uint8_t* data, size_t size) {
    auto* self = reinterpret_cast<vector_writer*>(s);
    ++self->calls;
    // Returning fewer bytes than offered is the sign of a short write. The subtraction cannot
    // wrap, because out never grows past limit.
    const size_t n = std::min(size, self->limit - self->out.size());
    self->out.insert(self->out.end(), data, data + n);
    return n;
  }
};

// Refuses at the first report, so calls shows whether the encoder stops at once and in_seen how
// far it had read by then. The table comes first again because of the cast.
struct refusing_progress {
  LzmaProgress vt{on_progress};
  unsigned calls = 0;
  uint64_t in_seen = 0;
  static SzResult on_progress(LzmaProgress* p, uint64_t in, uint64_t) {
    auto* self = reinterpret_cast<refusing_progress*>(p);
    ++self->calls;
    self->in_seen = in;
    return SZR_PROGRESS;
  }
};

TEST(LzmaEnc, StreamFormMatchesMemoryForm) {
  const bytes input = fixtures::cat(fixtures::sample_prefix("html", 40000), fixtures::random_bytes(3000, 3));
  for (int level : {0, 5}) {
    SCOPED_TRACE(level);
    const LzmaEncProps p = level_props(level);
    const encoded mem = encode(input, p);
    ASSERT_EQ(SZR_OK, mem.res);
    LzmaEnc* enc = LzmaEnc_Create(&g_Alloc);
    ASSERT_NE(nullptr, enc);
    ASSERT_EQ(SZR_OK, LzmaEnc_SetProps(enc, &p));
    // The reader never says how much is to come, so the total is passed on its own before the
    // properties are written and encoding starts.
    LzmaEnc_SetDataSize(enc, input.size());
    bytes header(5);
    size_t hdr = 5;
    ASSERT_EQ(SZR_OK, LzmaEnc_WriteProperties(enc, header.data(), &hdr));
    // The two forms must agree on the header too, not just on the stream.
    EXPECT_EQ(mem.header, header);
    piece_reader reader;
    reader.data = &input;
    vector_writer writer;
    EXPECT_EQ(SZR_OK, LzmaEnc_Encode(enc, &writer.vt, &reader.vt, nullptr, &g_Alloc, &g_Alloc));
    // Reading in pieces of a few bytes must not change a single choice of the parser, so the
    // streams have to be identical.
    EXPECT_EQ(mem.stream, writer.out);
    LzmaEnc_Destroy(enc, &g_Alloc, &g_Alloc);
  }
}

TEST(LzmaEnc, ShortWriteStaysAFailure) {
  // Incompressible input fills the staging buffer several times.
  const bytes input = fixtures::random_bytes(200000, 9);
  const LzmaEncProps p = level_props(1);
  LzmaEnc* enc = LzmaEnc_Create(&g_Alloc);
  ASSERT_EQ(SZR_OK, LzmaEnc_SetProps(enc, &p));
  piece_reader reader;
  reader.data = &input;
  vector_writer writer;
  // The limit lies below what one flush of the staging buffer offers, so the very first Write is
  // cut to 1,000 bytes.
  writer.limit = 1000;
  // The input has to be long enough to go on after the failed flush; only then does the check on
  // calls show that the error is kept and not overwritten by later output.
  EXPECT_EQ(SZR_WRITE, LzmaEnc_Encode(enc, &writer.vt, &reader.vt, nullptr, &g_Alloc, &g_Alloc));
  EXPECT_EQ(1u, writer.calls);  // no Write after the short one
  EXPECT_EQ(1000u, writer.out.size());
  LzmaEnc_Destroy(enc, &g_Alloc, &g_Alloc);
}

TEST(LzmaEnc, ProgressBetweenSteps) {
  // The sizes lie on either side of 131,072 bytes, the least input the encoder may have taken
  // before its first report.
  const bytes big = fixtures::random_bytes(200000, 4), small = fixtures::text(100000);
  for (const bytes* in : {&big, &small}) {
    refusing_progress progress;
    bytes out(in->size() * 2), header(5);
    size_t len = out.size(), hdr = 5;
    const LzmaEncProps p = level_props(0);
    const SzResult res = LzmaEncode(out.data(), &len, in->data(), in->size(), &p, header.data(), &hdr, 0,
                                    &progress.vt, &g_Alloc, &g_Alloc);
    if (in == &big) {
      // The callback's own result must come back from LzmaEncode.
      EXPECT_EQ(SZR_PROGRESS, res);
      EXPECT_EQ(1u, progress.calls);
      EXPECT_GE(progress.in_seen, 131072u);
      EXPECT_LT(progress.in_seen, in->size());
    } else {
      EXPECT_EQ(SZR_OK, res);
      // The short input ends before a report is due, so the refusing callback is never asked and
      // the encode succeeds.
      EXPECT_EQ(0u, progress.calls);
    }
  }
}

// ---------------------------------------------------------------- chunk form

void put_be16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Chunks of LzmaEnc_CodeOneMemBlock framed as LZMA2; chunk `raw_index` is
// replaced by an uncompressed chunk after restoring the saved state.
bytes lzma2_from_chunks(const bytes& input, int level, int raw_index, unsigned* chunk_count) {
  LzmaEncProps p = level_props(level);
  // The decoders in ChunksDecodeAsLzma2 are told 1 MiB, so the encoder must not use distances
  // beyond that.
  p.dictBytes = 1 << 20;
  LzmaEnc* enc = LzmaEnc_Create(&g_Alloc);
  EXPECT_EQ(SZR_OK, LzmaEnc_SetProps(enc, &p));
  bytes header(5);
  size_t hdr = 5;
  LzmaEnc_WriteProperties(enc, header.data(), &hdr);
  EXPECT_EQ(SZR_OK, LzmaEnc_MemPrepare(enc, input.data(), input.size(), 0, &g_Alloc, &g_Alloc));
  bytes stream;
  size_t done = 0;
  int index = 0;
  while (done < input.size()) {
    // Taken before every chunk, because coding moves the probabilities and repeat distances on. If
    // the chunk is then sent raw, the decoder never makes those changes, and the encoder has to go
    // back to match it.
    LzmaEnc_SaveState(enc);
    bytes packed(1 << 16);
    size_t packedLen = packed.size();
    // Goes in as the most input the chunk may take and comes back as the amount it did take. The
    // 64 KiB limits on both sides keep size - 1 within LZMA2's 16-bit fields.
    uint32_t unpacked = 1 << 16;
    // Only the first chunk asks for a fresh state; later ones carry on from the one before.
    const SzResult res = LzmaEnc_CodeOneMemBlock(enc, index == 0, packed.data(), &packedLen, 1 << 16, &unpacked);
    EXPECT_EQ(SZR_OK, res);
    // A chunk that takes no input would loop forever, and unpacked - 1 would wrap.
    if (res != SZR_OK || unpacked == 0) break;
    packed.resize(packedLen);
    if (index == raw_index) {
      LzmaEnc_RestoreState(enc);
      // 0x02 is an uncompressed chunk without a dictionary reset. LZMA2 demands a reset on the
      // first chunk, so raw_index must not be 0; -1 matches no chunk and leaves them all
      // compressed.
      stream.push_back(0x02);
      put_be16(stream, unpacked - 1);
      stream.insert(stream.end(), input.begin() + ptrdiff_t(done), input.begin() + ptrdiff_t(done + unpacked));
    } else {
      // 0xE0 resets dictionary and state and announces new properties, as the first chunk must;
      // 0x80 continues with the current state. The low five bits hold the top bits of the unpacked
      // size minus one.
      stream.push_back(uint8_t((index == 0 ? 0xE0 : 0x80) | ((unpacked - 1) >> 16)));
      put_be16(stream, (unpacked - 1) & 0xFFFF);
      put_be16(stream, uint32_t(packedLen - 1));
      // The properties byte goes only with 0xE0, and carries lc, lp and pb. The dictionary size is
      // not part of the stream, so the decoders get it separately.
      if (index == 0) stream.push_back(header[0]);
      stream.insert(stream.end(), packed.begin(), packed.end());
    }
    done += unpacked;
    ++index;
  }
  // A zero control byte ends the LZMA2 stream.
  stream.push_back(0x00);
  LzmaEnc_Destroy(enc, &g_Alloc, &g_Alloc);
  *chunk_count = unsigned(index);
  return stream;
}

TEST(LzmaEnc, ChunksDecodeAsLzma2) {
  const bytes input = fixtures::cat(fixtures::sample_prefix("alice29.txt", 150000), fixtures::random_bytes(60000, 5));
  for (int level : {0, 5}) {
    for (int raw : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " raw chunk " << raw);
      unsigned chunks = 0;
      const bytes stream = lzma2_from_chunks(input, level, raw, &chunks);
      // With at least three chunks, raw chunk 1 is followed by a compressed one, which decodes
      // only if the restored state matches the decoder's.
      EXPECT_GE(chunks, 3u);
      bytes out;
      EXPECT_TRUE(lzma_oracle::decode_lzma2(stream, 1 << 20, input.size(), out));
      EXPECT_TRUE(out == input);
      // fastlzma2's chunk decoder reads the same chunks as a frame without a
      // checksum: property 16 is the 1 MiB dictionary.
      bytes frame = {16};
      frame.insert(frame.end(), stream.begin(), stream.end());
      bytes flat(input.size(), 0xFF);
      EXPECT_EQ(input.size(), FL2_decompress(flat.data(), flat.size(), frame.data(), frame.size()));
      EXPECT_TRUE(flat == input);
    }
  }
}

TEST(LzmaEnc, ChunkWithNoRoom) {
  const bytes input = fixtures::text(1000);
  const LzmaEncProps p = level_props(3);
  LzmaEnc* enc = LzmaEnc_Create(&g_Alloc);
  ASSERT_EQ(SZR_OK, LzmaEnc_SetProps(enc, &p));
  ASSERT_EQ(SZR_OK, LzmaEnc_MemPrepare(enc, input.data(), input.size(), 0, &g_Alloc, &g_Alloc));
  bytes out(100);
  size_t len = out.size();
  uint32_t unpacked = 500;
  // The buffer has 100 bytes, but the packed limit, where lzma2_from_chunks passes 64 KiB, is 0.
  // The call must fail and leave both in-out sizes as they were passed.
  EXPECT_EQ(SZR_OUTPUT_FULL, LzmaEnc_CodeOneMemBlock(enc, 1, out.data(), &len, 0, &unpacked));
  EXPECT_EQ(100u, len);
  EXPECT_EQ(500u, unpacked);
  LzmaEnc_Destroy(enc, &g_Alloc, &g_Alloc);
}

}  // namespace
