// Tornado decoding loop: headers, the window and its checks, data tables,
// cut and corrupt streams, refused writes, and round trips of coder-built
// streams through both interfaces.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tests/codecs/tornado/tor_streams.h"

namespace {

using fixtures::hex;
using tor_test::bytes;

const std::string kEnd = " FF 3F FE FF FF 3F FB FF FF FF";

bytes hexs(const std::string& s) { return hex(s.c_str()); }

// A byte-coder stream (min 4) from items; a match is coded from its length
// and distance only.
struct byte_stream {
  tor_test::coder_sink<LZ77_ByteCoder> s{1};
  uint8_t at[16] = {};
  explicit byte_stream(uint32_t bufsize) { tor_test::put_header(s.coder, 1, 4, bufsize); }
  byte_stream& lit(uint8_t c) {
    s.coder.encode(0, &c, &c, 4);
    return *this;
  }
  byte_stream& lits(const bytes& b) {
    for (uint8_t c : b) lit(c);
    return *this;
  }
  byte_stream& match(uint32_t len, uint32_t dist) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(at) + 8;
    s.coder.encode(int(len), at + 8, reinterpret_cast<const uint8_t*>(p - dist), 4);
    return *this;
  }
  byte_stream& table(uint32_t k, uint32_t count) { return match(0x3FFFFFFF + k, count); }
  bytes end() {
    match(0x3FFFFFFF, 0x3FFFFFFF);
    s.coder.finish();
    return s.io.out;
  }
};

bytes le16_run(int first, int step, int n) {
  bytes b;
  for (int i = 0; i < n; ++i) {
    const uint16_t v = uint16_t(first + step * i);
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  }
  return b;
}

TEST(TornadoDecode, HeaderAndEncodingErrors) {
  struct {
    const char* stream;
    int result;
  } cases[] = {
      {"", TOR_ERROR_HEADER},
      {"01", TOR_ERROR_HEADER},
      {"01 04 00 80 00", TOR_ERROR_HEADER},
      {"00 04 00 80 00 00 03 00 00 00", TOR_ERROR_DATA},
      {"05 04 00 80 00 00 03 00 00 00", TOR_ERROR_DATA},
      {"01 04 00 80 00 00", TOR_ERROR_DATA},  // no data at all: -7 at once
      {"02 04 00 80 00 00", TOR_ERROR_DATA},
      {"03 04 00 80 00 00", TOR_ERROR_DATA},
      {"04 02 00 80 00 00", TOR_ERROR_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const bytes s = hex(c.stream);
    EXPECT_EQ(c.result, tor_test::stream_decode(s).result);
    uint32_t n = 1;
    tor_test::oneshot_decode(s, 100, &n);
    EXPECT_EQ(0u, n);
  }
}

TEST(TornadoDecode, HeaderBufferSizeIsCheckedIn64Bits) {
  // Above 1 GiB the window and the length limit would overflow: refused.
  EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(hexs("01 04 FF FF FF FF 03 00 00 00" + kEnd)).result);
  EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(hexs("01 04 01 00 00 40 03 00 00 00" + kEnd)).result);
  EXPECT_EQ(0, tor_test::stream_decode(hexs("01 04 00 00 00 40 03 00 00 00" + kEnd)).result);
}

TEST(TornadoDecode, WindowLimits) {
  const bytes abc = {'a', 'b', 'c', 'd', 'e'};
  struct {
    const char* name;
    uint32_t bufsize;
    uint32_t dist;
    size_t before;
    int result;
  } cases[] = {
      {"distance = bytes output", 1 << 20, 5, 5, 0},
      {"distance = bytes output + 1", 1 << 20, 6, 5, TOR_ERROR_DATA},
      {"distance 0", 1 << 20, 0, 5, TOR_ERROR_DATA},
      {"distance above a 1 MiB window", 1 << 20, 1048577, 1048580, TOR_ERROR_DATA},
      {"distance = a 1 MiB window", 1 << 20, 1048576, 1048580, 0},
      {"64 KiB header: 256 KiB window", 65536, 262144, 262150, 0},
      {"64 KiB header: beyond 256 KiB", 65536, 262145, 262150, TOR_ERROR_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    byte_stream b(c.bufsize);
    b.lits(abc);
    for (size_t have = 5; have < c.before;) {  // lengths within twice the buffer size
      const size_t n = std::min<size_t>(c.before - have, 100000);
      b.match(uint32_t(n), 5);
      have += n;
    }
    b.match(4, c.dist);
    const tor_test::decoded d = tor_test::stream_decode(b.end());
    EXPECT_EQ(c.result, d.result);
    if (c.result == 0) {
      ASSERT_EQ(c.before + 4, d.out.size());
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.out[c.before - c.dist + i], d.out[c.before + i]);
    }
  }
  // Length 0x3FFFFFFF at another distance than the end marker's.
  EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(byte_stream(4096).lits(abc).match(0x3FFFFFFF, 5).end()).result);
}

