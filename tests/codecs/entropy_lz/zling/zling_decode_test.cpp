// zling stream format: the hand-made "ab" stream, the decoder's answers to
// damaged streams, chunk and block boundaries, and the byte-level stream
// helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/fixtures.h"
#include "zling.h"
#include "zling_streams.h"

namespace {

using namespace zling_test;

TEST(ZlingFormat, TwoByteInputIsOneBlockOfRawEntries) {
  const bytes expect = ab_stream();
  // The 288 bytes are a 13-byte header, 273 bytes of code lengths, one byte of coded bits and the
  // chunk's closing 0. Stopping here on a wrong size also keeps the 13-byte comparison below
  // inside the vector.
  ASSERT_EQ(expect.size(), 288u);
  // The last word, 0x0112, is the coded size 274: 273 table bytes plus one byte of bits.
  const bytes head = {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0x01, 0x12};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), expect.begin()));
  for (int level = 0; level <= 4; ++level) EXPECT_EQ(encode({'a', 'b'}, level), expect) << level;
  const decoded d = decode(expect);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.data, bytes({'a', 'b'}));
}

TEST(ZlingFormat, EmptyInputs) {
  EXPECT_EQ(encode({}, 0), bytes{});
  // A 0 flag closes a chunk, so three zeros are three empty chunks and decode to nothing. The
  // encoder writes no byte at all for empty input.
  for (const bytes& s : {bytes{}, bytes{0}, bytes{0, 0, 0}}) {
    const decoded d = decode(s);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.data.empty());
  }
}

TEST(ZlingFormat, ChunksAndMissingFinalZero) {
  const bytes ab = ab_stream();
  // Without the chunk's 0 the decoded bytes are still delivered.
  const decoded cut = decode(bytes(ab.begin(), ab.end() - 1));
  EXPECT_EQ(cut.error, "");
  EXPECT_EQ(cut.data, bytes({'a', 'b'}));
  // Each chunk starts afresh with raw bytes.
  bytes two = ab;
  // Both blocks carry end position 2, which only works because positions restart after the chunk's
  // 0.
  two.insert(two.end(), ab.begin(), ab.end());
  EXPECT_EQ(decode(two).data, bytes({'a', 'b', 'a', 'b'}));
}

// Main codes 97 -> 0, 98 -> 01, 258 (a 4-byte match) -> 11; index codes 0
// and 1 one bit each. Entries: raw 97, raw 98, match, index.
bytes match_stream(int index_code, bool index_table = true) {
  // Codes fill the byte from its lowest bit: 0 for 97, then 01, then 11, giving 0b11010 = 0x1A.
  // The index code lands in bit 5, so index 1 makes the byte 0x3A.
  const uint8_t bits = uint8_t(0x1A | index_code << 5);
  std::vector<std::pair<int, uint8_t>> idx;
  // The byte 0x11 gives index symbols 0 and 1 a length of 1 each. Without it the match has no
  // index code to read.
  if (index_table) idx = {{0, 0x11}};
  // End position 6 is two raw bytes plus the 4-byte match; the count is 4 because a match takes
  // two entries. Each table byte holds two lengths, the even symbol in the high nibble: 258 / 2 =
  // 129, hence {129, 0x20}.
  bytes b = block({6, 4, {{48, 0x01}, {49, 0x20}, {129, 0x20}}, idx, {bits}});
  b.push_back(0);
  return b;
}

TEST(ZlingFormat, MatchIndexNamesARingSlot) {
  // Index 1 is the slot before the current position's: still empty, so
  // position 0: "ab" + 4 bytes from position 0.
  const decoded d = decode(match_stream(1));
  EXPECT_EQ(d.error, "");
  // Only two bytes exist when the 4-byte match starts, so the copy must run forward and reread the
  // bytes it has just written.
  EXPECT_EQ(d.data, bytes({'a', 'b', 'a', 'b', 'a', 'b'}));
}

