/*
 * Tests the decoders with hand-built and generated token streams. The streams are put together
 * from literal runs and match tokens, and the expected output is built beside them by a plain
 * byte-by-byte copy. Decoding goes through one helper that gives the decoder heap blocks of the
 * exact stream and output sizes. Valid streams must give the expected bytes and length, and broken
 * or oversized ones the value kDecompressCorrupt. The earlier decoders run on many of the same
 * streams, except where 0xF3 means something else to them. Two last tests cover the copy helpers
 * and the common-prefix function.
 */
#include "lzss/decompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lzss/token_stream.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;
using token_stream::put_le;
using token_stream::put_literals;

bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

// A stream of literal runs carrying `data`.
bytes literals(const bytes& data) {
  bytes s;
  put_literals(s, data.data(), data.size());
  return s;
}

// The expected output of a match: `count` bytes copied one by one from
// `offset` back.
void expand(bytes& out, uint64_t offset, size_t count) {
  // The source stays at a fixed distance behind a growing end, so a count above the offset reads
  // bytes written by this same loop: offset 64 with count 192 writes the same 64 bytes three
  // times. That is also why a match with two repeats is one call with three times the length.
  // push_back may take an element of its own vector, even when it reallocates.
  for (size_t i = 0; i < count; ++i) out.push_back(out[out.size() - offset]);
}

// Decodes with an output buffer of exactly `capacity` bytes and the stream in
// a heap block of exactly its size, so AddressSanitizer sees any access past
// either.
uint64_t decode(uint64_t (*decoder)(uint8_t*, const uint8_t*, uint64_t, uint64_t), const bytes& stream,
                size_t capacity, bytes* out) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity]);
  const uint64_t n = decoder(dst.get(), in.get(), stream.size(), capacity);
  // On a corrupt stream out keeps its old contents, so callers have to look at the returned length
  // before they trust it.
  if (out && n != kDecompressCorrupt) out->assign(dst.get(), dst.get() + n);
  return n;
}

// A rejected stream records a failure without ending the test, and returns an empty vector that
// the caller's own comparison then sees.
bytes decode_ok(const bytes& stream, size_t capacity) {
  bytes out;
  const uint64_t n = decode(Decompress, stream, capacity, &out);
  EXPECT_NE(n, kDecompressCorrupt);
  return out;
}

// One valid stream and its full output. The name does more than label failures: the test of the
// earlier decoders searches it for "F3" to skip vectors.
struct Vector {
  std::string name;
  bytes stream;
  bytes expected;
};

