// Tornado's greedy and lazy compressors: the streams they write for known
// inputs, round trips of every preset and instance through window moves,
// the lazy parser's decisions, table detection, and the failures: a cut
// stream, a bad method, a failed read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tor_compress_chunk.h"
#include "tor_method.h"
#include "tornado.h"

namespace {

using namespace tornado;
using fixtures::bytes;

bytes str(const char* s) { return bytes(s, s + std::strlen(s)); }

bytes compress(int method, const bytes& in, size_t cap) {
  bytes out(cap + 1);
  const uint32_t n = tor_compress(uint8_t(method), in.data(), uint32_t(in.size()), out.data(), uint32_t(cap));
  out.resize(n);
  return out;
}
bytes compress(int method, const bytes& in) { return compress(method, in, in.size() + in.size() / 6 + 16384); }

bytes decompress(const bytes& stream, size_t size) {
  bytes out(size + 1);
  const uint32_t n = tor_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(size));
  out.resize(n);
  return out;
}

// ---- Streaming through a callback ----

struct Io {
  const bytes* in = nullptr;
  size_t pos = 0;
  size_t piece = 1 << 30;  // most bytes handed out per "read"
  size_t fail_at = ~size_t(0);  // "read" answers -3 once this many bytes went out
  bytes out;
  int progress_calls = 0;
  int64_t progress_in = 0;
};

int io_callback(const char* what, void* buf, int size, void* aux) {
  Io& io = *static_cast<Io*>(aux);
  if (!std::strcmp(what, "read")) {
    if (io.pos >= io.fail_at) return -3;
    const size_t n = std::min({size_t(size), io.in->size() - io.pos, io.piece, io.fail_at - io.pos});
    std::memcpy(buf, io.in->data() + io.pos, n);
    io.pos += n;
    return int(n);
  }
  if (!std::strcmp(what, "write")) {
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    io.out.insert(io.out.end(), b, b + size);
    return size;
  }
  if (!std::strcmp(what, "progress")) {
    ++io.progress_calls;
    io.progress_in += static_cast<int64_t*>(buf)[0];
  }
  return 0;
}

int stream_compress(PackMethod m, const bytes& in, Io& io) {
  io.in = &in;
  return tor_compress(m, io_callback, &io, nullptr, -1);
}

// ---- A coder that records what the parser decides ----

struct Item {
  int len;  // 0: literal, -1: table record
  uint32_t dist;
  uint8_t byte;
  int table_size, table_count;
};

// Checks every match against the window as it is coded and keeps the items,
// so that the output can be rebuilt apart from the codec's own coders.
struct RecordingCoder {
  static inline std::vector<Item>* items = nullptr;
  static inline bytes* header = nullptr;
  static inline int bad_matches = 0;
  RecordingCoder(int, tor_callback, void*, uint32_t, uint32_t) {}
  void put8(unsigned v) { header->push_back(uint8_t(v)); }
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) header->push_back(uint8_t(v >> (8 * i)));
  }
  int encode(int len, const uint8_t* cur, const uint8_t* match, int min) {
    if (len < min) {
      items->push_back({0, 0, *cur, 0, 0});
      return 0;
    }
    if (len != kEndMarker && (match >= cur || std::memcmp(cur, match, size_t(len)) != 0)) ++bad_matches;
    items->push_back({len, uint32_t(cur - match), 0, 0, 0});
    return 1;
  }
  void encode_table(int size, int count) { items->push_back({-1, 0, 0, size, count}); }
  void flush() {}
  int finish() { return 0; }
  int error() const { return 0; }
  uint64_t outsize() const { return items->size(); }
  void before_shift(uint8_t*) {}
  void after_shift(uint8_t*) {}
};

struct Recorded {
  int result = 0;
  std::vector<Item> items;
  bytes header;
  bytes rebuilt;  // the input as the items give it, tables restored
  int tables = 0;
  int bad_matches = 0;
};

// Undoes a table's difference form in place.
void undiff(uint8_t* t, int s, int c) {
  for (int i = 1; i < c; ++i) {
    unsigned carry = 0;
    for (int k = 0; k < s; ++k) {
      const unsigned v = t[i * s + k] + t[(i - 1) * s + k] + carry;
      t[i * s + k] = uint8_t(v);
      carry = v >> 8;
    }
  }
}

