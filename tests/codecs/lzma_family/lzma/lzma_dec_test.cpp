// The lzma codec's decoder: worked streams byte for byte, the failure rules,
// liblzma's streams in every properties combination, piecewise decoding
// against one call, and the allocator contract.
#include <gtest/gtest.h>

#include <string>

#include "lzma_test_support.h"
#include "support/fixtures.h"
#include "support/lzma_oracle.h"
#include "support/lzma_symbols.h"

namespace {

using lzma_test::bytes;
using lzma_test::decode_one_call;
using lzma_test::decoded;

// lc 3, lp 0, pb 2, 64 KiB dictionary: what liblzma writes for these streams.
const bytes kProps = {0x5D, 0x00, 0x00, 0x01, 0x00};

// Joins `times` copies of s; zero copies give an empty buffer. The short period leaves an encoder
// little to choose from: "abc" three times becomes three literals and one match of 6 at distance
// 3.
bytes repeat_text(const std::string& s, size_t times) {
  bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// One stream with the result it must give. The bytes are raw LZMA data without a header, so a test
// has to supply kProps with them.
struct worked {
  const char* name;
  bytes stream;
  bytes content;
  LzmaStatus status;  // decoding into exactly the content's size, must end
  // The expected symbols in the notation of lzma_symbols::describe, each followed by a space: L is
  // a literal, M6,3 a match of length 6 at distance 3, R0:273,1 a repeat of the latest distance
  // (here 1) with length 273, E the end marker. The lengths add up to the content: 1 + 3 * 273 +
  // 180 = 1000 for zeros1000.
  const char* symbols;
};

// Other tests pick entries by index (1 and 2 for the zeros without and with marker, 4, 5 and 6 for
// the short texts), so a new stream belongs at the end; one inserted earlier would silently change
// what those tests decode.
const worked kWorked[] = {
    {"empty", {0x00, 0x00, 0x00, 0x00, 0x00}, {}, LZS_END_NO_MARKER, ""},
    // A literal, then repeats of the start distance 1.
    {"zeros1000",
     {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A, 0x0D, 0x5E, 0x00},
     bytes(1000, 0),
     LZS_END_NO_MARKER,
     "L R0:273,1 R0:273,1 R0:273,1 R0:180,1 "},
    {"zeros1000_marker",
     {0x00, 0x00, 0x6F, 0xFD, 0xFF, 0xFF, 0xA3, 0xB7, 0x5A, 0xD3, 0xAE, 0xDB, 0xFF, 0xFF, 0x9F, 0xF0, 0x00, 0x00},
     bytes(1000, 0),
     LZS_END_MARKER,
     "L R0:273,1 R0:273,1 R0:273,1 R0:180,1 E "},
    {"empty_marker", {0x00, 0x83, 0xFF, 0xFB, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00}, {}, LZS_END_MARKER, "E "},
    {"A", {0x00, 0x20, 0x7F, 0xFC, 0x00, 0x00}, {'A'}, LZS_END_NO_MARKER, "L "},
    {"ten_a", {0x00, 0x30, 0xEB, 0x7C, 0x00, 0x00, 0x00}, bytes(10, 'a'), LZS_END_NO_MARKER, "L R0:9,1 "},
    {"abcabcabc", {0x00, 0x30, 0x98, 0x88, 0xA6, 0x1C, 0xC1, 0x00, 0x00}, repeat_text("abc", 3), LZS_END_NO_MARKER,
     "L L L M6,3 "},
};

// Each stream goes through two decoders, the one under test and the symbol lister. If both
// disagree with the table, the entry is the likely culprit; if only one does, that decoder is.
TEST(LzmaDec, WorkedStreams) {
  for (const worked& w : kWorked) {
    SCOPED_TRACE(w.name);
    const decoded d = decode_one_call(kProps, w.stream, w.content.size());
    EXPECT_EQ(SZR_OK, d.res);
    EXPECT_EQ(w.status, d.status);
    EXPECT_EQ(w.content, d.out);
    EXPECT_EQ(w.content.size(), d.out_count);
    // The whole stream must count as used, down to its last byte, because a caller finds whatever
    // follows the stream from this count.
    EXPECT_EQ(w.stream.size(), d.in_used);

    // A stream with a marker is listed with an unlimited size, so that only the marker can end it.
    // Without one, the content size is the only thing that tells the lister where to stop.
    const lzma_symbols::listing l =
        lzma_symbols::list(w.stream.data(), w.stream.size(), {}, w.status == LZS_END_MARKER ? UINT64_MAX : w.content.size());
    EXPECT_TRUE(l.ok) << l.error;
    EXPECT_EQ(w.content, l.output);
    EXPECT_EQ(w.symbols, lzma_symbols::describe(l.symbols));
    // A properly finished LZMA stream leaves the range decoder's code at zero; anything else means
    // the symbols were read out of step with the encoder.
    EXPECT_EQ(0u, l.final_code);
  }
}

// Ties the table to a real encoder: liblzma must produce these exact bytes from the same content.
// The comparison covers its choice of symbols too, so a failure here alone does not show a
// decoding error.
TEST(LzmaDec, WorkedStreamsAreLiblzmasOwn) {
  const std::pair<bytes, bytes> cases[] = {{bytes(1000, 0), kWorked[1].stream},
                                           {{'A'}, kWorked[4].stream},
                                           {bytes(10, 'a'), kWorked[5].stream},
                                           {repeat_text("abc", 3), kWorked[6].stream}};
  for (const auto& [content, stream] : cases) {
    lzma_oracle::lzma1_options o;
    // The same 64 KiB as in kProps. The raw stream does not store the dictionary size, so it has
    // to be agreed on outside.
    o.dict = 1 << 16;
    EXPECT_EQ(stream, lzma_oracle::encode_lzma1(content, o));
  }
}

// The marker ends decoding at 1000 although there is room for 1100. The last 100 bytes must still
// hold the 0xFF that the output was filled with, which shows that nothing is written past the end.
TEST(LzmaDec, EndMarkerIntoLargerOutput) {
  const decoded d = decode_one_call(kProps, kWorked[2].stream, 1100);
  EXPECT_EQ(SZR_OK, d.res);
  EXPECT_EQ(LZS_END_MARKER, d.status);
  EXPECT_EQ(1000u, d.out_count);
  EXPECT_EQ(kWorked[2].stream.size(), d.in_used);
  EXPECT_EQ(bytes(d.out.begin(), d.out.begin() + 1000), bytes(1000, 0));
  EXPECT_EQ(bytes(d.out.begin() + 1000, d.out.end()), bytes(100, 0xFF));
}

TEST(LzmaDec, AfterTheEndMarkerNothingMoreIsRead) {
  lzma_test::counting_alloc a;
  // The struct has to start zeroed: LzmaDec_Allocate keeps the blocks it finds when the properties
  // match, so it reads the pointers before it sets them.
  LzmaDec dec{};
  ASSERT_EQ(SZR_OK, LzmaDec_Allocate(&dec, kProps.data(), 5, a.get()));
  LzmaDec_Init(&dec);
  const bytes& s = kWorked[2].stream;
  // The size goes in as the bytes offered and comes back as the bytes consumed, so it is set anew
  // before each call.
  size_t used = s.size();
  LzmaStatus st;
  ASSERT_EQ(SZR_OK, LzmaDec_DecodeToDic(&dec, 2000, s.data(), &used, LZF_PARTIAL_OK, &st));
  EXPECT_EQ(LZS_END_MARKER, st);
  EXPECT_EQ(1000u, dec.windowPos);
  // Offers the stream from its start once more. A decoder that had forgotten the marker would take
  // these bytes as further symbols; here the finished state must hold, with no input used and the
  // window position still at 1000.
  used = s.size();
  EXPECT_EQ(SZR_OK, LzmaDec_DecodeToDic(&dec, 2000, s.data(), &used, LZF_PARTIAL_OK, &st));
  EXPECT_EQ(LZS_END_MARKER, st);
  EXPECT_EQ(0u, used);
  EXPECT_EQ(1000u, dec.windowPos);
  LzmaDec_Free(&dec, a.get());
  EXPECT_TRUE(a.live.empty());
}

// Without an end marker the stream cannot say where it ends: into a larger
// output the decoder goes on from the exhausted range decoder until it needs
// input, which LzmaDecode reports as the input ending early.
TEST(LzmaDec, NoMarkerIntoLargerOutput) {
  // Only a range can be expected for the count: the symbols decoded beyond 1000 come from what is
  // left in the range decoder, not from the content. The first 1000 bytes are still exact.
  const decoded d = decode_one_call(kProps, kWorked[1].stream, 1100);
  EXPECT_EQ(SZR_INPUT_END, d.res);
  EXPECT_EQ(LZS_NEED_INPUT, d.status);
  EXPECT_GE(d.out_count, 1000u);
  EXPECT_LT(d.out_count, 1100u);
  EXPECT_EQ(bytes(1000, 0), bytes(d.out.begin(), d.out.begin() + 1000));
  EXPECT_EQ(kWorked[1].stream.size(), d.in_used);
}

// Checks result, status and output together, since one alone does not tell the cases apart: an
// output limit one byte short gives LZS_UNFINISHED in both finish modes, but SZR_OK in one and
// SZR_DATA in the other.
TEST(LzmaDec, Failures) {
  const bytes zeros = kWorked[1].stream;
  bytes first_byte_1 = zeros;
  first_byte_1[0] = 1;
  bytes cut = zeros;
  cut.pop_back();
  // A code of 0xC0000000 at the first symbol: a repeat with nothing to repeat.
  bytes repeat_first = {0x00, 0xC0, 0x00, 0x00, 0x00};
  // With a full range and even odds the first bit splits at 0x7FFFFC00. 0xC0000000 lies above it
  // and leaves 0x40000400, which is not below the next split of 0x40000000, so the symbol is a
  // repeat. The zero padding rules out running short of input as the cause of the failure.
  repeat_first.resize(25, 0x00);
  // 0x80000000: a new-distance match first, reaching before the start.
  bytes match_first = {0x00, 0x80, 0x00, 0x00, 0x00};
  // 0x80000000 is also above the first split but leaves only 0x400, below 0x40000000, so the
  // second bit chooses a new distance instead of a repeat.
  match_first.resize(25, 0x00);
  struct failure {
    const char* name;
    bytes stream;
    size_t out_size;
    LzmaFinishMode mode;
    SzResult res;
    LzmaStatus status;
    size_t out_count;
  } cases[] = {
      {"first_byte_1", first_byte_1, 1000, LZF_MUST_END, SZR_DATA, LZS_NONE, 0},
      {"repeat_first", repeat_first, 1000, LZF_MUST_END, SZR_DATA, LZS_NONE, 0},
      {"match_first", match_first, 1000, LZF_MUST_END, SZR_DATA, LZS_NONE, 0},
      {"four_bytes", {0, 0, 0, 0}, 1000, LZF_MUST_END, SZR_INPUT_END, LZS_NONE, 0},
      // The last repeat (at 820) needs the missing byte.
      {"cut_by_one", cut, 1000, LZF_MUST_END, SZR_INPUT_END, LZS_NEED_INPUT, 820},
      {"one_short_partial", zeros, 999, LZF_PARTIAL_OK, SZR_OK, LZS_UNFINISHED, 999},
      {"one_short_must_end", zeros, 999, LZF_MUST_END, SZR_DATA, LZS_UNFINISHED, 999},
  };
  for (const failure& f : cases) {
    SCOPED_TRACE(f.name);
    lzma_test::counting_alloc a;
    const decoded d = decode_one_call(kProps, f.stream, f.out_size, f.mode, a.get());
    EXPECT_EQ(f.res, d.res);
    EXPECT_EQ(f.status, d.status);
    // What was produced before a fault stays; nothing beyond it is touched.
    EXPECT_EQ(f.out_count, d.out_count);
    EXPECT_EQ(bytes(f.out_size - f.out_count, 0xFF), bytes(d.out.begin() + f.out_count, d.out.end()));
    // Zeros fit every case because the streams that produce any output here are all made from the
    // 1000 zeros.
    EXPECT_EQ(bytes(f.out_count, 0), bytes(d.out.begin(), d.out.begin() + f.out_count));
    EXPECT_TRUE(a.live.empty());
    // Starting the range decoder takes five bytes, a zero and four of code. A shorter input is
    // refused before anything is allocated or consumed.
    if (f.stream.size() < 5) {
      EXPECT_EQ(0u, a.allocs);
      EXPECT_EQ(0u, d.in_used);
    }
  }
}

// The first byte packs lc + 9 * (lp + 5 * pb), and four bytes of dictionary size follow, lowest
// first. 0x5D is 93 = 3 + 9 * (0 + 5 * 2), hence lc 3, lp 0, pb 2. The largest valid value is 8 +
// 9 * (4 + 5 * 4) = 224, so 225 is the first one refused.
TEST(LzmaDec, PropertiesHeader) {
  struct props_case {
    bytes header;
    SzResult res;
    unsigned lc, lp, pb;
    uint32_t dict;
  } cases[] = {
      {{0x5D, 0x00, 0x00, 0x01, 0x00}, SZR_OK, 3, 0, 2, 65536},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, SZR_OK, 0, 0, 0, 4096},  // dictionary 0 reads 4,096
      {{0x00, 0xFF, 0x0F, 0x00, 0x00}, SZR_OK, 0, 0, 0, 4096},
      {{0x00, 0x01, 0x10, 0x00, 0x00}, SZR_OK, 0, 0, 0, 4097},
      {{224, 0xFF, 0xFF, 0xFF, 0xFF}, SZR_OK, 8, 4, 4, 0xFFFFFFFF},  // any lc 0-8, lp 0-4
      {{8 + 9 * 4, 0x00, 0x10, 0x00, 0x00}, SZR_OK, 8, 4, 0, 4096},
      {{225, 0x00, 0x00, 0x01, 0x00}, SZR_UNSUPPORTED, 0, 0, 0, 65536},  // dictionary stored first
      {{0x5D, 0x00, 0x00, 0x01}, SZR_UNSUPPORTED, 0, 0, 0, 0},
  };
  for (const props_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.header));
    // Zeroed so that the refused headers show what was written: 225 still leaves its dictionary
    // size behind, while a header of four bytes leaves the field at 0.
    LzmaProps p{};
    EXPECT_EQ(c.res, LzmaProps_Decode(&p, c.header.data(), uint32_t(c.header.size())));
    EXPECT_EQ(c.dict, p.dictBytes);
    if (c.res == SZR_OK) {
      EXPECT_EQ(c.lc, p.lc);
      EXPECT_EQ(c.lp, p.lp);
      EXPECT_EQ(c.pb, p.pb);
    } else {
      lzma_test::counting_alloc a;
      // The stream itself is valid, so the header alone must cause the refusal, and it must come
      // before any allocation.
      const decoded d = decode_one_call(c.header, kWorked[1].stream, 1000, LZF_MUST_END, a.get());
      EXPECT_EQ(SZR_UNSUPPORTED, d.res);
      EXPECT_EQ(0u, a.allocs);
    }
  }
}

