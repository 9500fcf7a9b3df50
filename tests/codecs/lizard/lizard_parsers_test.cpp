// Lizard's lazy and priced parsers (kinds 3 to 6) and the sequence price:
// worked prices and the run-cost cache, and properties of the frames they
// write, read back by a frame walker that rebuilds the output on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lizard.h"
#include "lizard_context.h"
#include "lizard_huf.h"
#include "lizard_price.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

const char* chars(const bytes& b) { return reinterpret_cast<const char*>(b.data()); }
char* chars(bytes& b) { return reinterpret_cast<char*>(b.data()); }
bytes cat(bytes a, const bytes& b) { return fixtures::cat(std::move(a), b); }
bytes str(const char* s) { return bytes(s, s + std::strlen(s)); }

// The levels of each parser kind.
const int kLazyLevels[] = {12, 13, 14, 15, 16, 17, 32, 33, 34, 35, 36, 37, 38};
const int kRepeatFirstLevels[] = {21, 22, 41, 42};
const int kPricedLevels[] = {23, 24, 25, 43, 44, 45};

// ---- Frame walker ----

// One sequence as the tokens say: literals, then a match (len 0: none).
struct seq {
  size_t literals;
  size_t len;
  uint32_t offset;  // the offset in effect, also for repeat matches
  bool repeat;      // bit 0x80: the last offset, no offset field
  bool far;         // 24-bit offset
  size_t at;        // output position of the match
};

struct block {
  bool stored;
  std::vector<seq> seqs;
  size_t final_literals;
  size_t size;  // decoded bytes
};

struct walked {
  bool ok = true;
  std::vector<block> blocks;
  bytes output;
};

struct reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  uint32_t take(int n) {
    if (end - p < n) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    p += n;
    return v;
  }
  uint32_t extension() {
    const uint32_t b = take(1);
    return b == 254 ? take(2) : b == 255 ? take(3) : b;
  }
};

// Decodes one block's token and literal streams into out (byte by byte, so
// that it shares nothing with the codec's decoder); lz4 selects the format.
block walk_sequences(bool lz4, const bytes& tokens, const bytes& literals, const bytes& off16, const bytes& off24,
                     bytes& out, bool& ok) {
  block b{false, {}, 0, 0};
  const size_t before = out.size();
  reader lit{literals.data(), literals.data() + literals.size()};
  reader o16{off16.data(), off16.data() + off16.size()};
  reader o24{off24.data(), off24.data() + off24.size()};
  uint32_t last = 0;
  auto copy_literals = [&](size_t n) {
    if (size_t(lit.end - lit.p) < n) return void(ok = false);
    out.insert(out.end(), lit.p, lit.p + n);
    lit.p += n;
  };
  auto copy_match = [&](uint32_t offset, size_t n) {
    if (n == 0) return;
    if (offset == 0 || offset > out.size()) return void(ok = false);
    for (size_t i = 0; i < n; ++i) out.push_back(out[out.size() - offset]);
  };
  for (uint8_t t : tokens) {
    seq s{};
    if (lz4) {
      s.literals = t & 15;
      if (s.literals == 15) s.literals += lit.extension();
      copy_literals(s.literals);
      s.offset = lit.take(2);
      s.len = (t >> 4) + 4;
      if (s.len == 19) s.len += lit.extension();
    } else if (t < 32) {
      s.far = true;
      s.len = t + 16;
      if (t == 31) s.len += lit.extension();
      s.offset = last = o24.take(3);
    } else {
      s.literals = t & 7;
      if (s.literals == 7) s.literals += lit.extension();
      copy_literals(s.literals);
      s.repeat = (t & 0x80) != 0;
      s.offset = s.repeat ? last : (last = o16.take(2));
      s.len = (t >> 3) & 15;
      if (s.len == 15) s.len += lit.extension();
    }
    s.at = out.size();
    copy_match(s.offset, s.len);
    b.seqs.push_back(s);
  }
  b.final_literals = size_t(lit.end - lit.p);
  copy_literals(b.final_literals);
  ok = ok && lit.ok && o16.ok && o24.ok;
  b.size = out.size() - before;
  return b;
}

