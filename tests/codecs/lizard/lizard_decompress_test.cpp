// Lizard decoder: the worked frames and their error cases, the sequence
// checks through frames built from given tokens and streams, random frames of
// both token formats against a byte-by-byte decode, the streaming and
// dictionary windows, partial decoding, and the Huffman wrapper with the zstd
// program as an independent decoder of its payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lizard.h"
#include "lizard_huf.h"
#include "support/fixtures.h"
#include "tests/codecs/lizard/lizard_frames.h"

namespace {

using lizard_frames::bytes;
using lizard_frames::frame_builder;
using lizard_frames::raw_block;
using lizard_frames::sequence;
using lizard_frames::stored_block;

using fixtures::hex;

bytes str(const char* s) { return bytes(s, s + std::strlen(s)); }

bytes cat(bytes a, const bytes& b) { return fixtures::cat(std::move(a), b); }

const char* chars(const bytes& b) { return reinterpret_cast<const char*>(b.data()); }

struct decoded {
  int result;
  bytes out;  // the whole buffer of the given capacity
};

// Decodes into a zero-filled buffer of exactly the capacity.
decoded safe(const bytes& frame, int capacity) {
  decoded d{0, bytes(size_t(std::max(capacity, 0)))};
  d.result = Lizard_decompress_safe(chars(frame), reinterpret_cast<char*>(d.out.data()), int(frame.size()), capacity);
  return d;
}

bytes head(const bytes& b, int n) { return bytes(b.begin(), b.begin() + std::max(n, 0)); }

// The 32 bytes of the worked frames.
const bytes kWorked = str("ABCDEFGHABCDEFGH0123456789abcdef");
const bytes kLevel10 = hex(
    "0A 00 000000 000000 000000 010000 48 1A0000 4142434445464748 0800 30313233343536373839 616263646566");
const bytes kLevel20 = hex(
    "14 00 000000 020000 0800 000000 010000 47 190000 01 4142434445464748 30313233343536373839 616263646566");

TEST(LizardDecompress, WorkedFramesAndFrameErrors) {
  struct row {
    const char* name;
    bytes frame;
    int capacity;
    int result;
    bytes out;
  };
  const row rows[] = {
      {"stored", hex("0A 80 030000 616263"), 3, 3, str("abc")},
      {"level_byte_only", hex("0A"), 16, 0, {}},
      {"level_9", hex("09 80 030000 616263"), 3, -1, {}},
      {"level_50", hex("32 80 030000 616263"), 3, -1, {}},
      {"level_49", hex("31 80 030000 616263"), 3, 3, str("abc")},
      {"level10", kLevel10, 32, 32, kWorked},
      {"level20", kLevel20, 32, 32, kWorked},
      // The match would end 15 bytes before the capacity end.
      {"level10_short", kLevel10, 31, -2, {}},
      {"level20_short", kLevel20, 31, -2, {}},
      {"flag_0x90", cat(hex("0A 90"), bytes(20)), 100, -1, {}},
      {"stored_past_capacity", hex("0A 80 030000 616263"), 2, -1, {}},
      {"stored_past_input", hex("0A 80 040000 616263"), 10, -1, {}},
      {"stored_header_cut", hex("0A 80 0300"), 10, -1, {}},
      // Fewer than 15 bytes after the flag byte.
      {"sequence_header_cut", hex("0A 00 000000 000000 000000 000000 0000"), 10, -1, {}},
      // Both streams empty: the block produces nothing, the call returns 0.
      {"empty_sequence_block", hex("0A 80 030000 616263 00 000000 000000 000000 000000 000000"), 10, 0, {}},
      // Huffman literals stream with r = 0, r = 131,073 and c > r.
      {"huffman_r_0", hex("0A 01 000000 000000 000000 000000 000000 000000 00"), 100, -1, {}},
      {"huffman_r_131073", cat(hex("0A 01 000000 000000 000000 000000 010002 010000"), bytes(1, 'x')), 200000, -1, {}},
      {"huffman_c_above_r", cat(hex("0A 01 000000 000000 000000 000000 020000 030000"), bytes(3, 'x')), 100, -1, {}},
      {"huffman_payload_past_input", cat(hex("0A 01 000000 000000 000000 000000 140000 050000"), bytes(4, 'x')), 100, -1, {}},
      // The one-byte payload stands for r copies of its byte; c == r is the data.
      {"huffman_one_byte", hex("0A 01 000000 000000 000000 000000 140000 010000 7A"), 20, 20, bytes(20, 'z')},
      {"huffman_raw", hex("0A 01 000000 000000 000000 000000 130000 130000 30313233343536373839414243444546474849"),
       19, 19, str("0123456789ABCDEFGHI")},
      // Flag bits 0x20, 0x40 and 0x80 next to others mean nothing.
      {"flag_0xE0", hex("0A E0 000000 000000 000000 000000 030000 616263"), 3, 3, str("abc")},
  };
  for (const row& r : rows) {
    const decoded d = safe(r.frame, r.capacity);
    EXPECT_EQ(r.result, d.result) << r.name;
    if (r.result > 0) {
      EXPECT_EQ(r.out, head(d.out, r.result)) << r.name;
    }
  }
  // inputSize 0 and negative.
  char out[16];
  EXPECT_EQ(0, Lizard_decompress_safe(chars(kLevel10), out, 0, 16));
  EXPECT_EQ(0, Lizard_decompress_safe(chars(kLevel10), out, -1, 16));
}

TEST(LizardDecompress, NegativeCapacityFails) {
  char out[64];
  EXPECT_EQ(-1, Lizard_decompress_safe(chars(kLevel10), out, int(kLevel10.size()), -1));
  EXPECT_EQ(-1, Lizard_decompress_safe(chars(kLevel10), out, int(kLevel10.size()), -2147483647 - 1));
  EXPECT_EQ(-1, Lizard_decompress_safe_partial(chars(kLevel10), out, int(kLevel10.size()), 8, -5));
  // The tests before it still come first.
  EXPECT_EQ(0, Lizard_decompress_safe(chars(kLevel10), out, 0, -1));
  EXPECT_EQ(-1, Lizard_decompress_safe(chars(hex("09")), out, 1, -1));
}

// Sixteen distinct bytes: the final literals that every valid block ends with.
const bytes kTail = str("PQRSTUVWXYZ[\\]^_");

bytes letters(size_t n, uint8_t first = 'a') {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i % 26);
  return b;
}