TEST(ZlingDecode, DamagedStreamsFail) {
  const bytes ab = ab_stream();
  // Overwrites bytes in a copy of the stream without growing it, so `at` plus the size of `v` must
  // stay within 288.
  auto edit = [&](size_t at, bytes v) {
    bytes s = ab;
    std::copy(v.begin(), v.end(), s.begin() + long(at));
    return s;
  };
  struct bad_case {
    const char* what;
    bytes stream;
    const char* message;
  };
  // The cases keep only c_str() pointers, so these strings must outlive the array.
  const std::string flag = "zling::Decode(): invalid encflag.";
  const std::string size = "zling::Decode(): invalid block size.";
  const std::string code1 = "zling::Decode(): invalid huffman stream. (bad code1)";
  const std::string code2 = "zling::Decode(): invalid huffman stream. (bad code2)";
  const std::string lz = "zling::Decode(): lzdecode failed.";
  // Offsets into "ab": flag 0, end position 1, entry count 5, coded size 9, tables 13. A coded
  // size of 0x110 is 272, one short of the tables; 0x200 is 512, though only 275 bytes follow the
  // header.
  const bad_case cases[] = {
      {"block flag 2", edit(0, {0x02}), flag.c_str()},
      {"flag 2 after a chunk", fixtures::cat(ab, {0x02}), flag.c_str()},
      {"symbol count 262,145", edit(5, {0x00, 0x04, 0x00, 0x01}), size.c_str()},
      {"symbol count 2^31", edit(5, {0x80, 0, 0, 0}), size.c_str()},
      {"coded size 393,217", edit(9, {0x00, 0x06, 0x00, 0x01}), size.c_str()},
      {"coded size below the tables", edit(9, {0x00, 0x00, 0x01, 0x10}), size.c_str()},
      {"coded size past the data", edit(9, {0x00, 0x00, 0x02, 0x00}), size.c_str()},
      {"end position 2^31", edit(1, {0x80, 0, 0, 0}), size.c_str()},
      {"end position 3", edit(1, {0, 0, 0, 3}), lz.c_str()},
      {"end position 1", edit(1, {0, 0, 0, 1}), lz.c_str()},
      {"end position past a chunk", edit(1, {0x01, 0x00, 0x00, 0x01}), lz.c_str()},
      {"symbol 98 has no code", edit(13 + 49, {0x00}), code1.c_str()},
      {"more entries than coded bits", edit(5, {0, 0, 0x03, 0xE8}), lz.c_str()},
      {"match index without index codes", match_stream(1, false), code2.c_str()},
      {"match index 0: the position itself", match_stream(0), lz.c_str()},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    const decoded d = decode(c.stream);
    EXPECT_EQ(d.error, c.message);
  }
}

TEST(ZlingDecode, HeaderCutShortIsABlockSizeFailure) {
  // A block whose fields end early reads 0 for the missing bytes.
  const bytes ab = ab_stream();
  // The cuts fall after the flag, after the end position, one byte before the header ends, at its
  // end, inside the tables and just before the coded bits. At 12 the size reads as 0x0100 = 256,
  // below 273; at 286 only 273 of the 274 bytes remain.
  for (size_t n : {1, 5, 12, 13, 100, 286}) {
    const decoded d = decode(bytes(ab.begin(), ab.begin() + long(n)));
    EXPECT_EQ(d.error, "zling::Decode(): invalid block size.") << n;
    EXPECT_TRUE(d.data.empty());
  }
}