template <class MF, int kMin>
Recorded record(PackMethod m, const bytes& in, size_t piece = 1 << 30) {
  Recorded r;
  RecordingCoder::items = &r.items;
  RecordingCoder::header = &r.header;
  RecordingCoder::bad_matches = 0;
  uint32_t e = std::max<uint32_t>(uint32_t(m.buffer), 32768);
  e = (e + 4095) / 4096 * 4096;
  adapt_tornado_method(m, e);
  bytes window(size_t(e) + 1200);
  Io io;
  io.in = &in;
  io.piece = piece;
  r.result = tor_compress_chunk<MF, RecordingCoder, kMin>(m, io_callback, &io, window.data(), -1);
  r.bad_matches = RecordingCoder::bad_matches;
  std::vector<std::pair<size_t, Item>> tables;
  for (const Item& it : r.items) {
    if (it.len == 0) {
      r.rebuilt.push_back(it.byte);
    } else if (it.len == -1) {
      tables.push_back({r.rebuilt.size(), it});
    } else if (it.len != kEndMarker) {
      if (it.dist == 0 || it.dist > r.rebuilt.size()) {
        ++r.bad_matches;
        break;
      }
      for (int i = 0; i < it.len; ++i) r.rebuilt.push_back(r.rebuilt[r.rebuilt.size() - it.dist]);
    }
  }
  for (auto& [pos, it] : tables) {
    if (pos + size_t(it.table_size) * size_t(it.table_count) <= r.rebuilt.size())
      undiff(r.rebuilt.data() + pos, it.table_size, it.table_count);
  }
  r.tables = int(tables.size());
  return r;
}