// Level-10 and level-20 frames of one sequence block from explicit streams.
bytes lz4_frame(const bytes& tokens, const bytes& literals) { return cat(hex("0A"), raw_block(0, {}, {}, tokens, literals)); }
bytes ro_frame(const bytes& off16, const bytes& off24, const bytes& tokens, const bytes& literals) {
  return cat(hex("14"), raw_block(0, off16, off24, tokens, literals));
}

// An empty output may come without a buffer: blocks that add nothing copy
// nothing into it, also when a cut block follows.
TEST(LizardDecompress, EmptyOutputWithoutABuffer) {
  const struct {
    const char* name;
    bytes frame;
    int result;
  } cases[] = {
      {"empty stored block", hex("16 80 00 00 00"), 0},
      {"empty stored block, cut block", hex("16 80 00 00 00 00 00 00 00 00 00 00 00 00 00 f9 00 00"), -1},
  };
  for (const auto& c : cases) {
    const char* src = chars(c.frame);
    const int n = int(c.frame.size());
    EXPECT_EQ(c.result, Lizard_decompress_safe(src, nullptr, n, 0)) << c.name;
    EXPECT_EQ(c.result, Lizard_decompress_safe_usingDict(src, nullptr, n, 0, src, 0)) << c.name;
    Lizard_decodeState state = {};
    EXPECT_EQ(c.result, Lizard_decompress_safe_continue(&state, src, nullptr, n, 0)) << c.name;
  }
}

// A frame decodes to its builder's output with a capacity of exactly that
// size, and into a larger buffer alike.
void expect_decodes(const frame_builder& f, const std::string& name) {
  const int n = int(f.output_size());
  const decoded d = safe(f.frame(), n);
  ASSERT_EQ(n, d.result) << name;
  EXPECT_EQ(f.output(), d.out) << name;
  const decoded wide = safe(f.frame(), n + 100);
  ASSERT_EQ(n, wide.result) << name;
  EXPECT_EQ(f.output(), head(wide.out, n)) << name;
}