TEST(ZlingStreams, BigEndianWordsOneByteAtATime) {
  VecOutputter o;
  EXPECT_EQ(o.PutUInt32(0x01020304u), 0x01020304u);
  EXPECT_EQ(o.PutChar(0x1FF), 0xFF);
  EXPECT_EQ(o.data, bytes({1, 2, 3, 4, 0xFF}));
  VecInputter i(o.data);
  EXPECT_EQ(i.GetUInt32(), 0x01020304u);
  EXPECT_EQ(i.GetChar(), 0xFF);
  // Bytes that are not there read as 0.
  EXPECT_EQ(i.GetChar(), 0);
  // VecInputter keeps a reference, so the bytes need a named vector that outlives it.
  const bytes three = {0xAA, 0xBB, 0xCC};
  VecInputter short_in(three);
  EXPECT_EQ(short_in.GetUInt32(), 0xAABBCC00u);
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

TEST(ZlingStreams, FileInputterPeeksForTheEnd) {
  file_ptr f(std::tmpfile());
  ASSERT_TRUE(f);
  std::fputs("xy", f.get());
  std::rewind(f.get());
  zling::FileInputter in(f.get());
  // Asking for the end must not consume anything: "xy" still has to arrive whole below, and the
  // input size has to stay 2.
  EXPECT_FALSE(in.IsEnd());
  unsigned char buf[4] = {};
  EXPECT_EQ(in.GetData(buf, 4), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "xy");
  EXPECT_TRUE(in.IsEnd());
  EXPECT_TRUE(in.IsEnd());
  EXPECT_FALSE(in.IsErr());
  EXPECT_EQ(in.GetInputSize(), 2u);
}

// Records the notifications of one call.
class Recorder : public zling::ActionHandler {
 public:
  void OnInit() override { log += "init "; }
  void OnDone() override { log += "done"; }
  // The log is never cleared, so each call needs a fresh Recorder for an exact comparison. The
  // length is that of the unpacked data, 5000 when encoding and when decoding.
  void OnProcess(const unsigned char*, size_t len) override { log += "chunk" + std::to_string(len) + " "; }
  std::string log;
};

TEST(ZlingStreams, FileRoundTripWithProgress) {
  const bytes text(5000, 'q');
  file_ptr src(std::tmpfile()), packed(std::tmpfile()), back(std::tmpfile());
  std::fwrite(text.data(), 1, text.size(), src.get());
  std::rewind(src.get());

  zling::FileInputter in(src.get());
  zling::FileOutputter out(packed.get());
  Recorder enc;
  ASSERT_EQ(zling::Encode(&in, &out, &enc, 2), 0);
  EXPECT_TRUE(enc.IsEncode());
  EXPECT_EQ(enc.GetInputter(), &in);
  EXPECT_EQ(enc.log, "init chunk5000 done");
  EXPECT_EQ(in.GetInputSize(), 5000u);

  // The same FILE was just written; a reposition is required before reading it, and it also
  // returns to the first byte.
  std::rewind(packed.get());
  zling::FileInputter in2(packed.get());
  zling::FileOutputter out2(back.get());
  Recorder dec;
  ASSERT_EQ(zling::Decode(&in2, &out2, &dec), 0);
  EXPECT_FALSE(dec.IsEncode());
  EXPECT_EQ(dec.log, "init chunk5000 done");
  // Equal sizes show that the decoder consumed the whole stream, including the chunk's final 0.
  EXPECT_EQ(in2.GetInputSize(), out.GetOutputSize());
  EXPECT_EQ(out2.GetOutputSize(), 5000u);

  std::rewind(back.get());
  // The buffer is larger than the 5000 bytes expected, so surplus output would show up as a size
  // mismatch.
  bytes got(6000);
  got.resize(std::fread(got.data(), 1, got.size(), back.get()));
  EXPECT_EQ(got, text);
}

TEST(ZlingStreams, CorruptStreamLeavesWithoutOnDone) {
  const bytes bad = {0x02};
  VecInputter in(bad);
  VecOutputter out;
  Recorder dec;
  EXPECT_THROW(zling::Decode(&in, &out, &dec), std::runtime_error);
  // The flag is read after OnInit, and the exception skips both OnProcess and OnDone, so a handler
  // cannot count on OnDone for cleanup.
  EXPECT_EQ(dec.log, "init ");
}

}  // namespace