bytes ramp16(size_t count, int start, int step) {
  bytes b;
  for (size_t i = 0; i < count; ++i) {
    const int v = start + int(i) * step;
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

// 32-bit values whose upper halves climb by 3 per element.
bytes ramp32(size_t count) {
  bytes b;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = (1000u + 3u * uint32_t(i)) << 16 | uint32_t(i * 7919u & 0xFFFF);
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
  }
  return b;
}

using fixtures::cat;

// About 600 KB: text, random, runs, 16- and 32-bit ramps, sample pieces.
bytes mix() {
  bytes m = fixtures::text(150000);
  m = cat(m, fixtures::random_bytes(60000, 4));
  m = cat(m, bytes(20000, 'z'));
  m = cat(m, ramp16(9000, 300, 7));
  m = cat(m, fixtures::text(100000));
  m = cat(m, ramp32(6000));
  m = cat(m, fixtures::periodic(30000, 3));
  m = cat(m, fixtures::sample_prefix("kppkn.gtb", 120000));
  m = cat(m, fixtures::text(90000));
  return m;
}

// ---- Streams ----

TEST(TornadoCompress, WritesTheDerivedStreams) {
  const bytes E = fixtures::hex("FF 3F FE FF FF 3F FB FF FF FF");
  struct Case {
    int method;
    const char* input;
    bytes stream;
  } cases[] = {
      {1, "", cat(fixtures::hex("01 04 00 80 00 00 03 00 00 00"), E)},
      {1, "abcd", cat(fixtures::hex("01 04 00 80 00 00 00 03 00 00 61 62 63 64"), E)},
      {2, "", fixtures::hex("02 04 00 80 00 00 FF C5 FD FF FF FF 7F A7 1F")},
      {2, "abcd", fixtures::hex("02 04 00 80 00 00 61 C4 8C 21 F3 5F DC FF FF FF FF 77 FA 01")},
      {3, "", fixtures::hex("03 04 00 80 00 00 AA 99 FD FF 7F FF 7F A7 1F")},
      {3, "abcd", fixtures::hex("03 04 00 80 00 00 CE 3A E7 BC 0B AA 99 FD FF 7F FF 7F A7 1F")},
      {5, "", fixtures::hex("04 02 00 80 00 00 00 FD 07 0B 3A 30 FF 7F 9A 6C 86 00 00")},
      {5, "abcd", fixtures::hex("04 02 00 80 00 00 00 1E 59 8D 6A B6 C9 AF 8C 0D 3B FF FA 25 F1 C4 00 00")},
  };
  for (const Case& c : cases) {
    const bytes in = str(c.input);
    EXPECT_EQ(compress(c.method, in), c.stream) << "method " << c.method << " on \"" << c.input << "\"";
  }
}

// Beyond the row's round trips over the fixture table: the window's edges,
// runs, tables, incompressible data, and the presets the row does not reach.
TEST(TornadoCompress, RoundTripsEveryMethod) {
  std::vector<fixtures::fixture> inputs;
  for (size_t n : {1, 2, 3, 4, 5, 599, 600, 601}) inputs.push_back({"text" + std::to_string(n), fixtures::text(n)});
  inputs.push_back({"run", bytes(5000, 7)});
  inputs.push_back({"ramps between text",
                    cat(cat(cat(fixtures::text(3000), ramp16(500, 1000, 10)), fixtures::text(2000)), ramp32(400))});
  inputs.push_back({"random 256 KiB", fixtures::random_bytes(262144, 12)});
  std::vector<int> methods;
  for (int m = 1; m <= 16; ++m) methods.push_back(m);
  for (int m = 21; m <= 27; ++m) methods.push_back(m);
  for (int method : methods) {
    for (const fixtures::fixture& f : inputs) {
      SCOPED_TRACE("method " + std::to_string(method) + " on " + f.name);
      // Room for incompressible data at 1.25 bytes per byte.
      const bytes z = compress(method, f.data, f.data.size() * 2 + 16384);
      ASSERT_FALSE(z.empty());
      EXPECT_EQ(decompress(z, f.data.size()), f.data);
    }
  }
}

// Every instance through the streaming interface with a 64 KiB window over
// the mix: the window moves many times, the decoder's window wraps, tables
// lie across moves.
TEST(TornadoCompress, StreamingInstancesRoundTripThroughWindowMoves) {
  const bytes in = mix();
  for (int method : {1, 2, 3, 4, 5, 6, 7, 10, 21, 25}) {
    SCOPED_TRACE("method " + std::to_string(method));
    PackMethod m = method < 20 ? std_Tornado_method[method] : second_Tornado_method[method - 20];
    m.buffer = 65536;
    Io io;
    ASSERT_EQ(stream_compress(m, in, io), 0);
    EXPECT_EQ(io.progress_in, int64_t(in.size()));
    EXPECT_EQ(decompress(io.out, in.size()), in);
  }
  // Presets 7 to 10 code with the coder the encoding names.
  for (int encoding = 1; encoding <= 3; ++encoding) {
    for (int method : {7, 10}) {
      SCOPED_TRACE("method " + std::to_string(method) + " with encoding " + std::to_string(encoding));
      PackMethod m = std_Tornado_method[method];
      m.buffer = 65536;
      m.encoding = encoding;
      m.table_detection = encoding >= 3;
      Io io;
      ASSERT_EQ(stream_compress(m, in, io), 0);
      EXPECT_EQ(io.out[0], encoding);
      EXPECT_EQ(decompress(io.out, in.size()), in);
    }
  }
}

TEST(TornadoCompress, SmallReadsGiveTheSameStream) {
  const bytes in = cat(fixtures::text(70000), ramp16(300, 5000, 3));
  for (int method : {1, 4, 5, 7}) {
    SCOPED_TRACE("method " + std::to_string(method));
    PackMethod m = std_Tornado_method[method];
    m.buffer = 65536;
    Io whole;
    ASSERT_EQ(stream_compress(m, in, whole), 0);
    for (size_t piece : {1, 3, 7}) {
      Io io;
      io.piece = piece;
      ASSERT_EQ(stream_compress(m, in, io), 0);
      EXPECT_EQ(decompress(io.out, in.size()), in) << piece;
    }
    Io again;
    ASSERT_EQ(stream_compress(m, in, again), 0);
    EXPECT_EQ(again.out, whole.out);
  }
}

// ---- Failures ----

TEST(TornadoCompress, AStreamThatDoesNotFitGivesNothing) {
  const bytes in = fixtures::random_bytes(262144, 77);
  // 1.25 bytes per literal do not fit the benchmark's capacity.
  EXPECT_TRUE(compress(1, in, in.size() + in.size() / 6 + 16384).empty());
  // A capacity of exactly the stream's size gives that stream.
  const bytes whole = compress(1, in, in.size() * 2);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(compress(1, in, whole.size()), whole);
  EXPECT_TRUE(compress(1, in, whole.size() - 1).empty());
}

TEST(TornadoCompress, MethodsWithoutACompressorAreRefused) {
  const bytes in = fixtures::text(1000);
  struct Case {
    const char* what;
    int encoding, table_detection, width, finder, parser, hash3;
  } cases[] = {
      {"kind 4", 4, 0, 4, 4, 2, 1},
      {"kind 24", 4, 0, 4, 24, 2, 2},
      {"byte coder with 4-slot rows", 1, 0, 4, 0, 1, 0},
      {"byte coder with tables", 1, 1, 1, 0, 1, 0},
      {"bit coder with tables", 2, 1, 8, 5, 2, 2},
      {"greedy Huffman with a short-match table", 3, 0, 2, 14, 1, 1},
  };
  for (const Case& c : cases) {
    PackMethod m = std_Tornado_method[7];
    m.encoding = c.encoding;
    m.table_detection = c.table_detection;
    m.hash_row_width = c.width;
    m.match_finder = c.finder;
    m.parser = c.parser;
    m.hash3 = c.hash3;
    ASSERT_TRUE(is_tornado_method_valid(m)) << c.what;
    Io io;
    EXPECT_EQ(stream_compress(m, in, io), TOR_ERROR_METHOD) << c.what;
    EXPECT_EQ(io.pos, 0u) << c.what;
    EXPECT_TRUE(io.out.empty()) << c.what;
  }
}

TEST(TornadoCompress, OutputBufferSizes) {
  EXPECT_EQ(compressor_outbuf(1 << 20, -1), 262144u);
  EXPECT_EQ(compressor_outbuf(65536, -1), 65536u + 512);
  EXPECT_EQ(compressor_outbuf(0, 1000), 1000u + 250 + 512);
  // 1.75 GiB in memory: beyond a signed 32-bit value, not wrapped.
  EXPECT_EQ(compressor_outbuf(0, 0x70000000), uint64_t(0x70000000) + 0x1C000000 + 512);
}

TEST(TornadoCompress, AFailedReadEndsTheCall) {
  const bytes in = fixtures::text(400000);
  for (int method : {1, 5, 10}) {
    Io io;
    io.fail_at = 300000;
    PackMethod m = std_Tornado_method[method];
    m.buffer = 1 << 20;
    EXPECT_EQ(stream_compress(m, in, io), -3) << method;
  }
}

// ---- The parser's decisions ----

TEST(TornadoCompress, LazyDecisions) {
  using C = LazyChoice;
  struct Case {
    uint32_t m, t, W, o;
    bool extends;
    C expect;
  } cases[] = {
      {5, 1000, 5, 10, false, C::kLiteral},   // a near look-ahead: 10 < 1000 / 4
      {5, 1000, 5, 300, false, C::kCurrent},  // not near enough
      {5, 1000, 5, 249, false, C::kLiteral},  // 249 < 250
      {5, 1000, 5, 250, false, C::kCurrent},
      {5, 1000, 6, 64063, false, C::kLiteral},   // one longer: 64063 / 64 = 1000 <= 1000
      {5, 1000, 6, 64064, false, C::kCurrent},   // 1001 > 1000
      {5, 1000, 7, 1u << 30, false, C::kLiteral},  // two longer: always
      {5, 6400, 4, 99, false, C::kLiteral},        // one shorter but 64 times nearer
      {5, 6400, 4, 100, false, C::kCurrent},
      {1, 0, 4, 100, false, C::kLiteral},  // no current match
      {1, 0, 1, 0, false, C::kLiteral},
      // Extended back over p: length W + 1 at o.
      {5, 1000, 4, 999, true, C::kExtended},   // W + 1 = m, nearer
      {5, 1000, 4, 1000, true, C::kCurrent},   // not nearer, and no literal rule holds
      {5, 1000, 5, 64063, true, C::kExtended},  // one longer, 1000 <= 1000
      {5, 1000, 5, 64064, true, C::kCurrent},
      {5, 1000, 6, 1u << 30, true, C::kExtended},
      {5, 6400, 3, 99, true, C::kExtended},  // W + 2 = m, 64 times nearer
      {5, 6400, 3, 100, true, C::kCurrent},
      {1, 0, 2, 5, true, C::kExtended},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lazy_choice(c.m, c.t, c.W, c.o, c.extends), c.expect)
        << c.m << " at " << c.t << ", look-ahead " << c.W << " at " << c.o << (c.extends ? " extending" : "");
}

// The parsers' items rebuild the input, every match agrees with the window,
// and nothing matches into the last 600 bytes or the first four.
template <class MF, int kMin>
void check_items(const char* what, int method, const bytes& in, int buffer = 65536) {
  SCOPED_TRACE(what);
  PackMethod m = std_Tornado_method[method];
  m.buffer = buffer;
  const Recorded r = record<MF, kMin>(m, in);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.bad_matches, 0);
  EXPECT_EQ(r.rebuilt, in);
  ASSERT_FALSE(r.items.empty());
  EXPECT_EQ(r.items.back().len, kEndMarker);
  // The tail: the last 600 bytes (fewer for short inputs) are literals.
  size_t tail = 0;
  for (size_t i = r.items.size() - 1; i-- > 0 && r.items[i].len == 0;) ++tail;
  EXPECT_GE(tail, std::min<size_t>(600, in.size()));
  for (size_t i = 0; i < std::min<size_t>(4, r.items.size() - 1); ++i) EXPECT_EQ(r.items[i].len, 0);
}