// Walks a whole frame: stored blocks and sequence blocks with plain or
// Huffman-coded streams.
walked walk_frame(const bytes& frame) {
  walked w;
  if (frame.empty()) return w.ok = false, w;
  const bool lz4 = (frame[0] / 10) % 2 == 1;
  reader r{frame.data() + 1, frame.data() + frame.size()};
  while (w.ok && r.p < r.end) {
    const uint32_t flag = r.take(1);
    if (flag == 0x80) {
      const uint32_t n = r.take(3);
      if (!r.ok || size_t(r.end - r.p) < n) return w.ok = false, w;
      w.output.insert(w.output.end(), r.p, r.p + n);
      r.p += n;
      w.blocks.push_back({true, {}, 0, n});
      continue;
    }
    bytes streams[5];  // lengths, 16-bit offsets, 24-bit offsets, tokens, literals
    const unsigned bits[5] = {0, 0x04, 0x08, 0x02, 0x01};
    for (int i = 0; i < 5; ++i) {
      const uint32_t n = r.take(3);
      if (flag & bits[i]) {
        const uint32_t c = r.take(3);
        if (!r.ok || size_t(r.end - r.p) < c) return w.ok = false, w;
        streams[i].resize(n);
        const size_t d = lizard::huf::decompress(streams[i].data(), n, r.p, c);
        if (lizard::huf::is_error(d) || d != n) return w.ok = false, w;
        r.p += c;
      } else {
        if (!r.ok || size_t(r.end - r.p) < n) return w.ok = false, w;
        streams[i].assign(r.p, r.p + n);
        r.p += n;
      }
    }
    w.blocks.push_back(walk_sequences(lz4, streams[3], streams[4], streams[1], streams[2], w.output, w.ok));
  }
  w.ok = w.ok && r.ok;
  return w;
}

// Compresses in one call; the frame must walk back to the input.
walked pack_and_walk(const bytes& in, int level, bytes* frame_out = nullptr) {
  bytes frame(size_t(Lizard_compressBound(int(in.size()))) + 64);
  const int n = Lizard_compress(chars(in), chars(frame), int(in.size()), int(frame.size()), level);
  EXPECT_GT(n, 0) << level;
  frame.resize(size_t(std::max(n, 0)));
  walked w = walk_frame(frame);
  EXPECT_TRUE(w.ok) << level;
  EXPECT_EQ(in, w.output) << level;
  // Every match the parser emitted agrees with the input at its offset.
  for (const block& b : w.blocks)
    for (const seq& s : b.seqs) {
      if (s.len == 0) continue;
      bool agrees = s.offset != 0 && s.offset <= s.at && s.len <= in.size() - std::min(s.at, in.size());
      for (size_t i = 0; agrees && i < s.len; ++i) agrees = in[s.at + i] == in[s.at + i - s.offset];
      if (!agrees) {
        ADD_FAILURE() << "level " << level << ": match at " << s.at << ", length " << s.len << ", offset "
                      << s.offset << " differs from the input";
        return w;
      }
    }
  if (frame_out) *frame_out = frame;
  return w;
}

// A caller-owned context for one-shot calls whose streams are read after.
struct state {
  explicit state(int level) : mem(size_t(Lizard_sizeofState(level)) / 8 + 1) {}
  Lizard_compressState* get() { return reinterpret_cast<Lizard_compressState*>(mem.data()); }
  int compress(const bytes& in, int level) {
    bytes out(size_t(Lizard_compressBound(int(in.size()))) + 64);
    return Lizard_compress_extState(get(), chars(in), chars(out), int(in.size()), int(out.size()), level);
  }
  bytes stream(int i) { return bytes(get()->streamStart[i], get()->streamCursor[i]); }
  // The last block's sequences, read from the streams the parser left.
  block last_block(bool lz4) {
    bytes out(1 << 20);  // room for offsets that reach before the block
    bool ok = true;
    block b = walk_sequences(lz4, stream(lizard::kTokens), stream(lizard::kLiterals), stream(lizard::kOffsets16),
                             stream(lizard::kOffsets24), out, ok);
    EXPECT_TRUE(ok);
    return b;
  }
  std::vector<uint64_t> mem;
};

