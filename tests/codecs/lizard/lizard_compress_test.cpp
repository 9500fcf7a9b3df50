// Lizard compressor: worked frames, the sequence encoders' bytes and
// statistics, the block writer's choices, contexts, the capacity rules, and
// streaming with a dictionary, each frame checked by the decoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "lizard.h"
#include "lizard_context.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

using fixtures::hex;
bytes rep(size_t n, uint8_t c) { return bytes(n, c); }
bytes cat(bytes a, const bytes& b) { return fixtures::cat(std::move(a), b); }
const char* chars(const bytes& b) { return reinterpret_cast<const char*>(b.data()); }
char* chars(bytes& b) { return reinterpret_cast<char*>(b.data()); }

// Compresses with room to spare; the result is checked to decode back.
bytes pack(const bytes& in, int level) {
  bytes out(size_t(Lizard_compressBound(int(in.size()))) + 64);
  const int n = Lizard_compress(chars(in), chars(out), int(in.size()), int(out.size()), level);
  EXPECT_GT(n, 0);
  out.resize(size_t(std::max(n, 0)));
  bytes back(in.size());
  EXPECT_EQ(int(in.size()), Lizard_decompress_safe(chars(out), chars(back), int(out.size()), int(back.size())));
  EXPECT_EQ(in, back);
  return out;
}

TEST(LizardCompress, WorkedFrames) {
  EXPECT_EQ(hex("0A 80 030000 616263"), pack(hex("616263"), 10));
  // The 87-byte frame of 262,144 equal bytes: in each block the probes meet
  // a candidate 8 bytes back at last, which extends back to the 9th byte of
  // the first block and to the start of the second.
  EXPECT_EQ(hex("0A"
                "00 000000 000000 000000 010000 F8 1E0000 6161616161616161 0800 FF D5FF01 "
                "61616161616161616161616161616161"
                "00 000000 000000 000000 010000 F0 160000 0800 FF DDFF01 61616161616161616161616161616161"),
            pack(rep(262144, 'a'), 10));
  // An empty input (also a negative size) is the level byte alone.
  for (int size : {0, -1}) {
    bytes out(8, 0xEE);
    EXPECT_EQ(1, Lizard_compress("x", chars(out), size, int(out.size()), 10));
    EXPECT_EQ(0x0A, out[0]);
  }
  // Levels are clamped: below 10 to 17, above 49 to 49.
  EXPECT_EQ(0x11, pack(hex("616263"), 5)[0]);
  EXPECT_EQ(0x31, pack(hex("616263"), 60)[0]);
  // 131,073 bytes: a full block, then the last byte stored.
  const bytes text = fixtures::text(131073);
  const bytes f = pack(text, 10);
  EXPECT_EQ(cat(hex("80 010000"), bytes(1, text.back())), bytes(f.end() - 5, f.end()));
}

TEST(LizardCompress, SameInputSameFrame) {
  const bytes text = fixtures::text(300000);
  for (int level : {10, 11, 20, 30, 31, 40, 49}) EXPECT_EQ(pack(text, level), pack(text, level)) << level;
}

// A context for the encoder and writer cases.
struct context {
  explicit context(int level) : c(Lizard_createStream(level), Lizard_freeStream) { Lizard_initBlock(c.get()); }
  std::unique_ptr<Lizard_compressState, int (*)(Lizard_compressState*)> c;
  bytes stream(int i) const { return bytes(c->streamStart[i], c->streamCursor[i]); }
  Lizard_compressState* operator->() { return c.get(); }
};