// A match whose distance equals the bytes produced copies from the first byte.
TEST(LzmaDec, DistanceEqualToBytesProducedIsValid) {
  lzma_test::counting_alloc a;
  const bytes content = repeat_text("xyz", 100);
  lzma_oracle::lzma1_options o;
  o.preset = 0;
  const bytes s = lzma_oracle::encode_with_header(content, o);
  const lzma_symbols::listing l = lzma_symbols::list_with_header(s, content.size());
  ASSERT_TRUE(l.ok) << l.error;
  // Guards the index below. Three literals x, y, z come first, so symbol 3 is the first one that
  // can copy, and at that point exactly three bytes exist.
  ASSERT_GE(l.symbols.size(), 4u);
  EXPECT_EQ(lzma_symbols::kind::match, l.symbols[3].k);
  EXPECT_EQ(3u, l.symbols[3].distance);  // equal to the three bytes produced
  const decoded d = decode_one_call(bytes(s.begin(), s.begin() + 5), bytes(s.begin() + 5, s.end()), content.size(),
                                    LZF_MUST_END, a.get());
  EXPECT_EQ(SZR_OK, d.res);
  EXPECT_EQ(content, d.out);
}

// Once the dictionary is full, distances are tested against its size: a
// stream made with a 64 KiB window is corrupt under a 4 KiB header, and
// decodes up to its first match that reaches further.
TEST(LzmaDec, DistanceBeyondTheDictionary) {
  const bytes input = fixtures::sample_prefix("alice29.txt", 65536);
  lzma_oracle::lzma1_options o;
  o.preset = 6;
  o.dict = 1 << 16;
  const bytes stream = lzma_oracle::encode_lzma1(input, o);
  // Differs from kProps only in the dictionary, 0x1000 = 4096. The literal and position bits still
  // fit the stream, so decoding stays in step until a distance is too large.
  const bytes small = {0x5D, 0x00, 0x10, 0x00, 0x00};
  const lzma_symbols::listing l = lzma_symbols::list(stream.data(), stream.size(), {3, 0, 2, 4096}, input.size());
  ASSERT_FALSE(l.ok);
  // The failure has to come after more than 4096 bytes. Earlier, a distance would be measured
  // against the bytes produced so far and not against the dictionary size.
  ASSERT_GT(l.output.size(), 4096u);
  // The output buffer holds everything decoded so far, so the bytes the match points to are
  // present; it is the dictionary size in the header that makes the match invalid.
  const decoded d = decode_one_call(small, stream, input.size());
  EXPECT_EQ(SZR_DATA, d.res);
  EXPECT_EQ(l.output.size(), d.out_count);
  EXPECT_TRUE(std::equal(l.output.begin(), l.output.end(), d.out.begin()));
  EXPECT_TRUE(std::equal(l.output.begin(), l.output.end(), input.begin()));
}