TEST(TornadoCompress, ParsersCodeRealMatchesOnly) {
  const bytes in = mix();
  check_items<MatchFinder1, 4>("MatchFinder1", 1, in);
  check_items<MatchFinder2, 4>("MatchFinder2", 3, in);
  check_items<CachingMatchFinder<4>, 4>("CachingMatchFinder<4>", 4, in);
  check_items<LazyMatching<LazyCaching4>, 2>("lazy Hash3<CachingMatchFinder<4>>", 5, in);
  check_items<LazyMatching<LazyCycled5>, 2>("lazy Hash3<CombineMF<CycledCachingMatchFinder<5>, ...>>", 7, in);
  check_items<LazyMatching<LazyCycled7>, 2>("lazy Hash3<CombineMF<CycledCachingMatchFinder<7>, ...>>", 10, in);
  check_items<MatchFinder1, 4>("MatchFinder1, a run of 1,000", 1, bytes(1000, 'q'));
  check_items<LazyMatching<LazyCaching4>, 2>("lazy, a short text", 5, fixtures::text(300));
}

int count_tables(const Recorded& r, int size) {
  int n = 0;
  for (const Item& it : r.items) n += it.len == -1 && it.table_size == size;
  return n;
}

TEST(TornadoCompress, TablesAreFoundAndRestored) {
  const bytes text = fixtures::text(5000);
  // 40 16-bit values 1000, 1010, ... after 990, inside text.
  const bytes run40 = cat(cat(text, ramp16(41, 990, 10)), fixtures::text(3000));
  const bytes ramp = cat(cat(text, ramp32(300)), fixtures::text(3000));
  for (int method : {5, 6}) {
    const Recorded r = record<LazyMatching<LazyCaching4>, 2>(std_Tornado_method[method], run40);
    EXPECT_EQ(r.rebuilt, run40);
    EXPECT_GE(count_tables(r, 2), 1) << method;
    for (const Item& it : r.items)
      if (it.len == -1) EXPECT_GE(it.table_count, 38);
  }
  {
    const Recorded r = record<MatchFinder2, 4>(std_Tornado_method[3], ramp);
    EXPECT_EQ(r.rebuilt, ramp);
    EXPECT_GE(count_tables(r, 4), 1);
    EXPECT_EQ(count_tables(r, 2), 0);  // the greedy parsers look for 4-byte tables only
  }
  {
    const Recorded r = record<CachingMatchFinder<4>, 4>(std_Tornado_method[4], ramp);
    EXPECT_EQ(r.rebuilt, ramp);
    EXPECT_GE(count_tables(r, 4), 1);
  }
  // Equal values and runs of 20 bytes or fewer are no tables.
  bytes equal = text;
  for (int i = 0; i < 200; ++i) equal = cat(equal, bytes{0x34, 0x12});
  const bytes short_run = cat(cat(text, ramp16(10, 990, 10)), fixtures::text(3000));
  for (const bytes* in : std::vector<const bytes*>{&equal, &short_run}) {
    const Recorded r = record<LazyMatching<LazyCaching4>, 2>(std_Tornado_method[5], *in);
    EXPECT_EQ(r.rebuilt, *in);
    EXPECT_EQ(r.tables, 0);
  }
  // The streams decode to the plain values.
  for (int method : {3, 4, 5, 6}) {
    EXPECT_EQ(decompress(compress(method, run40), run40.size()), run40) << method;
    EXPECT_EQ(decompress(compress(method, ramp), ramp.size()), ramp) << method;
  }
}

}  // namespace