// Random bytes from the Mersenne twister.
bytes random_run(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = uint8_t(rng());
  return b;
}

// ---- Prices ----

TEST(LizardPrice, WorkedPrices) {
  struct row {
    int level;
    uint64_t L;
    uint32_t offset;
    uint64_t M;
    uint64_t price;
  };
  const uint64_t U = lizard::kUnreachable;
  const row rows[] = {
      // A repeat match of 5: token 0x80 + 5 x 8, 6 for the sequence, 8 for the token.
      {20, 0, 0, 5, 14}, {23, 0, 0, 5, 14}, {25, 0, 0, 5, 14}, {29, 0, 0, 5, 14},
      // With Huffman-coded streams the sequence costs 4 (kind 6 still prices in fixed mode).
      {43, 0, 0, 5, 12}, {44, 0, 0, 5, 12}, {45, 0, 0, 5, 12},
      // 3 literals, a 2-byte offset, the sequence and the token.
      {23, 3, 100, 4, 54},
      // The format cannot express these.
      {23, 0, 0x10000, 15, U}, {23, 0, 7, 4, U}, {23, 0, 100, 3, U}, {45, 2, 0x10000, 15, U},
      // A far match of 16: literals-only token, 3-byte offset, 4 x (16 - 15) + 6, far token.
      {23, 0, 0x10000, 16, 8 + 24 + 10 + 8},
      {45, 0, 0x10000, 16, 8 + 24 + 4 + 8},
      // The farthest offset of the window, a far length extension of 0.
      {23, 0, 0x3FFFFF, 47, 8 + 8 + 24 + (4 * 6 + 6) + 8},
      {45, 0, 0x3FFFFF, 47, 8 + 8 + 24 + (4 * 2 + 4) + 8},
      // Literal and match extensions: 1 byte up to 253, 3 from 254.
      {23, 7, 0, 15, 56 + 8 + 8 + 6 + 8},
      {23, 260, 0, 0, 2080 + 8},
      {23, 261, 0, 0, 2088 + 24},
      {23, 0, 0, 14 + 254 + 1, 24 + 6 + 8},
      // A 1-byte match pays one more.
      {23, 0, 0, 1, 15},
  };
  std::map<int, std::unique_ptr<state>> states;
  for (const row& r : rows) {
    auto& s = states[r.level];
    if (!s) s = std::make_unique<state>(r.level);
    Lizard_compressState* c = Lizard_initStream(s->get(), r.level);
    EXPECT_EQ(r.price, Lizard_sequencePrice(c, r.L, nullptr, r.offset, r.M))
        << r.level << " L " << r.L << " offset " << r.offset << " M " << r.M;
  }
}

TEST(LizardPrice, StatisticalModeAndRunCache) {
  // Level 41 right after the block's statistics start: a block of 10 bytes
  // holds no sequence, so every count is 2 and both totals 512. One literal
  // costs 9 - 1 and its literals-only token 9 - 1.
  state s(41);
  const bytes ten = str("0123456789");
  ASSERT_GT(s.compress(ten, 41), 0);
  Lizard_compressState* c = s.get();
  ASSERT_EQ(9u, c->literalTotalLog2);
  EXPECT_EQ(16u, Lizard_sequencePrice(c, 1, ten.data() + 1, 0, 0));

  // Counts of real text, then the cache: a 20-byte run and the 25-byte run
  // from the same start price as the 25-byte run alone.
  const bytes text = fixtures::text(50000);
  ASSERT_GT(s.compress(text, 41), 0);
  auto clear = [c] {
    c->cachedRunStart = nullptr;
    c->cachedRunLength = c->cachedRunCost = 0;
  };
  const uint8_t* run = text.data() + 1000;
  for (uint32_t offset : {0u, 100u, 0x12345u}) {
    clear();
    const uint64_t fresh = Lizard_sequencePrice(c, 25, run + 25, offset, 20);
    clear();
    Lizard_sequencePrice(c, 20, run + 20, offset, 20);
    EXPECT_EQ(run, c->cachedRunStart);
    EXPECT_EQ(20u, c->cachedRunLength);
    EXPECT_EQ(fresh, Lizard_sequencePrice(c, 25, run + 25, offset, 20)) << offset;
    EXPECT_EQ(25u, c->cachedRunLength);
  }
  // The cache keeps a cost from older counts: after the counts change, the
  // cached part still prices as before.
  clear();
  const uint64_t before = Lizard_sequencePrice(c, 12, run + 12, 0, 0);
  for (int i = 0; i < 12; ++i) c->literalCounts[run[i]] += 1000;
  EXPECT_EQ(before, Lizard_sequencePrice(c, 12, run + 12, 0, 0));
  clear();
  EXPECT_LT(Lizard_sequencePrice(c, 12, run + 12, 0, 0), before);
  // Runs shorter than 12 are not cached.
  clear();
  Lizard_sequencePrice(c, 11, run + 11, 0, 0);
  EXPECT_EQ(nullptr, c->cachedRunStart);
  // Kind 6 prices in fixed mode although its streams are Huffman-coded.
  state k6(45);
  ASSERT_GT(k6.compress(text, 45), 0);
  EXPECT_EQ(8u * 25 + 8 + 16 + 4 + 8 + 8, Lizard_sequencePrice(k6.get(), 25, run + 25, 100, 20));
}