// DecodesLiblzmaStreams combines each of these five inputs with 3 presets, 4 settings of lc/lp/pb
// and 2 marker choices, 120 streams in all, so a further input adds 24.
std::vector<std::pair<std::string, bytes>> oracle_inputs() {
  return {{"alice", fixtures::sample_prefix("alice29.txt", 65536)},
          {"geo", fixtures::sample_prefix("geo.protodata", 65536)},
          {"jpeg", fixtures::sample_prefix("fireworks.jpeg", 65536)},
          {"kppkn", fixtures::sample_prefix("kppkn.gtb", 65536)},
          {"html_whole", fixtures::sample("html")}};
}

TEST(LzmaDec, DecodesLiblzmaStreams) {
  struct lit_bits {
    int lc, lp, pb;
  };
  // -1 is not a usable bit count; lzma_oracle::resolve replaces it with the value in effect. The
  // other rows keep lc + lp at 4 or less, the limit liblzma sets for its encoder.
  const lit_bits kBits[] = {{-1, -1, -1}, {0, 0, 0}, {4, 0, 4}, {0, 4, 2}};
  for (const auto& [name, input] : oracle_inputs())
    for (uint32_t preset : {0u, 6u, 9u})
      for (const lit_bits& b : kBits)
        for (bool marker : {false, true}) {
          SCOPED_TRACE(name + " preset " + std::to_string(preset) + " lc/lp/pb " + std::to_string(b.lc) + "/" +
                       std::to_string(b.lp) + "/" + std::to_string(b.pb) + (marker ? " marker" : ""));
          lzma_oracle::lzma1_options o;
          o.preset = preset;
          o.lc = b.lc;
          o.lp = b.lp;
          o.pb = b.pb;
          o.end_marker = marker;
          // The top presets' 64 MiB dictionary only costs the encoder time here.
          if (preset == 9) o.dict = 1 << 20;
          // The header and the symbol lister both take the resolved properties. With the raw
          // options they could describe a different stream from the one liblzma wrote.
          const lzma_oracle::properties props = lzma_oracle::resolve(o);
          const bytes header = lzma_oracle::header(props);
          const bytes stream = lzma_oracle::encode_lzma1(input, o);
          const decoded d = decode_one_call(header, stream, input.size());
          EXPECT_EQ(SZR_OK, d.res);
          EXPECT_EQ(marker ? LZS_END_MARKER : LZS_END_NO_MARKER, d.status);
          EXPECT_EQ(stream.size(), d.in_used);
          EXPECT_TRUE(input == d.out);

          const lzma_symbols::listing l = lzma_symbols::list(stream.data(), stream.size(),
                                                             {props.lc, props.lp, props.pb, props.dict},
                                                             marker ? UINT64_MAX : input.size());
          EXPECT_TRUE(l.ok) << l.error;
          EXPECT_EQ(marker, l.end_marker);
          EXPECT_TRUE(input == l.output);
          EXPECT_EQ(stream.size(), l.input_used);
        }
}