TEST(LizardDecompress, SequenceRulesOfBothFormats) {
  struct row {
    const char* name;
    int level;
    std::vector<sequence> seqs;
  };
  const bytes a20 = letters(20);
  const row rows[] = {
      // Offsets 8 to 15 overlap the bytes being written: two 8-byte moves
      // in order, never one 16-byte move.
      {"lz4_offset_8", 10, {{letters(8), 8, 40}}},
      {"lz4_offset_9", 10, {{letters(9), 9, 40}}},
      {"lz4_offset_15", 10, {{letters(15), 15, 70}}},
      {"lz4_offset_16", 10, {{letters(16), 16, 70}}},
      {"ro_offset_12", 20, {{letters(12), 12, 33}}},
      // Every extension form for every value.
      {"lz4_long_forms", 30, {{letters(20), 8, 30, false, false, 3, 4}, {letters(15), 20, 19, false, false, 4, 3}}},
      {"lz4_long_run", 10, {{letters(300), 64, 300}, {letters(70000), 65535, 66000}}},
      {"ro_long_forms", 40, {{letters(8), 8, 15, false, false, 3, 4}, {letters(9), 9, 260, false, false, 4, 3}}},
      // A repeat match of any length, even 0; a repeat at the end of an
      // exhausted 16-bit offsets stream reads nothing from it.
      {"ro_repeats", 20, {{letters(10), 10, 4}, {letters(3), 0, 1, false, true}, {bytes(), 0, 0, false, true},
                          {letters(2), 0, 40, false, true}}},
      // Far matches: 16 to 46 from the token, 47 + v beyond.
      {"ro_far", 20, {{a20, 20, 4}, {bytes(), 24, 16, true}, {bytes(), 30, 46, true}, {bytes(), 17, 47, true},
                      {bytes(), 50, 400, true}, {letters(5), 0, 6, false, true}}},
      // Literals-only tokens (match length 0 with the repeat bit).
      {"ro_literals_only", 20, {{letters(30), 0, 0, false, true}, {letters(7), 0, 0, false, true}}},
  };
  for (const row& r : rows) {
    for (unsigned huffman : {0u, 0xFu}) {
      frame_builder f(r.level);
      f.sequences(r.seqs, kTail, huffman);
      expect_decodes(f, std::string(r.name) + (huffman ? "_huffman" : ""));
    }
  }
  // A token 0x80 adds nothing: literal field 0, repeat, match length 0.
  const decoded d = safe(ro_frame({}, {}, {0x80, 0x80}, kTail), 16);
  EXPECT_EQ(16, d.result);
  EXPECT_EQ(kTail, d.out);
}

TEST(LizardDecompress, MatchWindowOfTheFrame) {
  // A match into an earlier block of the same frame is fine.
  frame_builder f(10);
  f.stored(letters(30));
  f.sequences({{bytes(), 30, 10}}, kTail);
  expect_decodes(f, "into_earlier_block");
  for (int level : {10, 20}) {
    // Second token reaches one byte before the output start: -(2 + 1).
    frame_builder g(level);
    g.sequences({{letters(8), 8, 8}, {letters(4), 21, 4}}, kTail);
    EXPECT_EQ(-3, safe(g.frame(), int(g.output_size())).result) << level;
    frame_builder ok(level);
    ok.sequences({{letters(8), 8, 8}, {letters(4), 20, 4}}, kTail);
    expect_decodes(ok, "window_start_" + std::to_string(level));
  }
}