TEST(LizardCompress, SequenceEncoderBytes) {
  struct row {
    const char* name;
    int format;
    size_t literals;
    size_t len;
    uint32_t offset;
    bytes tokens;
    bytes literal_stream;  // without the literal bytes themselves
    bytes off16, off24;
  };
  const row rows[] = {
      {"lz4_14_18", 0, 14, 18, 8, {0xEE}, hex("0800"), {}, {}},
      {"lz4_15_4", 0, 15, 4, 8, {0x0F}, hex("00 0800"), {}, {}},
      {"lz4_0_19", 0, 0, 19, 8, {0xF0}, hex("0800 00"), {}, {}},
      {"lz4_ext_253", 0, 15 + 253, 4, 8, {0x0F}, hex("FD 0800"), {}, {}},
      {"lz4_ext_254", 0, 15 + 254, 4, 8, {0x0F}, hex("FE FE00 0800"), {}, {}},
      {"lz4_ext_65536", 0, 15 + 65536, 4, 8, {0x0F}, hex("FF 000001 0800"), {}, {}},
      {"ro_6_4", 1, 6, 4, 8, {0x26}, {}, hex("0800"), {}},
      {"ro_7_4", 1, 7, 4, 8, {0x27}, hex("00"), hex("0800"), {}},
      {"ro_0_14", 1, 0, 14, 8, {0x70}, {}, hex("0800"), {}},
      {"ro_0_15", 1, 0, 15, 8, {0x78}, hex("00"), hex("0800"), {}},
      {"far_16", 1, 0, 16, 0x10000, {0x00}, {}, {}, hex("000001")},
      {"far_46", 1, 0, 46, 0x10000, {0x1E}, {}, {}, hex("000001")},
      {"far_47", 1, 0, 47, 0x10000, {0x1F}, hex("00"), {}, hex("000001")},
      {"far_after_3", 1, 3, 16, 0x123456, {0x83, 0x00}, {}, {}, hex("563412")},
      {"repeat_2_5", 1, 2, 5, 0, {0xAA}, {}, {}, {}},
  };
  const bytes input = fixtures::random_bytes(70000, 9);
  for (const row& r : rows) {
    context c(r.format == 0 ? 10 : 20);
    const uint8_t* anchor = input.data() + 100;
    Lizard_emitSequence(c.c.get(), anchor, anchor + r.literals, r.len, r.offset, r.format);
    EXPECT_EQ(r.tokens, c.stream(lizard::kTokens)) << r.name;
    EXPECT_EQ(r.off16, c.stream(lizard::kOffsets16)) << r.name;
    EXPECT_EQ(r.off24, c.stream(lizard::kOffsets24)) << r.name;
    // The literal bytes follow their extension (LZ4-style: before the offset).
    bytes lits = c.stream(lizard::kLiterals);
    const size_t ext = r.literals >= (r.format == 0 ? 15u : 7u) ? (r.literals - (r.format == 0 ? 15 : 7) < 254 ? 1 : r.literals - 15 < 65536 ? 3 : 4) : 0;
    ASSERT_GE(lits.size(), ext + r.literals) << r.name;
    EXPECT_EQ(bytes(anchor, anchor + r.literals), bytes(lits.begin() + std::ptrdiff_t(ext), lits.begin() + std::ptrdiff_t(ext + r.literals))) << r.name;
    lits.erase(lits.begin() + std::ptrdiff_t(ext), lits.begin() + std::ptrdiff_t(ext + r.literals));
    EXPECT_EQ(r.literal_stream, lits) << r.name;
  }
}

TEST(LizardCompressDeathTest, RepeatOffsetEncoderTripwires) {
  const bytes input(64, 'x');
  const struct {
    size_t len;
    uint32_t offset;
    const char* message;
  } rows[] = {{4, 7, "ERROR offset=7"}, {3, 8, "ERROR matchLength\\[3\\] < MINMATCH  offset=0"},
              {15, 0x10000, "ERROR matchLength=15/16"}};
  for (const auto& r : rows) {
    EXPECT_EXIT(
        {
          context c(20);
          std::fflush(stdout);
          dup2(2, 1);  // the message goes to standard output
          Lizard_emitSequence(c.c.get(), input.data(), input.data() + 2, r.len, r.offset, 1);
        },
        testing::ExitedWithCode(1), r.message);
  }
}