TEST(LzmaDec, DecodesLiblzmaAloneFiles) {
  for (const auto& [name, input] : oracle_inputs())
    for (uint32_t preset : {0u, 6u}) {
      SCOPED_TRACE(name + " preset " + std::to_string(preset));
      const bytes file = lzma_oracle::encode_alone(input, preset);
      // A .lzma file starts with 13 bytes: five of properties, then eight for the uncompressed
      // size. The decoder takes only the first five as its header, so the size field is skipped.
      const bytes props(file.begin(), file.begin() + 5), stream(file.begin() + 13, file.end());
      // The 50 spare bytes make sure that the marker ends the decoding and not a full output.
      const decoded d = decode_one_call(props, stream, input.size() + 50);
      EXPECT_EQ(SZR_OK, d.res);
      EXPECT_EQ(LZS_END_MARKER, d.status);
      EXPECT_EQ(input.size(), d.out_count);
      EXPECT_TRUE(std::equal(input.begin(), input.end(), d.out.begin()));
      // The lister wants the five property bytes directly followed by the stream, so the file is
      // put together again without its size field.
      bytes hs = props;
      hs.insert(hs.end(), stream.begin(), stream.end());
      const lzma_symbols::listing l = lzma_symbols::list_with_header(hs, UINT64_MAX);
      EXPECT_TRUE(l.ok && l.end_marker) << l.error;
      EXPECT_TRUE(input == l.output);
    }
}