TEST(LizardDecompress, StreamAndCapacityLimits) {
  struct row {
    const char* name;
    bytes frame;
    int capacity;
    int result;
  };
  const bytes l8 = letters(8);
  const row rows[] = {
      // LZ4-style: a run must leave 18 bytes of the literals stream.
      {"lz4_run_leaves_18", lz4_frame({0x08}, cat(cat(l8, hex("0800")), bytes(16))), 100, 28},
      {"lz4_run_leaves_17", lz4_frame({0x08}, cat(cat(l8, hex("0800")), bytes(15))), 100, -2},
      // An extension must start 5 bytes before the stream end.
      {"lz4_extension_5_left", lz4_frame({0x0F}, cat(hex("00"), bytes(3))), 100, -2},
      // Repeat-offset: a run must leave 16 bytes; the extension must lie inside.
      {"ro_run_leaves_16", ro_frame({}, {}, {0x80 | 7}, cat(hex("01"), bytes(8 + 16))), 24, 24},
      {"ro_run_leaves_15", ro_frame({}, {}, {0x80 | 7}, cat(hex("01"), bytes(8 + 15))), 23, -2},
      {"ro_extension_cut", ro_frame({}, {}, {0x80 | 7}, hex("FE 01")), 100, -2},
      {"ro_extension_empty", ro_frame({}, {}, {0x80 | 7}, {}), 100, -2},
      // Offsets streams: a new 16-bit offset or a far match needs its field.
      {"ro_offset16_missing", ro_frame(hex("08"), {}, {0x20}, bytes(16)), 100, -2},
      {"ro_offset24_missing", ro_frame({}, hex("0800"), {0x00}, bytes(16)), 100, -2},
      // Third token fails: -(3 + 1).
      {"ro_third_token", ro_frame(hex("0800"), {}, {0x20 | 7, 0x80, 0x20}, cat(hex("01"), bytes(8 + 16))), 100, -4},
      // A match must end 16 bytes before the capacity end.
      {"lz4_match_16_before_end", lz4_frame({0x08}, cat(cat(l8, hex("0800")), bytes(16))), 28, 28},
      {"lz4_match_15_before_end", lz4_frame({0x08}, cat(cat(l8, hex("0800")), bytes(16))), 27, -2},
      // Final literals must fit: -(tokens + 1), or -1 without tokens.
      {"final_literals_past_end", lz4_frame({0x08, 0x00}, cat(cat(cat(l8, hex("0800")), hex("0800")), bytes(17))), 32, -3},
      {"final_literals_no_tokens", lz4_frame({}, bytes(16)), 15, -1},
      // No capacity left at a sequence block: tokens exactly 00 give 0.
      {"no_capacity_token_00", cat(stored_block(l8), raw_block(0, {}, {}, {0x00}, {})), 8, 0},
      {"no_capacity_token_01", cat(stored_block(l8), raw_block(0, {}, {}, {0x01}, {})), 8, -1},
      {"no_capacity_two_tokens", cat(stored_block(l8), raw_block(0, {}, {}, {0x00, 0x00}, {})), 8, -1},
      {"no_capacity_empty", cat(stored_block(l8), raw_block(0, {}, {}, {}, {})), 8, -1},
      // Offsets below 8 are not rejected; the bytes they read are the
      // decoder's business, the result is not.
      {"lz4_offset_1", lz4_frame({0x01}, cat(hex("41 0100"), bytes(16))), 21, 21},
      {"ro_offset_0", ro_frame({}, {}, {0x80 | 0x20}, bytes(16)), 20, 20},
  };
  for (const row& r : rows) {
    bytes frame = r.frame;
    if (frame[0] != 0x0A && frame[0] != 0x14) frame.insert(frame.begin(), 0x0A);
    EXPECT_EQ(r.result, safe(frame, r.capacity).result) << r.name;
  }
}

TEST(LizardDecompress, CutFramesFailWithoutReadingPastTheirEnd) {
  frame_builder f(20);
  f.stored(letters(40));
  f.sequences({{letters(9), 9, 20}, {bytes(), 45, 30, true}, {letters(3), 0, 5, false, true}}, kTail, 0xF);
  const bytes& full = f.frame();
  const int n = int(f.output_size());
  for (size_t cut = 1; cut < full.size(); ++cut) {
    // The cut input is copied to its own allocation, so ASan sees any read past it.
    std::unique_ptr<char[]> in(new char[cut]);
    std::memcpy(in.get(), full.data(), cut);
    bytes out(size_t(n) + 64);
    const int r = Lizard_decompress_safe(in.get(), reinterpret_cast<char*>(out.data()), int(cut), n + 64);
    EXPECT_LE(r, n) << cut;
    // The level byte alone; the stored block alone.
    if (cut == 1 || cut == 45) {
      EXPECT_EQ(cut == 1 ? 0 : 40, r) << cut;
    }
  }
}

}  // namespace

TEST(LizardDecompress, RandomFramesOfEveryTokenFormat) {
  int huffman_blocks = 0;
  for (int level : {10, 20, 30, 40, 49})
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      const frame_builder f = lizard_frames::random_frame(level, seed * 100 + uint32_t(level));
      const std::string name = std::to_string(level) + "/" + std::to_string(seed);
      expect_decodes(f, name);
      huffman_blocks += f.huffman_blocks();
      // A partial decode with the whole size as target stops nowhere early.
      const int n = int(f.output_size());
      bytes out = bytes(size_t(n));
      EXPECT_EQ(n, Lizard_decompress_safe_partial(chars(f.frame()), reinterpret_cast<char*>(out.data()),
                                                  int(f.frame().size()), n, n))
          << name;
    }
  EXPECT_GT(huffman_blocks, 20);
}