TEST(LizardCompress, FirstSequenceStatisticsAtLevel30) {
  // 8 literals and a match of 8 at offset 8: token 0x48.
  const bytes in = hex("4142434445464748 4142434445464748 30313233343536373839 616263646566");
  std::vector<uint64_t> mem(size_t(Lizard_sizeofState(30)) / 8 + 1);
  bytes out(64);
  ASSERT_EQ(int(in.size()) + 5, Lizard_compress_extState(mem.data(), chars(in), chars(out), int(in.size()), 64, 30));
  auto* c = reinterpret_cast<Lizard_compressState*>(mem.data());
  EXPECT_EQ(bytes({0x48}), bytes(c->streamStart[lizard::kTokens], c->streamCursor[lizard::kTokens]));
  EXPECT_EQ(3u, c->tokenCounts[0x48]);
  EXPECT_EQ(513u, c->tokenTotal);
  EXPECT_EQ(9u, c->tokenTotalLog2);
  EXPECT_EQ(512u, c->literalTotal);  // the LZ4-style encoder counts tokens only
  // A context address that is not a multiple of 8 writes nothing.
  out.assign(64, 0xEE);
  EXPECT_EQ(0, Lizard_compress_extState(reinterpret_cast<uint8_t*>(mem.data()) + 4, chars(in), chars(out),
                                        int(in.size()), 64, 30));
  EXPECT_EQ(rep(64, 0xEE), out);
}

// Writes the context's streams as one block of `size` input bytes into
// `room` bytes; returns the result and the bytes written.
struct written {
  int result;
  bytes out;
};
written write_block(context& c, const bytes& block, size_t room) {
  bytes out(room + 1, 0xEE);
  uint8_t* op = out.data();
  const int r = Lizard_writeBlock(c.c.get(), block.data(), int(block.size()), &op, out.data() + room);
  EXPECT_EQ(0xEE, out[room]) << "wrote past the output end";
  out.resize(size_t(op - out.data()));
  return {r, out};
}

void fill(context& c, int stream, const bytes& b) {
  std::memcpy(c->streamStart[stream], b.data(), b.size());
  c->streamCursor[stream] = c->streamStart[stream] + b.size();
}

TEST(LizardCompress, BlockWriterChoices) {
  const bytes block = fixtures::random_bytes(131072, 4);
  // Keep test: a 131,072-byte block stays a sequence block up to S = 126,604.
  for (size_t s : {size_t(126604), size_t(126605)}) {
    context c(20);
    fill(c, lizard::kLiterals, bytes(s - 16, 'x'));
    const written w = write_block(c, block, 200000);
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(s == 126604 ? 0x00 : 0x80, w.out[0]) << s;
    EXPECT_EQ(s == 126604 ? s : 131076, w.out.size()) << s;
  }
  // A literals stream of 15 bytes is stored.
  {
    context c(20);
    fill(c, lizard::kLiterals, bytes(15, 'x'));
    EXPECT_EQ(0x80, write_block(c, block, 200000).out[0]);
  }
  // Streams above 1,024 bytes may be Huffman-coded (levels 30 to 49 only).
  bytes skewed(1025, 'a');
  for (size_t i = 0; i < skewed.size(); i += 10) skewed[i] = 'b';
  for (int level : {20, 30})
    for (size_t n : {size_t(1024), size_t(1025)}) {
      context c(level);
      fill(c, lizard::kLiterals, bytes(skewed.begin(), skewed.begin() + std::ptrdiff_t(n)));
      const written w = write_block(c, block, 200000);
      EXPECT_EQ(level == 30 && n == 1025 ? 0x01 : 0x00, w.out[0]) << level << " " << n;
    }
  // 2,000 equal tokens at level 30: the one-byte payload.
  {
    context c(30);
    fill(c, lizard::kTokens, bytes(2000, 0x48));
    fill(c, lizard::kLiterals, bytes(16, 'x'));
    const written w = write_block(c, block, 200000);
    EXPECT_EQ(0x02, w.out[0]);
    EXPECT_EQ(cat(hex("000000 000000 000000 D00700 010000 48 100000"), bytes(16, 'x')),
              bytes(w.out.begin() + 1, w.out.end()));
  }
  // A 3-byte block needs 7 bytes for its stored form.
  for (size_t room : {size_t(6), size_t(7)}) {
    context c(10);
    fill(c, lizard::kLiterals, hex("616263"));
    const written w = write_block(c, hex("616263"), room);
    EXPECT_EQ(room == 6 ? 1 : 0, w.result);
  }
  // No room for the flag byte of a sequence block: it fails without writing.
  {
    context c(10);
    fill(c, lizard::kLiterals, bytes(16, 'x'));
    const written w = write_block(c, block, 0);
    EXPECT_EQ(1, w.result);
  }
}