// Compares the whole output buffers, including the part beyond out_count, so a stray write behind
// the decoded bytes is caught as well.
void expect_same(const decoded& one, const decoded& pieces) {
  EXPECT_EQ(one.res, pieces.res);
  EXPECT_EQ(one.status, pieces.status);
  EXPECT_EQ(one.out_count, pieces.out_count);
  EXPECT_TRUE(one.out == pieces.out);
  // After corrupt data the count of bytes used means nothing.
  if (one.res != SZR_DATA) {
    EXPECT_EQ(one.in_used, pieces.in_used);
  }
}

// Streams for the piecewise checks: the worked ones, liblzma's with and
// without marker, a corrupt one and one cut short.
std::vector<std::tuple<std::string, bytes, bytes, size_t>> piecewise_streams() {
  // Each entry holds a name, the properties header, the stream and the output size to decode into.
  std::vector<std::tuple<std::string, bytes, bytes, size_t>> v;
  for (const worked& w : kWorked) {
    v.emplace_back(w.name, kProps, w.stream, w.content.size());
    // Seven bytes of extra room: a stream with a marker still ends at its content, while one
    // without runs on until it wants more input. Both endings must be the same in pieces.
    v.emplace_back(std::string(w.name) + "+7", kProps, w.stream, w.content.size() + 7);
  }
  const bytes text = fixtures::sample_prefix("alice29.txt", 20000);
  for (bool marker : {false, true}) {
    lzma_oracle::lzma1_options o;
    o.preset = 6;
    o.end_marker = marker;
    // Far smaller than the 20000 bytes of text, so most of the decoding happens with a full
    // dictionary.
    o.dict = 4096;
    bytes s = lzma_oracle::encode_lzma1(text, o);
    const bytes h = lzma_oracle::header(lzma_oracle::resolve(o));
    v.emplace_back(marker ? "text_marker" : "text", h, s, text.size());
    v.emplace_back(marker ? "text_marker_short_out" : "text_short_out", h, s, text.size() - 100);
    bytes cut(s.begin(), s.end() - 3);
    v.emplace_back(marker ? "text_marker_cut" : "text_cut", h, cut, text.size());
    bytes bad = s;
    // One flipped bit may lead to an error or merely to wrong bytes. Neither is prescribed; the
    // test only asks that piecewise decoding ends the same way as a single call.
    bad[s.size() / 2] ^= 0x20;
    v.emplace_back(marker ? "text_marker_flipped" : "text_flipped", h, bad, text.size());
  }
  return v;
}