TEST(LizardDecompress, PartialDecodingStops) {
  frame_builder g(10);
  g.sequences({{letters(8), 8, 4}, {letters(5), 8, 6}, {letters(2), 9, 20}}, kTail);
  const bytes& frame = g.frame();
  const int n = int(g.output_size());  // 8 + 4 + 5 + 6 + 2 + 20 + 16 = 61
  struct row {
    int target;
    int result;
  };
  // Stops after the run or match that reaches the target.
  const row rows[] = {{0, 8}, {1, 8}, {8, 8}, {9, 12}, {12, 12}, {13, 17}, {20, 23}, {24, 25}, {26, 45}, {45, 45}, {46, n},
                      {n, n}, {1000, n}};
  for (const row& r : rows) {
    bytes out = bytes(size_t(n));
    const int got = Lizard_decompress_safe_partial(chars(frame), reinterpret_cast<char*>(out.data()), int(frame.size()),
                                                   r.target, n);
    EXPECT_EQ(r.result, got) << r.target;
    if (got > 0) {
      EXPECT_EQ(head(g.output(), got), head(out, got)) << r.target;
    }
  }
  // Each sequence block's target counts from the block's start: after a
  // stored block of 10, target 12 stops at block position 14, not 2.
  frame_builder h(10);
  h.stored(letters(10));
  h.sequences({{letters(3), 8, 4}, {letters(3), 8, 4}, {letters(3), 8, 4}, {letters(3), 8, 4}}, kTail);
  bytes out = bytes(h.output_size());
  EXPECT_EQ(24, Lizard_decompress_safe_partial(chars(h.frame()), reinterpret_cast<char*>(out.data()),
                                               int(h.frame().size()), 12, int(out.size())));
  // Repeat-offset blocks stop before their first token once the target is
  // reached, which ends the call with 0, and after a match only while
  // tokens remain.
  frame_builder r(20);
  r.sequences({{letters(8), 8, 4}, {letters(2), 8, 4}}, kTail);
  bytes rout = bytes(r.output_size());
  EXPECT_EQ(0, Lizard_decompress_safe_partial(chars(r.frame()), reinterpret_cast<char*>(rout.data()),
                                              int(r.frame().size()), 0, int(rout.size())));
  EXPECT_EQ(12, Lizard_decompress_safe_partial(chars(r.frame()), reinterpret_cast<char*>(rout.data()),
                                               int(r.frame().size()), 1, int(rout.size())));
}

namespace {

char* as_chars(uint8_t* p) { return reinterpret_cast<char*>(p); }
bytes zeros(size_t n) { return bytes(n); }

// Frame A: 40 bytes. Frame B (level 10): 16 literals, then a match of 10
// whose offset reaches `before` bytes before B's output start.
const bytes kA = letters(40, 'A');
bytes frame_a() {
  frame_builder a(10);
  a.stored(kA);
  return a.frame();
}
frame_builder frame_b(uint32_t before) {
  frame_builder b(10, kA);
  b.sequences({{letters(16, 'a'), 16 + before, 10}}, kTail);
  return b;
}

}  // namespace