TEST(LizardCompress, HuffmanPayloadMustPay) {
  EXPECT_TRUE(lizard::huffman_pays(3100, 4000));
  EXPECT_FALSE(lizard::huffman_pays(3101, 4000));
  EXPECT_TRUE(lizard::huffman_pays(1, 1025));
  EXPECT_FALSE(lizard::huffman_pays(1, 513));
}

TEST(LizardCompress, WorstCaseSequencesStayInTheirBuffers) {
  // LZ4-style: runs of 269 literals before 4-byte matches; repeat-offset:
  // runs of 261 before 1-byte repeat matches. Each adds extension bytes to
  // the literals stream beyond the block's own bytes.
  const bytes input = fixtures::random_bytes(lizard::kBlockSize + 64, 2);
  for (int format : {0, 1}) {
    context c(format == 0 ? 10 : 40);
    const size_t run = format == 0 ? 269 : 261, len = format == 0 ? 4 : 1;
    const uint8_t* p = input.data();
    const uint8_t* const end = input.data() + lizard::kBlockSize;
    Lizard_emitSequence(c.c.get(), p, p + 8, 4, 8, format);  // sets a repeat offset
    p += 12;
    while (end - p >= std::ptrdiff_t(run + len + 16)) {
      Lizard_emitSequence(c.c.get(), p, p + run, len, format == 0 ? 8 : 0, format);
      p += run + len;
    }
    Lizard_emitFinalLiterals(c.c.get(), p, end);
    const size_t nl = size_t(c->streamCursor[lizard::kLiterals] - c->streamStart[lizard::kLiterals]);
    EXPECT_GT(nl, lizard::kBlockSize) << format;
    for (int i = 0; i < 5; ++i)
      EXPECT_LE(size_t(c->streamCursor[i] - c->streamStart[i]) + 8, lizard::kStreamBuffer) << format << " " << i;
    // Such a block does not pay: it is stored.
    const written w = write_block(c, bytes(input.begin(), input.begin() + std::ptrdiff_t(lizard::kBlockSize)), 200000);
    EXPECT_EQ(0x80, w.out[0]);
  }
}

TEST(LizardCompress, Contexts) {
  for (int level : {9, 0, -5}) EXPECT_EQ(17, Lizard_verifyCompressionLevel(level));
  for (int level : {50, 1000}) EXPECT_EQ(49, Lizard_verifyCompressionLevel(level));
  for (int level = 10; level <= 49; ++level) EXPECT_EQ(level, Lizard_verifyCompressionLevel(level));
  EXPECT_EQ(6, Lizard_compressBound(0));
  EXPECT_EQ(131077, Lizard_compressBound(131071));
  EXPECT_EQ(131082, Lizard_compressBound(131072));
  EXPECT_EQ(0x7E000000 + 4 * 16128 + 6, Lizard_compressBound(0x7E000000));
  EXPECT_EQ(0, Lizard_compressBound(0x7E000001));
  EXPECT_EQ(0, Lizard_compressBound(-1));
  EXPECT_EQ(Lizard_sizeofState(17), Lizard_sizeofState(9));
  EXPECT_EQ(Lizard_sizeofState_MinLevel(), Lizard_sizeofState(10));
  EXPECT_EQ(10000, Lizard_versionNumber());

  // Level 10: 16 KiB of hash heads, one chain link.
  Lizard_compressState* c = Lizard_createStream(10);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(4096, c->chainLinks - c->hashHeads);
  EXPECT_EQ(4, c->streamStart[lizard::kLiterals] - reinterpret_cast<uint8_t*>(c->chainLinks));
  EXPECT_EQ(nullptr, c->indexBase);
  EXPECT_EQ(uint32_t(Lizard_sizeofState(10)), c->memorySize);
  // A reset for level 12 (18 hash bits) reallocates.
  c = Lizard_resetStream(c, 12);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(uint32_t(Lizard_sizeofState(12)), c->memorySize);
  EXPECT_EQ(12, c->level);
  // Filling alone keeps the index base; a reset clears it.
  const bytes in(100, 'q');
  bytes out(200);
  ASSERT_GT(Lizard_compress_continue(c, chars(in), chars(out), 100, 200), 0);
  EXPECT_NE(nullptr, c->indexBase);
  EXPECT_EQ(c, Lizard_initStream(c, 11));
  EXPECT_NE(nullptr, c->indexBase);
  // A reset to a level with tables no larger refills in place.
  EXPECT_EQ(c, Lizard_resetStream(c, 10));
  EXPECT_EQ(nullptr, c->indexBase);
  Lizard_freeStream(c);
  // Level 49: 32 MiB of hash heads, 128 MiB of chain links; refilled in
  // place for any level.
  c = Lizard_createStream(49);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ptrdiff_t(1) << 23, c->chainLinks - c->hashHeads);
  EXPECT_EQ(ptrdiff_t(128) << 20, c->streamStart[lizard::kLiterals] - reinterpret_cast<uint8_t*>(c->chainLinks));
  for (int level : {10, 19, 29, 30}) EXPECT_EQ(c, Lizard_resetStream(c, level)) << level;
  EXPECT_EQ(0, Lizard_freeStream(c));
  EXPECT_EQ(0, Lizard_freeStream(nullptr));
}