// The caller's choice of pieces must not show in the result. That covers symbols split between two
// inputs and matches split by an output limit, in both finish modes and also for the damaged
// streams.
TEST(LzmaDec, PiecewiseEqualsOneCall) {
  for (const auto& [name, props, stream, size] : piecewise_streams())
    for (LzmaFinishMode mode : {LZF_MUST_END, LZF_PARTIAL_OK}) {
      SCOPED_TRACE(name + (mode == LZF_MUST_END ? " must end" : " partial"));
      const decoded one = decode_one_call(props, stream, size, mode);
      // One input byte per call, all output allowed.
      decoded byte_wise = lzma_test::decode_pieces(props, stream, size, mode, 1, 1, 1, size);
      lzma_test::as_one_call(byte_wise);
      expect_same(one, byte_wise);
      // Random input pieces (empty ones too) and random output limits.
      for (uint32_t seed = 1; seed <= 4; ++seed) {
        decoded random = lzma_test::decode_pieces(props, stream, size, mode, seed, 0, 45, 700);
        lzma_test::as_one_call(random);
        expect_same(one, random);
      }
    }
}

TEST(LzmaDec, CutMatchFinishesFirstOnTheNextCall) {
  const bytes& s = kWorked[5].stream;  // "a", then a repeat of 9 at distance 1
  bytes out(10, 0xFF);
  lzma_test::counting_alloc a;
  LzmaDec dec{};
  // Allocates the probabilities only. The window is the test's own buffer, which is why the end of
  // the test calls LzmaDec_FreeProbs and leaves `out` alone.
  ASSERT_EQ(SZR_OK, LzmaDec_AllocateProbs(&dec, kProps.data(), 5, a.get()));
  dec.window = out.data();
  dec.windowSize = out.size();
  LzmaDec_Init(&dec);
  LzmaStatus st;
  size_t used = s.size();
  // The limit is a position in the window, not a number of bytes to add. After the literal, two
  // bytes of the match fit below 3, and 9 - 2 = 7 stay pending; the next limit of 6 takes three
  // more and leaves 4.
  ASSERT_EQ(SZR_OK, LzmaDec_DecodeToDic(&dec, 3, s.data(), &used, LZF_PARTIAL_OK, &st));
  EXPECT_EQ(LZS_UNFINISHED, st);
  EXPECT_EQ(3u, dec.windowPos);
  EXPECT_EQ(7u, dec.pendingLen);
  size_t at = used;
  // The rest of the match comes before any input is touched.
  used = s.size() - at;
  ASSERT_EQ(SZR_OK, LzmaDec_DecodeToDic(&dec, 6, s.data() + at, &used, LZF_PARTIAL_OK, &st));
  EXPECT_EQ(LZS_UNFINISHED, st);
  EXPECT_EQ(0u, used);
  EXPECT_EQ(4u, dec.pendingLen);
  // Under LZF_MUST_END a limit inside the match is corrupt data.
  used = s.size() - at;
  // The refusal does not spoil the decoder: the following call with the limit at 10 takes the same
  // input and completes the match.
  EXPECT_EQ(SZR_DATA, LzmaDec_DecodeToDic(&dec, 8, s.data() + at, &used, LZF_MUST_END, &st));
  EXPECT_EQ(LZS_UNFINISHED, st);
  used = s.size() - at;
  ASSERT_EQ(SZR_OK, LzmaDec_DecodeToDic(&dec, 10, s.data() + at, &used, LZF_MUST_END, &st));
  at += used;
  EXPECT_EQ(LZS_END_NO_MARKER, st);
  EXPECT_EQ(s.size(), at);
  EXPECT_EQ(bytes(10, 'a'), out);
  LzmaDec_FreeProbs(&dec, a.get());
}