TEST(LizardDecompress, StreamingAcrossFrames) {
  const bytes fa = frame_a();
  const frame_builder b5 = frame_b(5);
  const bytes& fb = b5.frame();
  const int nb = int(b5.output_size());
  for (bool same_buffer : {true, false}) {
    const std::string name = same_buffer ? "one buffer" : "two buffers";
    std::unique_ptr<Lizard_decodeState, int (*)(Lizard_decodeState*)> st(Lizard_createStreamDecode(),
                                                                         Lizard_freeStreamDecode);
    ASSERT_NE(nullptr, st);
    bytes buf = zeros(40 + size_t(nb)), other = zeros(size_t(nb));
    // A fresh state decodes like Lizard_decompress_safe.
    ASSERT_EQ(40, Lizard_decompress_safe_continue(st.get(), chars(fa), as_chars(buf.data()), int(fa.size()), 40));
    EXPECT_EQ(kA, head(buf, 40));
    uint8_t* out = same_buffer ? buf.data() + 40 : other.data();
    // B's match takes the last 5 bytes of A, then the first 5 of B's output.
    ASSERT_EQ(nb, Lizard_decompress_safe_continue(st.get(), chars(fb), as_chars(out), int(fb.size()), nb)) << name;
    EXPECT_EQ(b5.output(), bytes(out, out + nb)) << name;
    if (same_buffer) {
      EXPECT_EQ(nullptr, st->detachedDict);
      EXPECT_EQ(uint64_t(40 + nb), st->historySize);
    } else {
      EXPECT_EQ(buf.data(), st->detachedDict);
      EXPECT_EQ(40u, st->detachedDictSize);
      EXPECT_EQ(uint64_t(nb), st->historySize);
    }
    EXPECT_EQ(out + nb, st->historyEnd);
  }
  // Reaching A's first byte is fine; one byte further fails after the token.
  for (uint32_t before : {40u, 41u}) {
    const frame_builder b = frame_b(before);
    bytes buf = zeros(40), other = zeros(b.output_size());
    Lizard_decodeState st = {};
    ASSERT_EQ(40, Lizard_decompress_safe_continue(&st, chars(fa), as_chars(buf.data()), int(fa.size()), 40));
    const int r = Lizard_decompress_safe_continue(&st, chars(b.frame()), as_chars(other.data()),
                                                  int(b.frame().size()), int(other.size()));
    EXPECT_EQ(before == 40 ? int(other.size()) : -2, r) << before;
    if (r > 0) {
      EXPECT_EQ(b.output(), other);
    }
  }
}

TEST(LizardDecompress, FailedContinueStillDemotesTheHistory) {
  const bytes fa = frame_a();
  bytes buf = zeros(40), other = zeros(64);
  Lizard_decodeState st = {};
  ASSERT_EQ(40, Lizard_decompress_safe_continue(&st, chars(fa), as_chars(buf.data()), int(fa.size()), 40));
  const bytes bad = hex("09 80 010000 61");
  EXPECT_EQ(-1, Lizard_decompress_safe_continue(&st, chars(bad), as_chars(other.data()), int(bad.size()), 64));
  EXPECT_EQ(buf.data(), st.detachedDict);
  EXPECT_EQ(40u, st.detachedDictSize);
  EXPECT_EQ(buf.data() + 40, st.historyEnd);
  EXPECT_EQ(40u, st.historySize);
}

TEST(LizardDecompress, DictionaryWindows) {
  const frame_builder b = frame_b(5);
  const bytes& fb = b.frame();
  const int nb = int(b.output_size());
  // The dictionary right before the output (a prefix) and on its own.
  bytes joined = cat(kA, bytes(size_t(nb)));
  uint8_t* after = joined.data() + 40;
  bytes out = zeros(size_t(nb));
  // Length 0: no window before the output.
  EXPECT_EQ(-2, Lizard_decompress_safe_usingDict(chars(fb), as_chars(after), int(fb.size()), nb, chars(kA), 0));
  EXPECT_EQ(nb, Lizard_decompress_safe_usingDict(chars(fb), as_chars(after), int(fb.size()), nb,
                                                 as_chars(joined.data()), 40));
  EXPECT_EQ(b.output(), bytes(after, after + nb));
  std::fill(after, after + nb, 0);
  EXPECT_EQ(nb, Lizard_decompress_safe_forceExtDict(chars(fb), as_chars(after), int(fb.size()), nb,
                                                    as_chars(joined.data()), 40));
  EXPECT_EQ(b.output(), bytes(after, after + nb));
  EXPECT_EQ(nb, Lizard_decompress_safe_usingDict(chars(fb), as_chars(out.data()), int(fb.size()), nb, chars(kA), 40));
  EXPECT_EQ(b.output(), out);
  // A dictionary shorter than the match's reach fails after the token.
  EXPECT_EQ(-2, Lizard_decompress_safe_usingDict(chars(fb), as_chars(out.data()), int(fb.size()), nb, chars(kA) + 36, 4));
  EXPECT_EQ(-2, Lizard_decompress_safe_forceExtDict(chars(fb), as_chars(out.data()), int(fb.size()), nb, chars(kA) + 36, 4));

  // Length 0 gives exactly what Lizard_decompress_safe gives.
  for (const bytes& frame : {fb, kLevel10, kLevel20}) {
    const int cap = 64;
    bytes x(cap), y(cap);
    const int r = Lizard_decompress_safe(chars(frame), as_chars(x.data()), int(frame.size()), cap);
    EXPECT_EQ(r, Lizard_decompress_safe_usingDict(chars(frame), as_chars(y.data()), int(frame.size()), cap, chars(kA), 0));
    EXPECT_EQ(x, y);
  }

  // A match at B's start with offset 3 and length 10 copies 3 bytes of the
  // dictionary, then the bytes it has just written, one by one.
  frame_builder overlap(10, kA);
  overlap.sequences({{bytes(), 3, 10}}, kTail);
  const int no = int(overlap.output_size());
  bytes o = zeros(size_t(no));
  EXPECT_EQ(no, Lizard_decompress_safe_forceExtDict(chars(overlap.frame()), as_chars(o.data()),
                                                    int(overlap.frame().size()), no, chars(kA), 40));
  EXPECT_EQ(overlap.output(), o);
  EXPECT_EQ(str("LMNLMNLMNL"), head(o, 10));
}