// ---- Parsers ----

TEST(LizardParsers, ShortBlocksHoldNoSequence) {
  // A second block that repeats text of the first: kind 6 searches at its
  // first byte and finds a match from 21 bytes on; kinds 3 to 5 search from
  // its second byte, and only from 22 bytes on.
  const bytes text = fixtures::text(131072);
  struct row {
    int level;
    size_t size;
    bool sequences;
  };
  const row rows[] = {{12, 21, false}, {12, 22, true},  {17, 21, false}, {17, 22, true},
                      {21, 21, false}, {21, 22, true},  {23, 20, false}, {23, 21, true},
                      {45, 20, false}, {45, 21, true}};
  for (const row& r : rows) {
    // Copied from near the end of the first block, within every window.
    const auto from = text.end() - 100;
    const bytes in = cat(text, bytes(from, from + std::ptrdiff_t(r.size)));
    state s(r.level);
    ASSERT_GT(s.compress(in, r.level), 0);
    EXPECT_EQ(r.sequences, !s.stream(lizard::kTokens).empty()) << r.level << " " << r.size;
    if (!r.sequences) EXPECT_EQ(r.size, s.stream(lizard::kLiterals).size()) << r.level << " " << r.size;
  }
}

TEST(LizardParsers, FramesWalkBackAndKeepTheBlockRules) {
  const bytes mixed = cat(cat(fixtures::text(150000), random_run(20000, 3)),
                          cat(fixtures::periodic(30000, 5), fixtures::text(70000)));
  std::vector<int> levels(std::begin(kLazyLevels), std::end(kLazyLevels));
  levels.insert(levels.end(), std::begin(kRepeatFirstLevels), std::end(kRepeatFirstLevels));
  levels.insert(levels.end(), std::begin(kPricedLevels), std::end(kPricedLevels));
  for (int level : levels) {
    const walked w = pack_and_walk(mixed, level);
    const bool lazy = (level / 10) % 2 == 1;
    size_t sequences = 0;
    for (const block& b : w.blocks) {
      if (b.stored) continue;
      sequences += b.seqs.size();
      ASSERT_FALSE(b.seqs.empty()) << level;
      // The last 16 bytes of a block are final literals; kinds 3 and 4 start
      // every block with a literal.
      EXPECT_GE(b.final_literals, 16u) << level;
      if (lazy) EXPECT_GE(b.seqs[0].literals, 1u) << level;
      for (const seq& s : b.seqs) {
        if (s.len == 0) continue;
        if (!s.repeat) EXPECT_GE(s.offset, 8u) << level;
        if (s.far) EXPECT_GE(s.len, 16u) << level;
        if (!s.repeat && !s.far) EXPECT_GE(s.len, 4u) << level;
      }
    }
    EXPECT_GT(sequences, 1000u) << level;
  }
}

