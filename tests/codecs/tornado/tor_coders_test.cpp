// Tornado byte and bit coders, output flushing, slot tables, the one-shot
// callback and the input stream's refill point.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tests/codecs/tornado/tor_streams.h"

namespace {

using fixtures::hex;
using tor_test::bytes;

TEST(TornadoByteCoder, ItemForms) {
  struct {
    int len;
    uint32_t dist;
    uint32_t kind;
    const char* bytes;
  } cases[] = {
      {4 + 15, 4095, 1, "FF FF"},                    // short: D in 12 bits, L in 4
      {4 + 16, 1, 2, "01 00 40"},                    // medium: D in 18 bits, L in 6
      {4 + 63, 262143, 2, "FF FF FF"},
      {4 + 64, 1, 3, "40 01 00 00"},                 // long: L byte, then D in 24 bits
      {4 + 15, 4096, 2, "00 10 3C"},
      {4 + 253, 5, 3, "FD 05 00 00"},
      {4 + 254, 5, 3, "FE 00 00 00 FE 05 00 00"},    // 0xFE: L >> 8 in 3 bytes, then L & 0xFF
      {4, 16777216, 3, "FF 01 00 00 00 00"},         // 0xFF: D >> 24 first
      {4 + 300, 16777217, 3, "FF 01 FE 01 00 00 2C 01 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The coder reads only the distance of a match: no window behind it.
    static uint8_t at[16];
    tor_test::coder_sink<LZ77_ByteCoder> s(1);
    const uint8_t* match = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(at) - c.dist);
    EXPECT_EQ(1, s.coder.encode(c.len, at, match, 4));
    EXPECT_EQ(c.kind, s.coder.flags);
    EXPECT_EQ(hex(c.bytes), bytes(s.coder.buf + 4, s.coder.output));
  }
}

TEST(TornadoByteCoder, FlagWordPrecedesEachGroupOf16) {
  for (int items : {16, 17, 33}) {
    SCOPED_TRACE(items);
    tor_test::coder_sink<LZ77_ByteCoder> s(1);
    const uint8_t c = 'x';
    for (int i = 0; i < items; ++i) s.coder.encode(0, &c, &c, 4);
    s.coder.finish();
    const size_t words = size_t(items + 15) / 16;
    EXPECT_EQ(size_t(items) + 4 * words, s.io.out.size());
    EXPECT_EQ(hex("00 00 00 00 78"), bytes(s.io.out.begin(), s.io.out.begin() + 5));
  }
}

TEST(TornadoBitCoder, FinalBytesHoldTheLastBits) {
  // 9-bit literals: 64 of them fill 9 whole words and leave no partial
  // byte; one more leaves 9 bits (two bytes); 8 leave 8 bits past a word.
  for (auto [items, size] : {std::pair{64, 72}, {65, 74}, {8, 9}, {0, 0}}) {
    SCOPED_TRACE(items);
    tor_test::coder_sink<LZ77_BitCoder> s(2);
    const uint8_t c = 0xFF;
    for (int i = 0; i < items; ++i) s.coder.encode(0, &c, &c, 4);
    EXPECT_EQ(0, s.coder.finish());
    EXPECT_EQ(size_t(size), s.io.out.size());
  }
}

TEST(TornadoSlots, LengthAndDistanceSlots) {
  struct {
    const char* table;
    uint32_t value;
    unsigned slot;
  } cases[] = {
      {"dc", 0, 0},       {"dc", 15, 0},          {"dc", 16, 1},           {"dc", 511, 8},
      {"dc", 512, 9},     {"dc", 131071, 24},     {"dc", 131072, 25},      {"dc", 11599871, 30},
      {"dc", 11599872, 31}, {"dc", 1073741822, 31}, {"lc", 280, 6},        {"lc", 281, 7},
      {"lc", 2, 2},       {"lc2", 100, 14},       {"lc2", 105, 14},        {"lc2", 306, 14},
      {"lc2", 307, 15},   {"lc2", 6, 6},          {"lc2", 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.value));
    const std::string t = c.table;
    EXPECT_EQ(c.slot, t == "dc" ? dc.slot(c.value) : t == "lc" ? lc.slot(c.value) : lc2.slot(c.value));
  }
  EXPECT_EQ(11599872u, dc.base[31]);
  EXPECT_EQ(307u, lc2.base[15]);
  EXPECT_EQ(281u, lc.base[7]);
}