TEST(TornadoDecode, MatchesAcrossTheRingEnd) {
  // 256 KiB window: a long match runs over its end and is written in two
  // segments; later matches reach back across the wrap.
  const bytes head = fixtures::random_bytes(1000, 7);
  byte_stream b(65536);
  b.lits(head).match(131000, 1000).match(130000, 1000).match(3000, 262000).match(300, 1).lit('z');
  bytes expect = head;
  while (expect.size() < 262000) expect.push_back(expect[expect.size() - 1000]);
  for (int i = 0; i < 3000; ++i) expect.push_back(expect[expect.size() - 262000]);
  for (int i = 0; i < 300; ++i) expect.push_back(expect.back());
  expect.push_back('z');
  const bytes s = b.end();
  const tor_test::decoded d = tor_test::stream_decode(s);
  EXPECT_EQ(0, d.result);
  EXPECT_EQ(2, d.writes);
  EXPECT_EQ(expect, d.out);
  EXPECT_EQ(expect, tor_test::oneshot_decode(s, expect.size()));
}

TEST(TornadoDecode, TableRecordsRestorePlainValues) {
  const bytes plain = le16_run(1000, 10, 40);
  bytes diff = le16_run(1000, 10, 1);
  const bytes tens = le16_run(10, 0, 39);
  diff.insert(diff.end(), tens.begin(), tens.end());
  // Element sizes 1 to 4 are what encoders write; a table may also start
  // right at the stream start.
  const bytes s = byte_stream(1 << 20).table(2, 40).lits(diff).lit('!').end();
  bytes expect = plain;
  expect.push_back('!');
  EXPECT_EQ(expect, tor_test::stream_decode(s).out);
  // The window keeps the difference form: a later match copies it.
  const bytes s2 = byte_stream(1 << 20).lit('#').table(2, 40).lits(diff).match(80, 80).end();
  bytes expect2 = {'#'};
  expect2.insert(expect2.end(), plain.begin(), plain.end());
  expect2.insert(expect2.end(), diff.begin(), diff.end());
  const tor_test::decoded d2 = tor_test::stream_decode(s2);
  EXPECT_EQ(0, d2.result);
  EXPECT_EQ(expect2, d2.out);
}

TEST(TornadoDecode, TableAcrossTheWindowEnd) {
  // A 256 KiB window; the output block boundary (the wrap) falls inside the
  // table: well inside, or inside its first element.
  for (uint32_t k : {2u, 4u})
    for (size_t before : {size_t(40 + k), size_t(k + 1), size_t(1)}) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(before));
      const size_t start = 262144 - before;
      const int count = 60;
      bytes plain, diff;
      uint64_t prev = 0;
      for (int i = 0; i < count; ++i) {
        const uint64_t v = 70000 + 37 * uint64_t(i) * uint64_t(i);
        const uint64_t d = i ? v - prev : v;
        prev = v;
        for (uint32_t j = 0; j < k; ++j) plain.push_back(uint8_t(v >> (8 * j))), diff.push_back(uint8_t(d >> (8 * j)));
      }
      byte_stream b(262144);
      b.lit('q').match(uint32_t(start - 1), 1).table(k, count).lits(diff).match(50, 300);
      bytes expect(start, 'q');
      expect.insert(expect.end(), plain.begin(), plain.end());
      bytes window(start, 'q');
      window.insert(window.end(), diff.begin(), diff.end());
      for (int i = 0; i < 50; ++i) window.push_back(window[window.size() - 300]), expect.push_back(window.back());
      const tor_test::decoded d = tor_test::stream_decode(b.end());
      EXPECT_EQ(0, d.result);
      EXPECT_TRUE(expect == d.out);
    }
}