TEST(LizardCompress, CapacityShortOfTheFrameGivesZero) {
  const bytes text = fixtures::text(200000);
  for (int level : {10, 20, 30, 40}) {
    const bytes frame = pack(text, level);
    for (size_t cut = 1; cut <= 8; ++cut) {
      const size_t cap = frame.size() - cut;
      bytes out(cap + 16, 0xEE);
      EXPECT_EQ(0, Lizard_compress(chars(text), chars(out), int(text.size()), int(cap), level)) << level << " " << cut;
      EXPECT_EQ(rep(16, 0xEE), bytes(out.begin() + std::ptrdiff_t(cap), out.end())) << level << " " << cut;
    }
    // Capacity 0 (or negative): nothing written, not even the level byte.
    for (int cap : {0, -1}) {
      bytes out(4, 0xEE);
      EXPECT_EQ(0, Lizard_compress(chars(text), chars(out), int(text.size()), cap, level));
      EXPECT_EQ(rep(4, 0xEE), out);
    }
  }
}

TEST(LizardCompress, AdapterSizeLimits) {
  // Sizes beyond the 32-bit interface are refused before anything is read.
  uint8_t in[16] = {0}, out[16];
  EXPECT_EQ(0, quindle_lizard_compress(in, 0x7E000001ull, out, sizeof(out), 10, 0, nullptr));
  EXPECT_EQ(-1, quindle_lizard_decompress(in, 0x80000000ull, out, sizeof(out), 10, 0, nullptr));
  // Capacities beyond it saturate.
  const bytes frame = hex("0A 80 030000 616263");
  EXPECT_EQ(3, quindle_lizard_decompress(frame.data(), frame.size(), out, 0x100000000ull, 10, 0, nullptr));
}

// Two halves of a text whose second half mostly repeats the first.
bytes halves() {
  bytes first = fixtures::text(30000);
  bytes second = first;
  for (size_t i = 0; i < second.size(); i += 97) second[i] = '#';
  return cat(first, second);
}

