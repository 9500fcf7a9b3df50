// Tornado worked streams: each is produced exactly by its coder and decodes
// through both decompression interfaces.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tests/codecs/tornado/tor_streams.h"

namespace {

using fixtures::hex;
using tor_test::bytes;

// Keeps a table of short streams with their plain text and checks it in both directions. One test
// rebuilds each stream through encode_literals and wants identical bytes; the other decodes it
// through the streaming and the one-shot interface and wants the text back. A change to a coder's
// output therefore fails the first test even if the decoders still accept it. This constant is the
// ending shared by the two byte-coder rows.
constexpr const char* kEnd = "FF 3F FE FF FF 3F FB FF FF FF";

struct vector_case {
  const char* name;
  // Both values repeat the first two bytes of the stream and must agree with them, because
  // encode_literals writes its header from these fields.
  int encoding, min;
  const char* plain;
  bytes stream;
};

// The coder the stream's encoding names, with the header's minimum length.
bytes encode_literals(int encoding, int min, const std::string& plain) {
  bytes in(plain.begin(), plain.end());
  // The padding keeps the pointer one past the text inside the vector, even when the text is
  // empty.
  in.resize(plain.size() + 8);
  // Generic because each coder gives the sink a different type.
  auto run = [&](auto& s) {
    tor_test::put_header(s.coder, encoding, min, 0x8000);
    // A first argument of 0 codes a single literal, so no matches are ever searched for.
    for (size_t i = 0; i < plain.size(); ++i) s.coder.encode(0, in.data() + i, in.data() + i, min);
    uint8_t* p = in.data() + plain.size();
    // The end is coded like a match, with 0x3FFFFFFF as both length and distance.
    s.coder.encode(0x3FFFFFFF, p, p - 0x3FFFFFFF, min);
    // Has to come before the output is read, since the coder may still hold unwritten data.
    s.coder.finish();
    return s.io.out;
  };
  switch (encoding) {
    case 1: { tor_test::coder_sink<LZ77_ByteCoder> s(1); return run(s); }
    case 2: { tor_test::coder_sink<LZ77_BitCoder> s(2); return run(s); }
    case 3: { tor_test::coder_sink<LZ77_Coder<HuffmanEncoder<832>>> s(3); return run(s); }
    default: { tor_test::coder_sink<LZ77_Coder<ArithCoder<832>>> s(4); return run(s); }
  }
}

std::vector<vector_case> cases() {
  // A std::string, so that the literals in the rows can be joined to it with +.
  const std::string e = kEnd;
  return {
      {"byte empty", 1, 4, "", hex(("01 04 00 80 00 00 03 00 00 00 " + e).c_str())},
      {"byte abcd", 1, 4, "abcd", hex(("01 04 00 80 00 00 00 03 00 00 61 62 63 64 " + e).c_str())},
      {"bit empty", 2, 4, "", hex("02 04 00 80 00 00 FF C5 FD FF FF FF 7F A7 1F")},
      {"bit abcd", 2, 4, "abcd", hex("02 04 00 80 00 00 61 C4 8C 21 F3 5F DC FF FF FF FF 77 FA 01")},
      {"huffman empty", 3, 4, "", hex("03 04 00 80 00 00 AA 99 FD FF 7F FF 7F A7 1F")},
      {"huffman abcd", 3, 4, "abcd", hex("03 04 00 80 00 00 CE 3A E7 BC 0B AA 99 FD FF 7F FF 7F A7 1F")},
      {"arith empty", 4, 2, "", hex("04 02 00 80 00 00 00 FD 07 0B 3A 30 FF 7F 9A 6C 86 00 00")},
      {"arith abcd", 4, 2, "abcd", hex("04 02 00 80 00 00 00 1E 59 8D 6A B6 C9 AF 8C 0D 3B FF FA 25 F1 C4 00 00")},
  };
}

TEST(TornadoVectors, CodersWriteTheWorkedStreams) {
  for (const vector_case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stream, encode_literals(c.encoding, c.min, c.plain));
  }
}

TEST(TornadoVectors, BothInterfacesDecodeTheWorkedStreams) {
  for (const vector_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const bytes plain(c.plain, c.plain + std::strlen(c.plain));
    const tor_test::decoded d = tor_test::stream_decode(c.stream);
    EXPECT_EQ(0, d.result);
    EXPECT_EQ(plain, d.out);
    // Nothing to write for an empty stream; one write otherwise; two progress
    // reports (the flush and the end).
    EXPECT_EQ(plain.empty() ? 0 : 1, d.writes);
    EXPECT_EQ(2, d.progress);
    // Filled in by the one-shot call and checked separately from the returned bytes.
    uint32_t n = 0;
    EXPECT_EQ(plain, tor_test::oneshot_decode(c.stream, plain.size(), &n));
    EXPECT_EQ(plain.size(), n);
  }
}

}  // namespace