TEST(TornadoDecode, TableRecordSizes) {
  // k x count in 64 bits against twice the buffer size; element sizes above
  // 4 are refused (no encoder writes them, and larger ones could start a
  // continuing record beyond the window's slack).
  const std::string h = "01 04 00 00 10 00 0F 00 00 00";
  EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(hexs(h + " FE 00 00 40 FC 01 00 00" + kEnd)).result);
  EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(hexs(h + " FF 40 FE FF FF 3F FF 00 00 00" + kEnd)).result);
  EXPECT_EQ(0, tor_test::stream_decode(hexs(h + " FE FF FF 3F FF 01 00 00" + kEnd)).result);
  for (uint32_t k = 1; k <= 6; ++k)
    EXPECT_EQ(k <= 4 ? 0 : TOR_ERROR_DATA,
              tor_test::stream_decode(byte_stream(1 << 20).table(k, 3).lits(bytes(3 * k, 1)).end()).result)
        << k;
  // Many records: the list is flushed when its room runs out.
  byte_stream many(1 << 20);
  for (int i = 0; i < 25000; ++i) many.table(1, 2).lit(1).lit(1);
  const tor_test::decoded d = tor_test::stream_decode(many.end());
  EXPECT_EQ(0, d.result);
  bytes expect;
  for (int i = 0; i < 25000; ++i) expect.push_back(1), expect.push_back(2);
  EXPECT_EQ(expect, d.out);
}

// Streams of every encoding made by the coders over a plain match search.
std::vector<std::pair<std::string, bytes>> inputs() {
  return {{"empty", {}},
          {"one byte", {7}},
          {"text 5000", fixtures::text(5000)},
          {"random 3000", fixtures::random_bytes(3000, 3)},
          {"periodic 70000", fixtures::periodic(70000, 5)},
          {"alice", fixtures::sample_prefix("alice29.txt", 150000)},
          {"kppkn (tables)", fixtures::sample_prefix("kppkn.gtb", 100000)},
          {"geo", fixtures::sample_prefix("geo.protodata", 100000)}};
}

TEST(TornadoDecode, CoderBuiltStreamsRoundTrip) {
  for (int encoding = 1; encoding <= 4; ++encoding)
    for (const auto& [name, in] : inputs()) {
      SCOPED_TRACE(std::to_string(encoding) + " " + name);
      const bytes s = tor_test::naive_encode(encoding, in);
      const tor_test::decoded d = tor_test::stream_decode(s);
      EXPECT_EQ(0, d.result);
      EXPECT_TRUE(d.out == in);
      uint32_t n = 0;
      EXPECT_TRUE(tor_test::oneshot_decode(s, in.size(), &n) == in);
      EXPECT_EQ(in.size(), n);
    }
}

TEST(TornadoDecode, SmallReadsGiveTheSameOutput) {
  const bytes in = fixtures::sample_prefix("alice29.txt", 40000);
  for (int encoding = 1; encoding <= 4; ++encoding) {
    const bytes s = tor_test::naive_encode(encoding, in);
    for (size_t piece = 1; piece <= 7; ++piece) {
      const tor_test::decoded d = tor_test::stream_decode(s, piece);
      EXPECT_EQ(0, d.result) << encoding << " " << piece;
      EXPECT_TRUE(d.out == in) << encoding << " " << piece;
    }
  }
}

TEST(TornadoDecode, CutStreamsEndWithAnError) {
  // Every cut of a valid stream gives the exact input or a negative code,
  // and never hangs.
  const bytes in = fixtures::sample_prefix("alice29.txt", 400);
  for (int encoding = 1; encoding <= 4; ++encoding) {
    const bytes s = tor_test::naive_encode(encoding, in, 4096);
    for (size_t cut = 6; cut < s.size(); ++cut) {
      const tor_test::decoded d = tor_test::stream_decode(bytes(s.begin(), s.begin() + long(cut)));
      if (d.result == 0) EXPECT_TRUE(d.out == in) << encoding << " cut " << cut;
      else EXPECT_LT(d.result, 0);
    }
  }
}

TEST(TornadoDecode, RefusedWritesStopTheOneShot) {
  // 1 MB of output through a 256 KiB window: segments of 256 KiB. With room
  // for 600,000 bytes the third segment is refused and decoding stops; the
  // one-shot returns the bytes written.
  const bytes in = fixtures::periodic(1000000, 1000);
  for (int encoding = 1; encoding <= 4; ++encoding) {
    const bytes s = tor_test::naive_encode(encoding, in, 65536);
    uint32_t n = 0;
    const bytes out = tor_test::oneshot_decode(s, 600000, &n);
    EXPECT_EQ(524288u, n) << encoding;
    EXPECT_TRUE(bytes(in.begin(), in.begin() + 524288) == out);
  }
}

}  // namespace