TEST(LizardCompress, StreamingAcrossAdjacentAndSeparateBuffers) {
  const bytes text = halves();
  const size_t half = text.size() / 2;
  const bytes second(text.begin() + std::ptrdiff_t(half), text.end());
  for (int level : {10, 20, 30, 40}) {
    for (bool adjacent : {true, false}) {
      const std::string name = std::to_string(level) + (adjacent ? " adjacent" : " separate");
      Lizard_compressState* c = Lizard_createStream(level);
      ASSERT_NE(nullptr, c);
      bytes f1(half + 1024), f2(half + 1024);
      const bytes copy = second;  // the second half in a buffer of its own
      const char* in2 = adjacent ? chars(text) + half : chars(copy);
      const int n1 = Lizard_compress_continue(c, chars(text), chars(f1), int(half), int(f1.size()));
      const int n2 = Lizard_compress_continue(c, in2, chars(f2), int(half), int(f2.size()));
      Lizard_freeStream(c);
      ASSERT_GT(n1, 1) << name;
      ASSERT_GT(n2, 1) << name;
      EXPECT_EQ(level, f2[0]) << name;
      // The second frame refers to the first half: smaller than on its own.
      EXPECT_LT(size_t(n2), pack(second, level).size()) << name;
      // Decoded the same way: into adjacent or separate buffers.
      bytes out(text.size()), out2(half);
      Lizard_decodeState st = {};
      ASSERT_EQ(int(half), Lizard_decompress_safe_continue(&st, chars(f1), chars(out), n1, int(half))) << name;
      char* dest2 = adjacent ? chars(out) + half : chars(out2);
      ASSERT_EQ(int(half), Lizard_decompress_safe_continue(&st, chars(f2), dest2, n2, int(half))) << name;
      EXPECT_EQ(second, bytes(dest2, dest2 + half)) << name;
      // And with the first half as a dictionary.
      bytes out3(half);
      EXPECT_EQ(int(half), Lizard_decompress_safe_usingDict(chars(f2), chars(out3), n2, int(half), chars(text), int(half)))
          << name;
      EXPECT_EQ(second, out3) << name;
    }
  }
}

TEST(LizardCompress, LoadDictAndSaveDict) {
  Lizard_compressState* c = Lizard_createStream(20);
  ASSERT_NE(nullptr, c);
  // Only the last 16 MiB of a larger dictionary are kept.
  const size_t big = 20u << 20;
  std::unique_ptr<char[]> dict(new char[big]);
  std::memset(dict.get(), 'd', big);
  EXPECT_EQ(16777216, Lizard_loadDict(c, dict.get(), int(big)));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dict.get()) + big, c->inputEnd);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dict.get()) + big - 16777216 - 0x1000000, c->indexBase);
  // A short one is kept but not indexed; a negative size is an empty history.
  EXPECT_EQ(5, Lizard_loadDict(c, dict.get(), 5));
  EXPECT_EQ(0x1000000u, c->insertCursor);
  EXPECT_EQ(0, Lizard_loadDict(c, dict.get() + 7, -3));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dict.get()) + 7, c->inputEnd);
  EXPECT_EQ(c->inputEnd - 0x1000000, c->indexBase);

  // A dictionary, then a frame that refers to it, decoded against a copy
  // saved with Lizard_saveDict.
  const bytes text = halves();
  const size_t half = text.size() / 2;
  ASSERT_EQ(int(half), Lizard_loadDict(c, chars(text), int(half)));
  bytes safe(half);
  EXPECT_EQ(0, Lizard_saveDict(c, chars(safe), 3));
  EXPECT_EQ(safe.data(), c->inputEnd);
  EXPECT_EQ(c->prefixStartIndex, uint32_t(c->inputEnd - c->indexBase));
  ASSERT_EQ(int(half), Lizard_loadDict(c, chars(text), int(half)));
  EXPECT_EQ(int(half), Lizard_saveDict(c, chars(safe), int(half) + 1000));
  bytes f(half + 1024);
  const bytes second(text.begin() + std::ptrdiff_t(half), text.end());
  const int n = Lizard_compress_continue(c, chars(second), chars(f), int(half), int(f.size()));
  ASSERT_GT(n, 1);
  EXPECT_LT(size_t(n), half / 4);
  bytes out(half);
  EXPECT_EQ(int(half), Lizard_decompress_safe_usingDict(chars(f), chars(out), n, int(half), chars(safe), int(half)));
  EXPECT_EQ(second, out);
  Lizard_freeStream(c);
}