// Unlike the one-call decoder, which writes straight into the caller's output, this path decodes
// into a 4 KiB window and copies out of it. 100000 bytes go round that window more than 24 times.
TEST(LzmaDec, DecodeToBufThroughItsOwnWindow) {
  const bytes input = fixtures::sample_prefix("alice29.txt", 100000);
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker" : "no marker");
    lzma_oracle::lzma1_options o;
    o.preset = 6;
    o.dict = 4096;
    o.end_marker = marker;
    const bytes props = lzma_oracle::header(lzma_oracle::resolve(o));
    const bytes stream = lzma_oracle::encode_lzma1(input, o);
    const decoded one = decode_one_call(props, stream, input.size());
    ASSERT_EQ(SZR_OK, one.res);
    ASSERT_TRUE(one.out == input);

    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed);
      lzma_test::counting_alloc a;
      LzmaDec dec{};
      ASSERT_EQ(SZR_OK, LzmaDec_Allocate(&dec, props.data(), 5, a.get()));
      EXPECT_EQ(4096u, dec.windowSize);
      LzmaDec_Init(&dec);
      bytes out;
      size_t at = 0;
      SzResult res = SZR_OK;
      LzmaStatus st = LZS_NONE;
      while (res == SZR_OK && out.size() < input.size()) {
        uint8_t buf[10000];
        // Up to 10000 bytes are requested, more than twice the window, so a single call has to
        // wrap and carry on. Input pieces may be empty, but the room for output never is.
        size_t want = std::min<size_t>(input.size() - out.size(), 1 + rng() % sizeof buf);
        size_t in_len = std::min<size_t>(stream.size() - at, rng() % 3000);
        const size_t in_given = in_len;
        // Only a request that reaches the end of the content may insist on an end there. Earlier
        // limits can fall inside a match, which LZF_MUST_END reports as corrupt data.
        const LzmaFinishMode mode = out.size() + want == input.size() ? LZF_MUST_END : LZF_PARTIAL_OK;
        res = LzmaDec_DecodeToBuf(&dec, buf, &want, stream.data() + at, &in_len, mode, &st);
        EXPECT_LE(in_len, in_given);
        at += in_len;
        out.insert(out.end(), buf, buf + want);
        // By now `want` holds the bytes written. With no input left and nothing produced, further
        // calls would change nothing, so the loop stops and the checks below report the missing
        // output instead of hanging.
        if (want == 0 && in_given == 0 && at == stream.size()) break;
      }
      EXPECT_EQ(SZR_OK, res);
      EXPECT_EQ(marker ? LZS_END_MARKER : LZS_END_NO_MARKER, st);
      EXPECT_TRUE(out == input);
      LzmaDec_Free(&dec, a.get());
      EXPECT_TRUE(a.live.empty());
    }
  }
}