TEST(LizardParsers, SameInputSameFrame) {
  const bytes text = fixtures::text(200000);
  for (int level : {12, 17, 22, 25, 35, 41, 45}) {
    bytes a, b;
    pack_and_walk(text, level, &a);
    pack_and_walk(text, level, &b);
    EXPECT_EQ(a, b) << level;
  }
}

TEST(LizardParsers, ShortPeriodsGiveOffsetsOfEightOrMore) {
  // Periods below 8 meet candidates 1 to 7 bytes back; the head rule keeps
  // the older entry, so matches reach 8 bytes or more back.
  for (size_t period : {1, 2, 3, 4, 5, 7}) {
    const bytes in = cat(fixtures::periodic(5000, period), fixtures::text(3000));
    for (int level : {12, 13, 17, 21, 23, 25}) {
      const walked w = pack_and_walk(in, level);
      size_t matches = 0;
      for (const block& b : w.blocks)
        for (const seq& s : b.seqs) {
          if (!s.repeat && s.len) EXPECT_GE(s.offset, 8u) << "period " << period << " level " << level;
          matches += s.len != 0;
        }
      EXPECT_GT(matches, 0u) << "period " << period << " level " << level;
    }
  }
}

TEST(LizardParsers, LookAheadPrefersALongerMatchOneByteOn) {
  // "abcde!" and, elsewhere, "bcdefghijklmnopqrstuvw..."; then
  // "abcdefghijkl...": at 'a' only "abcde" matches, one byte on the long match
  // starts. The lazy parsers drop the short match and write the long one
  // after a literal 'a'.
  const bytes noise1 = random_run(300, 11), noise2 = random_run(300, 12), noise3 = random_run(300, 13);
  const bytes in = cat(cat(cat(noise1, str("abcde!")), cat(noise2, str("bcdefghijklmnopqrstuvwxyz0123"))),
                       cat(cat(noise3, str("abcdefghijklmnopqrstuvwxyz0123")), random_run(40, 14)));
  const size_t long_source = noise1.size() + 6 + noise2.size();
  const size_t here = long_source + 29 + noise3.size();
  for (int level : {12, 15, 17, 33}) {
    state s(level);
    ASSERT_GT(s.compress(in, level), 0);
    const block b = s.last_block(true);
    ASSERT_FALSE(b.seqs.empty()) << level;
    size_t at = 0;
    for (size_t i = 0; i + 1 < b.seqs.size(); ++i) at += b.seqs[i].literals + b.seqs[i].len;
    const seq& last = b.seqs.back();
    EXPECT_EQ(here + 1, at + last.literals) << level;
    EXPECT_EQ(here + 1 - long_source, last.offset) << level;  // 'b' to 'b'
    EXPECT_EQ(29u, last.len) << level;
  }
}

TEST(LizardParsers, KindFiveRecordsUseTheRepeatOffset) {
  // 200 records of 63 fixed bytes and the record's number: the numbers
  // match nothing, and every match is 64 bytes back. The first carries the
  // offset, every later one is a repeat.
  const bytes body = random_run(63, 21);
  bytes in;
  for (int i = 0; i < 200; ++i) {
    in.insert(in.end(), body.begin(), body.end());
    in.push_back(uint8_t(i));
  }
  for (int level : kRepeatFirstLevels) {
    const walked w = pack_and_walk(in, level);
    ASSERT_EQ(1u, w.blocks.size()) << level;
    size_t offsets = 0, repeats = 0;
    for (const seq& s : w.blocks[0].seqs) {
      EXPECT_EQ(64u, s.offset) << level;
      if (s.repeat) ++repeats;
      else ++offsets;
    }
    EXPECT_EQ(1u, offsets) << level;
    EXPECT_GE(repeats, 190u) << level;
  }
}