TEST(LizardCompress, InputOverDictionaryShrinksIt) {
  Lizard_compressState* c = Lizard_createStream(10);
  ASSERT_NE(nullptr, c);
  bytes buf = fixtures::text(4000);
  const uint32_t start = 0x1000000;
  for (size_t n : {size_t(200), size_t(498), size_t(600)}) {
    ASSERT_EQ(1000, Lizard_loadDict(c, chars(buf), 1000));
    // The input [500, 500 + n) overwrites the dictionary from byte 500 on.
    bytes f(2000);
    const int r = Lizard_compress_continue(c, chars(buf) + 500, chars(f), int(n), int(f.size()));
    ASSERT_GT(r, 0);
    const uint32_t expect = n == 200 ? start + 700 : start + 1000;  // fewer than 4 left: none
    EXPECT_EQ(expect, c->lowestIndex) << n;
    EXPECT_EQ(start + 1000, c->prefixStartIndex) << n;
  }
  Lizard_freeStream(c);
}

TEST(LizardCompress, GreedyParserRules) {
  std::vector<uint64_t> mem(size_t(Lizard_sizeofState(20)) / 8 + 1);
  auto* c = reinterpret_cast<Lizard_compressState*>(mem.data());
  // Kind 2: a match more than 65,535 bytes back needs 20 bytes. X at the
  // block start, a zero run, then X again (or X with its last byte changed).
  bytes x(20);
  for (size_t i = 0; i < x.size(); ++i) x[i] = uint8_t('A' + i);
  for (size_t len : {size_t(19), size_t(20)}) {
    bytes again = x;
    if (len == 19) again[19] = 'z';
    const bytes in = cat(cat(cat(x, bytes(70000, 0)), again), bytes(40, 'q'));
    bytes out(in.size() + 64);
    const int n = Lizard_compress_extState(c, chars(in), chars(out), int(in.size()), int(out.size()), 20);
    ASSERT_GT(n, 0);
    const bytes off24(c->streamStart[lizard::kOffsets24], c->streamCursor[lizard::kOffsets24]);
    EXPECT_EQ(len == 20 ? hex("841101") : bytes(), off24) << len;  // 70,020 bytes back
    bytes back(in.size());
    EXPECT_EQ(int(in.size()), Lizard_decompress_safe(chars(out), chars(back), n, int(back.size())));
    EXPECT_EQ(in, back);
  }
  // A block of 21 bytes holds no sequence: the first probe is past the
  // search limit; the tokens stream stays empty.
  const bytes in = hex("616263646566676861626364656667686162636465");
  bytes out(64);
  ASSERT_GT(Lizard_compress_extState(c, chars(in), chars(out), int(in.size()), 64, 10), 0);
  EXPECT_EQ(c->streamStart[lizard::kTokens], c->streamCursor[lizard::kTokens]);
  EXPECT_EQ(21, c->streamCursor[lizard::kLiterals] - c->streamStart[lizard::kLiterals]);
}

TEST(LizardCompress, StatisticsRescaleBetweenBlocks) {
  const bytes text = fixtures::text(200000);
  for (int level : {30, 40}) {
    std::vector<uint64_t> mem(size_t(Lizard_sizeofState(level)) / 8 + 1);
    auto* c = reinterpret_cast<Lizard_compressState*>(mem.data());
    bytes out(size_t(Lizard_compressBound(int(text.size()))));
    ASSERT_GT(Lizard_compress_extState(c, chars(text), chars(out), int(text.size()), int(out.size()), level), 0);
    uint32_t literals = 0, tokens = 0;
    for (int i = 0; i < 256; ++i) {
      literals += c->literalCounts[i];
      tokens += c->tokenCounts[i];
    }
    // The totals are the sums of the tables, rescaled at the second block
    // and counted on through it.
    EXPECT_EQ(literals, c->literalTotal) << level;
    EXPECT_EQ(tokens, c->tokenTotal) << level;
    EXPECT_EQ(lizard::total_log2(c->tokenTotal), c->tokenTotalLog2) << level;
    if (level == 30) {
      // The LZ4-style encoder counts no literals: 2, then 2 / 32 + 1.
      for (int i = 0; i < 256; ++i) EXPECT_EQ(1u, c->literalCounts[i]) << i;
    } else {
      EXPECT_GT(c->literalCounts['e'], 100u);
    }
  }
}

}  // namespace