TEST(LzmaDec, AllocatorFailuresAndRelease) {
  // LzmaDecode: one block, the probabilities (lc 3, lp 0: 1984 + 768 * 8 cells).
  {
    lzma_test::counting_alloc a;
    const decoded d = decode_one_call(kProps, kWorked[1].stream, 1000, LZF_MUST_END, a.get());
    EXPECT_EQ(SZR_OK, d.res);
    ASSERT_EQ(1u, a.allocs);
    // Each cell takes two bytes, which makes (1984 + 6144) * 2 = 16256. It is the only block
    // because the caller's output serves as the window.
    EXPECT_EQ((1984u + 768u * 8) * 2, a.sizes[0]);
    EXPECT_EQ(1u, a.null_frees);  // the free before the first allocation
    EXPECT_TRUE(a.live.empty());
  }
  {
    lzma_test::counting_alloc a;
    a.fail_at = 1;
    const decoded d = decode_one_call(kProps, kWorked[1].stream, 1000, LZF_MUST_END, a.get());
    EXPECT_EQ(SZR_MEMORY, d.res);
    EXPECT_EQ(bytes(1000, 0xFF), d.out);
    EXPECT_TRUE(a.live.empty());
  }
  // LzmaDec_Allocate: probabilities, then the window.
  for (unsigned k = 1; k <= 2; ++k) {
    lzma_test::counting_alloc a;
    // With k = 1 nothing has been obtained yet; with k = 2 the probabilities already exist and
    // must be given back. Both pointers have to end up null so that the LzmaDec_Free below does
    // not release a block twice.
    a.fail_at = k;
    LzmaDec dec{};
    EXPECT_EQ(SZR_MEMORY, LzmaDec_Allocate(&dec, kProps.data(), 5, a.get()));
    EXPECT_EQ(nullptr, dec.probs);
    EXPECT_EQ(nullptr, dec.window);
    LzmaDec_Free(&dec, a.get());
    EXPECT_TRUE(a.live.empty());
  }
  // Same properties again: nothing is reallocated; new ones replace both.
  {
    lzma_test::counting_alloc a;
    LzmaDec dec{};
    ASSERT_EQ(SZR_OK, LzmaDec_Allocate(&dec, kProps.data(), 5, a.get()));
    ASSERT_EQ(SZR_OK, LzmaDec_Allocate(&dec, kProps.data(), 5, a.get()));
    EXPECT_EQ(2u, a.allocs);
    // lc, lp and pb are 0 and the dictionary is 0x2000 = 8192, so both block sizes change. The
    // total rises from 2 allocations to 4 while only 2 blocks stay live, which shows that the old
    // pair was released.
    const bytes other = {0x00, 0x00, 0x20, 0x00, 0x00};
    ASSERT_EQ(SZR_OK, LzmaDec_Allocate(&dec, other.data(), 5, a.get()));
    EXPECT_EQ(4u, a.allocs);
    EXPECT_EQ(8192u, dec.windowSize);
    EXPECT_EQ(1984u + 768u, dec.probCount);
    EXPECT_EQ(2u, a.live.size());
    LzmaDec_Free(&dec, a.get());
    LzmaDec_Free(&dec, a.get());  // a second release frees null blocks only
    EXPECT_TRUE(a.live.empty());
  }
}

// The window is the dictionary rounded up: to 4 KiB below 4 MiB, to 1 MiB
// below 1 GiB, else to 4 MiB, counted in 64 bits so that a dictionary near
// 4 GiB asks for 4 GiB rather than for nothing.
TEST(LzmaDec, WindowSizeRounding) {
  // The pairs sit on both sides of each change of step. 4 MiB - 1 still rounds by 4 KiB and gives
  // 4 MiB; 4 MiB + 1 rounds by 1 MiB and gives 5 MiB. 0xFFC00001 is one above the last multiple of
  // 4 MiB and rounds up to 2^32, which 32 bits would hold as 0.
  const std::pair<uint32_t, uint64_t> cases[] = {
      {4096, 4096},
      {4097, 8192},
      {(4u << 20) - 1, 4u << 20},
      {(4u << 20) + 1, (5u << 20)},
      {(1u << 30) - 1, 1u << 30},
      {(1u << 30) + 1, (1u << 30) + (4u << 20)},
      {0xFFC00001u, uint64_t(1) << 32},
      {0xFFFFFFFFu, uint64_t(1) << 32},
  };
  for (const auto& [dict, window] : cases) {
    SCOPED_TRACE(dict);
    const bytes props = {0x5D, uint8_t(dict), uint8_t(dict >> 8), uint8_t(dict >> 16), uint8_t(dict >> 24)};
    lzma_test::counting_alloc a;  // refuses blocks above 256 MiB
    LzmaDec dec{};
    const SzResult res = LzmaDec_Allocate(&dec, props.data(), 5, a.get());
    // The allocator records a request even if it refuses it, so the window size can be checked for
    // dictionaries of gigabytes without obtaining the memory. Entry 0 is the probabilities, entry
    // 1 the window.
    ASSERT_EQ(2u, a.sizes.size());
    EXPECT_EQ(window, a.sizes[1]);
    if (window > (uint64_t(1) << 28)) {
      EXPECT_EQ(SZR_MEMORY, res);
    } else {
      EXPECT_EQ(SZR_OK, res);
      EXPECT_EQ(window, dec.windowSize);
    }
    LzmaDec_Free(&dec, a.get());
    EXPECT_TRUE(a.live.empty());
  }
}

}  // namespace