TEST(LizardDecompress, SetStreamDecodeGivesAPrefixOrADetachedDictionary) {
  const frame_builder b = frame_b(5);
  const bytes& fb = b.frame();
  const int nb = int(b.output_size());
  bytes joined = cat(kA, bytes(size_t(nb)));
  bytes other = zeros(size_t(nb));
  for (uint8_t* out : {joined.data() + 40, other.data()}) {
    Lizard_decodeState st = {};
    ASSERT_EQ(1, Lizard_setStreamDecode(&st, as_chars(joined.data()), 40));
    EXPECT_EQ(joined.data() + 40, st.historyEnd);
    EXPECT_EQ(40u, st.historySize);
    ASSERT_EQ(nb, Lizard_decompress_safe_continue(&st, chars(fb), as_chars(out), int(fb.size()), nb));
    EXPECT_EQ(b.output(), bytes(out, out + nb));
  }
}

TEST(LizardDecompress, NegativeDictionaryLengthIsRefused) {
  const frame_builder b = frame_b(5);
  bytes out = zeros(b.output_size());
  Lizard_decodeState st = {};
  ASSERT_EQ(1, Lizard_setStreamDecode(&st, chars(kA), 40));
  const Lizard_decodeState before = st;
  EXPECT_EQ(0, Lizard_setStreamDecode(&st, chars(kA) + 20, -1));
  EXPECT_EQ(before.historyEnd, st.historyEnd);
  EXPECT_EQ(before.historySize, st.historySize);
  EXPECT_EQ(before.detachedDict, st.detachedDict);
  EXPECT_EQ(before.detachedDictSize, st.detachedDictSize);
  // The dictionary pointer would be read from 20 bytes before kA's end
  // otherwise; nothing is read.
  for (int len : {-1, -20, -2147483647 - 1}) {
    EXPECT_EQ(-1, Lizard_decompress_safe_usingDict(chars(b.frame()), as_chars(out.data()), int(b.frame().size()),
                                                   int(out.size()), chars(kA) + 20, len));
    EXPECT_EQ(-1, Lizard_decompress_safe_forceExtDict(chars(b.frame()), as_chars(out.data()), int(b.frame().size()),
                                                      int(out.size()), chars(kA) + 20, len));
  }
}

TEST(LizardDecompress, PrefixOfSixteenMebibytes) {
  // From 16,777,215 bytes on, a prefix lets every offset reach back: a far
  // match of offset 16,777,215 at the output start reads the prefix's first
  // bytes.
  const size_t n = 16777215;
  bytes buf = zeros(n + 64);
  for (size_t i = 0; i < 16; ++i) buf[i] = uint8_t('0' + i);
  const bytes frame = cat(hex("14"), raw_block(0, {}, hex("FFFFFF"), {0x00}, kTail));
  EXPECT_EQ(32, Lizard_decompress_safe_usingDict(chars(frame), as_chars(buf.data() + n), int(frame.size()), 64,
                                                 as_chars(buf.data()), int(n)));
  EXPECT_EQ(cat(head(buf, 16), kTail), bytes(buf.begin() + std::ptrdiff_t(n), buf.begin() + std::ptrdiff_t(n) + 32));
  // One byte shorter, the same offset reaches before the prefix.
  EXPECT_EQ(-2, Lizard_decompress_safe_usingDict(chars(frame), as_chars(buf.data() + n), int(frame.size()), 64,
                                                 as_chars(buf.data() + 1), int(n - 1)));
}