// Byte sequences that pin down the format: each stream with the bytes it
// must decode to.
std::vector<Vector> format_vectors() {
  std::vector<Vector> v;
  v.push_back({"empty stream", {}, {}});
  v.push_back({"four literals then a one-byte match", {0x43, 'a', 'b', 'c', 'd', 0x4F}, str("abcdabcd")});

  // 64 bytes come first because a 64-byte match needs an offset of at least 64. Their literal runs
  // open most of the streams below.
  const bytes p64 = fixtures::random_bytes(64, 3);
  const bytes lits64 = literals(p64);
  {
    Vector t{"0x93 with two repeats gives 192 bytes", lits64, p64};
    t.stream.push_back(0x93);
    // The offset is five bytes, low byte first. Each 0x83 that follows directly copies another 64
    // bytes from the same offset: 64 * 3 = 192.
    put_le(t.stream, 64, 5);
    t.stream.insert(t.stream.end(), {0x83, 0x83});
    expand(t.expected, 64, 192);
    v.push_back(t);
  }
  {
    Vector t{"0x93 then a literal run gives 64 bytes and the literals", lits64, p64};
    t.stream.push_back(0x93);
    put_le(t.stream, 64, 5);
    // 0x23 opens a run of two literals. The first has the value 0x83 and must come out as data,
    // not be taken as a repeat.
    t.stream.insert(t.stream.end(), {0x23, 0x83, 'z'});
    expand(t.expected, 64, 64);
    t.expected.insert(t.expected.end(), {0x83, 'z'});
    v.push_back(t);
  }
  {
    // 0x83 repeats a match just when it follows a repeatable token. After literals it is a token
    // of its own and brings its own five-byte offset.
    Vector t{"0x83 after a literal run is a 64-byte match", lits64, p64};
    t.stream.push_back(0x83);
    put_le(t.stream, 64, 5);
    expand(t.expected, 64, 64);
    v.push_back(t);
  }
  {
    Vector t{"0x83 after a 0xA3 token is a 64-byte match", lits64, p64};
    t.stream.push_back(0xA3);
    put_le(t.stream, 20, 3);
    t.stream.push_back(0x83);
    // The output is 64 + 16 = 80 bytes long here, so offset 80 reaches its very first byte. The
    // next vector does the same with 64 + 4 = 68.
    put_le(t.stream, 80, 5);
    expand(t.expected, 20, 16);
    expand(t.expected, 80, 64);
    v.push_back(t);
  }
  {
    Vector t{"0x83 after a short non-repeatable token is a 64-byte match", lits64, p64};
    t.stream.push_back(0x5F);  // t = 0x0F: 4 bytes from offset 5
    t.stream.push_back(0x83);
    put_le(t.stream, 68, 5);
    expand(t.expected, 5, 4);
    expand(t.expected, 68, 64);
    v.push_back(t);
  }
  {
    const bytes p = fixtures::random_bytes(512, 5);
    Vector t{"0xF3 gives 512 bytes", literals(p), p};
    t.stream.push_back(0xF3);
    put_le(t.stream, 512, 3);
    expand(t.expected, 512, 512);
    v.push_back(t);
  }
  {
    Vector t{"0xE3 gives 8 bytes", {0x43, 'w', 'x', 'y', 'z', 0x73, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
             str("wxyzabcdefg")};
    // Offset 9 in the 11 bytes written so far starts at "y", so the copy is "yzabcdef".
    t.stream.insert(t.stream.end(), {0xE3, 9, 0, 0});
    expand(t.expected, 9, 8);
    v.push_back(t);
  }
  {
    Vector t{"0x7C and one byte give 30 bytes", lits64, p64};
    // Read as a little-endian 16-bit value, the token is 0x147C. Its top nine bits are the offset,
    // 0x147C >> 7 = 40, and the three bits below them pick the length. The next vector has 0xFFFC
    // >> 7 = 511.
    t.stream.insert(t.stream.end(), {0x7C, 20});  // offset 40
    expand(t.expected, 40, 30);
    v.push_back(t);
  }
  {
    const bytes p = fixtures::random_bytes(511, 6);
    Vector t{"0xFC 0xFF reaches the largest 9-bit offset", literals(p), p};
    t.stream.insert(t.stream.end(), {0xFC, 0xFF});
    expand(t.expected, 511, 30);
    v.push_back(t);
  }
  {
    Vector t{"0x4C repeated: 6 bytes three times", lits64, p64};
    t.stream.insert(t.stream.end(), {0x4C, 9, 0x83, 0x83});  // offset 18
    expand(t.expected, 18, 18);
    v.push_back(t);
  }
  {
    Vector t{"0x03 with size code 3 and the length bit: 28 bytes", lits64, p64};
    // The offset starts at bit 11: 50 << 11 is 0x19000, and with 0x0703 the token is 0x19703,
    // stored as 03 97 01.
    put_le(t.stream, 0x0703 | uint64_t(50) << 11, 3);
    expand(t.expected, 50, 28);
    v.push_back(t);
  }
  return v;
}

TEST(VarnholdeDecompress, DecodesFormatVectors) {
  for (const Vector& v : format_vectors()) {
    SCOPED_TRACE(v.name);
    bytes out;
    // Room to spare and an exact fit decode the same.
    for (size_t capacity : {v.expected.size() + 4096, v.expected.size()}) {
      // A wrong length ends the test here, since out could still hold the bytes of an earlier
      // decode.
      ASSERT_EQ(decode(Decompress, v.stream, capacity, &out), v.expected.size());
      EXPECT_EQ(out, v.expected);
    }
    // For an empty output, size() - 1 would wrap to the largest size_t.
    if (!v.expected.empty()) {
      EXPECT_EQ(decode(Decompress, v.stream, v.expected.size() - 1, nullptr), kDecompressCorrupt);
    }
  }
}

// Every match form at its smallest offset, an offset in the middle and its
// largest reachable one, with and without repeats, all in one stream after a
// random prefix long enough for 21-bit offsets: the decoded bytes equal
// byte-by-byte copies.
TEST(VarnholdeDecompress, DecodesEveryMatchFormAtItsOffsetLimits) {
  // The prefix has 2101473 bytes, more than the largest 21-bit offset, 2097151.
  const bytes prefix = fixtures::random_bytes((size_t(1) << 21) + 4321, 9);
  bytes stream = literals(prefix), expected = prefix;
  std::vector<std::pair<size_t, std::string>> cases;  // where each case's output starts
  for (const token_stream::Form& f : token_stream::forms()) {
    // Forms with wider offsets are capped at the prefix length, so no copy starts before the
    // output.
    const uint64_t reach = std::min<uint64_t>(f.max_offset, prefix.size());
    // A 30-byte form reaching 511 is tried at 90, 30 + 170 = 200 and 511. Three times the length
    // is the smallest offset that leaves room for two repeats.
    for (uint64_t offset : {uint64_t(f.length) * 3, f.length + reach / 3, reach}) {
      for (unsigned repeats : {0u, 2u}) {
        // Skips repeats on forms that have none, offsets the form cannot hold, and copies that
        // would run into their own output once repeats are counted.
        if ((repeats && !f.repeatable) || offset > reach || offset < f.length * (repeats + 1)) continue;
        cases.emplace_back(expected.size(), std::string(f.name) + " offset " + std::to_string(offset) + " repeats " +
                                                std::to_string(repeats));
        token_stream::put_match(stream, f, offset, repeats);
        expand(expected, offset, size_t(f.length) * (repeats + 1));
        // The literals end the chain of repeats. Without them a case that begins with 0x83 could
        // be read as a repeat of the case before it.
        put_literals(stream, reinterpret_cast<const uint8_t*>("xyz"), 3);
        expected.insert(expected.end(), {'x', 'y', 'z'});
      }
    }
  }
  const bytes out = decode_ok(stream, expected.size());
  ASSERT_EQ(out.size(), expected.size());
  const size_t diff = size_t(std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin());
  if (diff < out.size()) {
    // Finds the first case that starts after the wrong byte, so the one before it is to blame.
    // "\xff" sorts after the case names, which makes a case starting exactly at diff count as
    // already begun.
    auto c = std::upper_bound(cases.begin(), cases.end(), std::make_pair(diff, std::string("\xff")));
    FAIL() << "first wrong byte at " << diff << (c == cases.begin() ? std::string(" in the prefix") : " in case " + (c - 1)->second);
  }
}

// Works because matches store distances back from the current position, so the second stream means
// the same wherever its output begins.
TEST(VarnholdeDecompress, ConcatenatedStreamsDecodeToConcatenatedInputs) {
  const bytes a = fixtures::text(30000), b = fixtures::sample_prefix("html", 20000);
  bytes stream = token_stream::greedy_encode(a);
  const bytes sb = token_stream::greedy_encode(b);
  stream.insert(stream.end(), sb.begin(), sb.end());
  bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_TRUE(decode_ok(stream, expected.size()) == expected);
}

// Streams of the typical token mix over the shared fixtures decode exactly
// into a buffer of their size, and are rejected by one byte less.
TEST(VarnholdeDecompress, GreedyStreamsDecodeIntoExactBuffers) {
  for (const fixtures::fixture& f : fixtures::round_trip_table()) {
    SCOPED_TRACE(f.name);
    const bytes stream = token_stream::greedy_encode(f.data);
    EXPECT_TRUE(decode_ok(stream, f.data.size()) == f.data);
    if (!f.data.empty()) {
      EXPECT_EQ(decode(Decompress, stream, f.data.size() - 1, nullptr), kDecompressCorrupt);
    }
  }
}

struct Corrupt {
  std::string name;
  bytes stream;
  // 4096 leaves ample room, so those streams must fail for their own fault. The smaller values
  // make the output limit the fault.
  size_t capacity;
};

std::vector<Corrupt> corrupt_streams() {
  std::vector<Corrupt> v;
  const bytes p64 = fixtures::random_bytes(64, 4);
  const bytes lits64 = literals(p64);
  auto with = [](bytes s, std::initializer_list<uint8_t> tail) {
    s.insert(s.end(), tail);
    return s;
  };
  // Four bytes are written and 0x5F reaches back five.
  v.push_back({"offset before the output's start", {0x43, 'a', 'b', 'c', 'd', 0x5F}, 4096});
  v.push_back({"match as the first token", {0x5F, 0x13, 'a'}, 4096});
  v.push_back({"offset zero", with(lits64, {0x0B}), 4096});
  v.push_back({"offset shorter than the length", with(lits64, {0x4B}), 4096});
  v.push_back({"0x93 offset past the start", with(lits64, {0x93, 65, 0, 0, 0, 0}), 4096});
  v.push_back({"0x93 offset of 2^40 - 1", with(lits64, {0x93, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 4096});
  // Of the 40 bits after 0x03 the low three are flags, which leaves 37 set bits of offset.
  v.push_back({"0x03 offset of 2^37 - 1", with(lits64, {0x03, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}), 4096});
  v.push_back({"0xF3 offset shorter than 512", with(lits64, {0xF3, 64, 0, 0}), 4096});
  v.push_back({"literal run cut by the end", {0x73, 'a', 'b'}, 4096});
  v.push_back({"0x93 cut by the end", with(lits64, {0x93, 64, 0}), 4096});
  v.push_back({"0x03 cut by the end", with(lits64, {0x03, 0x00, 0x02}), 4096});
  v.push_back({"3-byte token cut by the end", with(lits64, {0x01, 0x04}), 4096});
  v.push_back({"2-byte 0x0C token cut by the end", with(lits64, {0x4C}), 4096});
  v.push_back({"literals past the output", {0x73, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 6});
  // These limits are one byte short: 64 + 64 = 128 against 127, and with one repeat 192 against
  // 191.
  v.push_back({"match past the output", with(lits64, {0x93, 64, 0, 0, 0, 0}), 127});
  v.push_back({"repeat past the output", with(lits64, {0x93, 64, 0, 0, 0, 0, 0x83}), 191});
  v.push_back({"many repeats past the output", with(lits64, {0x93, 64, 0, 0, 0, 0}), 5000});
  // With 100 repeats the output would be 64 + 64 * 101 = 6528 bytes. The limit of 5000 is crossed
  // at the 77th repeat, so checking the first few is not enough.
  v.back().stream.insert(v.back().stream.end(), 100, 0x83);
  {
    const bytes p = fixtures::random_bytes(512, 8);
    v.push_back({"0xF3 past the output", with(literals(p), {0xF3, 0, 2, 0}), 1023});
  }
  return v;
}

TEST(VarnholdeDecompress, RejectsCorruptStreams) {
  for (const Corrupt& c : corrupt_streams()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(Decompress, c.stream, c.capacity, nullptr), kDecompressCorrupt);
    // The earlier decoder reads 0xF3 as a match of six bytes, and under that reading both of these
    // streams are valid.
    if (c.name.find("0xF3") == std::string::npos) {
      EXPECT_EQ(decode(Decompress2020Dec18, c.stream, c.capacity, nullptr), kDecompressCorrupt);
    }
  }
}

// Every cut and every single-byte change of a valid stream either decodes or
// is rejected, without touching memory outside the two buffers.
TEST(VarnholdeDecompress, DamagedStreamsStayInsideTheirBuffers) {
  const bytes data = fixtures::text(3000);
  const bytes stream = token_stream::greedy_encode(data);
  // The results are ignored, since a cut or changed stream may still decode. The test relies on
  // the exact-size blocks in decode and on AddressSanitizer to report a stray access.
  for (size_t cut = 0; cut < stream.size(); ++cut) decode(Decompress, bytes(stream.begin(), stream.begin() + cut), 3000, nullptr);
  for (size_t i = 0; i < stream.size(); ++i) {
    bytes damaged = stream;
    damaged[i] ^= uint8_t(0x5A + i);
    decode(Decompress, damaged, data.size(), nullptr);
  }
}

TEST(VarnholdeDecompress, EarlierFormReadsF3AsASixByteMatch) {
  const bytes p = fixtures::random_bytes(20, 2);
  bytes stream = literals(p);
  stream.insert(stream.end(), {0xF3, 20, 0, 0});
  bytes expected = p;
  expand(expected, 20, 6);
  for (auto* decoder : {Decompress2020Dec18, Decompress2020Dec17}) {
    bytes out;
    ASSERT_EQ(decode(decoder, stream, expected.size(), &out), expected.size());
    EXPECT_EQ(out, expected);
  }
  EXPECT_EQ(decode(Decompress, stream, 4096, nullptr), kDecompressCorrupt);  // 512 bytes from offset 20
  // All other forms decode as in the current decoder.
  for (const Vector& v : format_vectors()) {
    if (v.name.find("F3") != std::string::npos) continue;
    bytes out;
    EXPECT_EQ(decode(Decompress2020Dec17, v.stream, v.expected.size(), &out), v.expected.size()) << v.name;
    EXPECT_EQ(out, v.expected) << v.name;
  }
}

TEST(VarnholdeDecompress, Copy256ReadsBothHalvesBeforeWriting) {
  uint8_t buf[48];
  for (int i = 0; i < 48; ++i) buf[i] = uint8_t(i);
  // Source 0..31 and destination 8..39 overlap. Writing the first 16 bytes before reading the
  // second 16 would put 8 at buf[24] instead of 16.
  SlowCopy256bit(buf + 8, buf);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[8 + i], i);
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = uint8_t(100 + i);
  SlowCopy128bit(b, a);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  // Clears the first copy, so the second function cannot pass on leftover bytes.
  std::memset(b, 0, 16);
  NotSoSlowCopy128bit(b, a);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
}

TEST(VarnholdeDecompress, CommonPrefixLengthStopsAtDifferenceOrLimit) {
  const bytes a = fixtures::text(100);
  for (uint32_t diff : {0u, 1u, 7u, 8u, 9u, 31u, 64u, 99u}) {
    bytes b = a;
    // Flipping one bit makes the byte differ whatever its value. The positions lie around the
    // 8-byte boundary and at the last byte.
    b[diff] ^= 1;
    EXPECT_EQ(memcmp_CommonPrefixLength(a.data(), b.data(), 100), diff);
    // Here the limit comes no later than the difference, so the limit is the answer. For positions
    // 0 and 1 it is zero.
    EXPECT_EQ(memcmp_CommonPrefixLength(a.data(), b.data(), diff / 2), diff / 2);
  }
  EXPECT_EQ(memcmp_CommonPrefixLength(a.data(), a.data(), 100), 100u);
}

}  // namespace