namespace {

TEST(TornadoTables, DetectorFindsTheRunOf40Values) {
  // 990 before p, then 1000, 1010, ..., 1390, then values that break the run:
  // one table of 40 2-byte elements, turned into 1000, 10, 10, ...
  bytes b = le16_run(0, 0, 4);
  const size_t p = b.size() + 2;
  const bytes run = le16_run(990, 10, 41);
  b.insert(b.end(), run.begin(), run.end());
  for (int v : {5, 30000, 7, 25000, 3, 31000, 9, 20000, 1, 29000, 4, 30500}) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  b.resize(b.size() + 16);
  uint8_t* last[64][64];
  for (auto& row : last)
    for (auto& e : row) e = b.data();
  ASSERT_TRUE(data_table_trigger2(b.data() + p));
  int type = 0, items = 0;
  uint8_t* end = nullptr;
  ASSERT_TRUE(check_for_data_table<2>(type, items, b.data() + p, b.data() + b.size() - 16, end, b.data(), last));
  EXPECT_EQ(2, type);
  EXPECT_EQ(40, items);
  EXPECT_EQ(b.data() + p + 80, end);
  bytes expect = le16_run(1000, 0, 1);
  const bytes tens = le16_run(10, 0, 39);
  expect.insert(expect.end(), tens.begin(), tens.end());
  EXPECT_EQ(expect, bytes(b.begin() + long(p), b.begin() + long(p) + 80));
  // Scanning went past the table: no second look before that point.
  EXPECT_FALSE(check_for_data_table<2>(type, items, b.data() + p + 2, b.data() + b.size() - 16, end, b.data(), last));
  // The run alone, reaching the end of the data, is never announced.
  bytes alone = le16_run(0, 0, 4);
  alone.insert(alone.end(), run.begin(), run.end());
  for (auto& row : last)
    for (auto& e : row) e = alone.data();
  EXPECT_FALSE(check_for_data_table<2>(type, items, alone.data() + p, alone.data() + alone.size(), end, alone.data(), last));
  // Equal values are no table.
  bytes flat = le16_run(1000, 0, 60);
  for (auto& row : last)
    for (auto& e : row) e = flat.data();
  EXPECT_FALSE(check_for_data_table<2>(type, items, flat.data() + 2, flat.data() + flat.size(), end, flat.data(), last));
}

TEST(TornadoInterface, MethodsWithoutAPresetWriteNothing) {
  const bytes in = fixtures::text(1000);
  for (int method : {0, 17, 18, 19, 20, 28, 100, 255}) {
    bytes out(4000, 0xAA);
    EXPECT_EQ(0u, tor_compress(uint8_t(method), in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())))
        << method;
    EXPECT_EQ(bytes(4000, 0xAA), out);
  }
}

}  // namespace

namespace {

TEST(TornadoDecode, ItemsAcrossInputPortions) {
  // Streams longer than one 256 KiB input portion: flag words and long
  // items (the 8-byte 0xFE form) fall across the refill point at each
  // alignment.
  for (int shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    byte_stream b(1 << 20);
    bytes expect;
    for (int k = 0; k < shift; ++k) b.lit('y'), expect.push_back('y');
    while (b.s.coder.outsize() < 262144 - 600) b.lit('x'), expect.push_back('x');
    for (uint32_t k = 0; k < 300; ++k) {
      const uint32_t len = 4 + 254 + k % 7;
      b.match(len, 1);
      expect.insert(expect.end(), len, expect.back());
      if (k % 5 == 0) b.lit('x'), expect.push_back('x');
    }
    const bytes s = b.end();
    for (size_t piece : {size_t(SIZE_MAX), size_t(4093 + shift)}) {
      const tor_test::decoded d = tor_test::stream_decode(s, piece);
      EXPECT_EQ(0, d.result);
      EXPECT_TRUE(d.out == expect);
    }
  }
  // The other encodings over input that barely compresses.
  const bytes in = fixtures::random_bytes(270000, 11);
  for (int encoding = 2; encoding <= 4; ++encoding) {
    const bytes st = tor_test::naive_encode(encoding, in);
    EXPECT_GT(st.size(), 262144u);
    const tor_test::decoded d = tor_test::stream_decode(st);
    EXPECT_EQ(0, d.result) << encoding;
    EXPECT_TRUE(d.out == in) << encoding;
  }
}

}  // namespace