TEST(LizardParsers, FarRepeatsNeedNoFarLength) {
  // A random stretch, then the same stretch with every 12th byte changed
  // except in the first 100 bytes of each 1,000: far matches of 100 bytes
  // set the repeat offset, the 11-byte pieces between changes follow as
  // repeats, although a new far offset needs 16 bytes.
  const size_t n = 100000;
  const bytes x = random_run(n, 31);
  bytes y = x;
  for (size_t i = 0; i < n; ++i)
    if (i % 12 == 11 && i % 1000 >= 100) y[i] ^= 0x5A;
  const bytes in = cat(x, y);
  for (int level : {21, 22, 41, 42, 23, 45}) {
    const walked w = pack_and_walk(in, level);
    size_t short_repeats = 0, far = 0;
    for (const block& b : w.blocks)
      for (const seq& s : b.seqs) {
        if (s.len && s.offset == n && s.repeat && s.len < 16) ++short_repeats;
        if (s.far) ++far;
      }
    EXPECT_GT(short_repeats, 4000u) << level;
    EXPECT_GT(far, 0u) << level;
  }
}

TEST(LizardParsers, KindSixWritesShortRepeats) {
  // 200 records: 30 fixed bytes, 3 random bytes, the record's number, 2 or 3
  // bytes that every record shares, 4 random bytes. The shared bytes match
  // only at the repeat offset and only for themselves: kind 6 writes them as
  // repeat matches of 2 or 3 bytes.
  const bytes body = random_run(30, 41);
  std::mt19937 rng(42);
  for (size_t shared : {2, 3}) {
    bytes in;
    for (int i = 0; i < 200; ++i) {
      in.insert(in.end(), body.begin(), body.end());
      for (int k = 0; k < 3; ++k) in.push_back(uint8_t(rng()));
      in.push_back(uint8_t(i));
      for (size_t k = 0; k < shared; ++k) in.push_back(uint8_t(0xE0 + k));
      for (int k = 0; k < 4; ++k) in.push_back(uint8_t(rng()));
    }
    for (int level : kPricedLevels) {
      const walked w = pack_and_walk(in, level);
      size_t found = 0;
      for (const block& b : w.blocks)
        for (const seq& s : b.seqs) found += s.repeat && s.len == shared;
      EXPECT_GT(found, 150u) << "shared " << shared << " level " << level;
    }
  }
}

// Two halves in separate buffers through Lizard_compress_continue: the
// second frame reaches into the first half through the dictionary segment,
// and matches that reach its end run on into the new input.
TEST(LizardParsers, DictionarySegmentRoundTrips) {
  bytes first = fixtures::text(40000);
  bytes second = first;
  for (size_t i = 0; i < second.size(); i += 101) second[i] = '#';
  // The second half starts with the last 300 bytes of the first, twice: a
  // match against the dictionary's end runs on against the prefix start.
  const bytes tail(first.end() - 300, first.end());
  second = cat(cat(tail, tail), second);
  std::vector<int> levels(std::begin(kLazyLevels), std::end(kLazyLevels));
  levels.insert(levels.end(), std::begin(kRepeatFirstLevels), std::end(kRepeatFirstLevels));
  levels.insert(levels.end(), std::begin(kPricedLevels), std::end(kPricedLevels));
  for (int level : levels) {
    Lizard_compressState* c = Lizard_createStream(level);
    ASSERT_NE(nullptr, c);
    bytes f1(first.size() + 1024), f2(second.size() + 1024);
    const bytes copy = second;
    const int n1 = Lizard_compress_continue(c, chars(first), chars(f1), int(first.size()), int(f1.size()));
    const int n2 = Lizard_compress_continue(c, chars(copy), chars(f2), int(copy.size()), int(f2.size()));
    Lizard_freeStream(c);
    ASSERT_GT(n1, 1) << level;
    ASSERT_GT(n2, 1) << level;
    bytes alone(second.size() + 1024);
    const int n_alone = Lizard_compress(chars(second), chars(alone), int(second.size()), int(alone.size()), level);
    EXPECT_LT(n2, n_alone / 3) << level;
    bytes out1(first.size()), out2(second.size());
    Lizard_decodeState st = {};
    ASSERT_EQ(int(first.size()), Lizard_decompress_safe_continue(&st, chars(f1), chars(out1), n1, int(out1.size())))
        << level;
    ASSERT_EQ(int(second.size()), Lizard_decompress_safe_continue(&st, chars(f2), chars(out2), n2, int(out2.size())))
        << level;
    EXPECT_EQ(first, out1) << level;
    EXPECT_EQ(second, out2) << level;
  }
}

}  // namespace