TEST(TornadoStreams, FlushWritesWhole4KiBBlocksAboveChunk) {
  struct {
    uint32_t chunk;
    size_t buffered, written;
  } cases[] = {{4096, 4608, 4096}, {4096, 4607, 0}, {8192, 8703, 0}, {8192, 8704, 8192}, {4096, 13000, 12288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered);
    tor_test::memory_io io;
    int64_t announced = -1;
    struct both {
      tor_test::memory_io* io;
      int64_t* announced;
    } b{&io, &announced};
    auto cb = [](const char* what, void* buf, int size, void* aux) {
      both& x = *static_cast<both*>(aux);
      if (!std::strcmp(what, "quasiwrite")) *x.announced = *static_cast<int64_t*>(buf);
      return tor_test::memory_io::callback(what, buf, size, x.io);
    };
    OutputByteStream s(cb, &b, c.chunk, 16384);
    for (size_t i = 0; i < c.buffered; ++i) s.put8(uint8_t(i));
    s.anchor = s.buf + c.buffered - 100;
    s.flush();
    EXPECT_EQ(int64_t(c.buffered), announced);
    EXPECT_EQ(c.written, io.out.size());
    EXPECT_EQ(c.buffered - c.written, size_t(s.output - s.buf));
    EXPECT_EQ(c.buffered - c.written - 100, size_t(s.anchor - s.buf));
    EXPECT_EQ(c.buffered, s.outsize());
    if (c.written) {
      EXPECT_EQ(uint8_t(c.written), s.buf[0]);
    }  // the rest moved to the start
  }
}

TEST(TornadoInterface, ReadWriteCallback) {
  uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, out[8] = {}, buf[16] = {};
  ReadWriteRecord r{0, 10, 0, 8, in, out};
  EXPECT_EQ(0, ReadWriteCallback("init", nullptr, 0, &r));
  EXPECT_EQ(6, ReadWriteCallback("read", buf, 6, &r));
  EXPECT_EQ(4, ReadWriteCallback("read", buf, 6, &r));  // the remainder only
  EXPECT_EQ(0, ReadWriteCallback("read", buf, 6, &r));
  EXPECT_EQ(5, ReadWriteCallback("write", buf, 5, &r));
  EXPECT_EQ(0, ReadWriteCallback("write", buf, 4, &r));  // one byte too many: nothing copied
  EXPECT_EQ(5u, r.outpos);
  EXPECT_EQ(3, ReadWriteCallback("write", buf, 3, &r));  // ends exactly at outsize
  for (const char* op : {"quasiwrite", "progress", "Read", "other"})
    EXPECT_EQ(TOR_ERROR_CALLBACK, ReadWriteCallback(op, buf, 0, &r)) << op;
  EXPECT_EQ(0, ReadWriteCallback("done", nullptr, 0, &r));
  // outpos + size would pass 2^32: refused, not wrapped.
  ReadWriteRecord big{0, 0, 0xFFFFF000u, 0xFFFFFFFFu, in, out};
  EXPECT_EQ(0, ReadWriteCallback("write", buf, 0x2000, &big));
  EXPECT_EQ(0xFFFFF000u, big.outpos);
}

TEST(TornadoInputStream, ReadsWholePortionsAndStopsPastTheEnd) {
  // Single bytes read from a 100-byte input fed 3 bytes per "read" in
  // 32-byte portions: each portion is gathered whole, up to 8 bytes past the
  // end may be looked at, and the read that would need more ends the call
  // with -7.
  bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  tor_test::memory_io io;
  io.in = data.data();
  io.insize = data.size();
  io.piece = 3;
  InputByteStream in(tor_test::memory_io::callback, &io, 0, 32);
  bytes seen;
  int code = 0;
  try {
    for (;;) seen.push_back(uint8_t(in.get8()));
  } catch (const tor_fatal_error& e) {
    code = e.code;
  }
  EXPECT_EQ(TOR_ERROR_DATA, code);
  ASSERT_EQ(108u, seen.size());
  EXPECT_EQ(data, bytes(seen.begin(), seen.begin() + 100));
}

}  // namespace

namespace {

TEST(TornadoFatal, TableRecordsOnByteAndBitCodersEndTheCall) {
  // The message goes to standard output after a line break; the call ends
  // with a negative code instead of the process.
  auto ended = [](auto&& f) {
    testing::internal::CaptureStdout();
    int code = 0;
    try {
      f();
    } catch (const tor_fatal_error& e) {
      code = e.code;
    }
    EXPECT_EQ("\nFatal error: encode_table() isn't implemented in this coder", testing::internal::GetCapturedStdout());
    return code;
  };
  tor_test::coder_sink<LZ77_ByteCoder> byte_coder(1);
  EXPECT_EQ(TOR_ERROR_METHOD, ended([&] { byte_coder.coder.encode_table(2, 40); }));
  tor_test::coder_sink<LZ77_BitCoder> bit_coder(2);
  EXPECT_EQ(TOR_ERROR_METHOD, ended([&] { bit_coder.coder.encode_table(2, 40); }));
  for (int method : {1, 2}) {
    auto dynamic = std::make_unique<tor_test::coder_sink<LZ77_DynamicCoder>>(method);
    EXPECT_EQ(TOR_ERROR_METHOD, ended([&] { dynamic->coder.encode_table(4, 10); })) << method;
  }
}

}  // namespace
