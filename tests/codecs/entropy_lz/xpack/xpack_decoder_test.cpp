// xpack decoder: hand-built streams (every alphabet of order 0, so that state
// updates take no bits and a plain forward bit writer assembles each block),
// the corruption checks, compressed streams cut short at their end, the
// output-size results, and the two builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "support/fixtures.h"
#include "xpack.h"
#include "xpack_constants.h"

namespace {

using fixtures::bytes;

// Fields least significant bit first, as the decoder reads them.
struct bit_writer {
  bytes out;
  uint64_t acc = 0;
  unsigned count = 0;
  void put(uint64_t v, unsigned nbits) {
    for (unsigned i = 0; i < nbits; ++i) {
      acc |= ((v >> i) & 1) << count;
      if (++count == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        count = 0;
      }
    }
  }
  // 5 bits n, then n bits: v = 2^n - 1 + rest.
  void put_count(uint32_t v) {
    unsigned n = 0;
    while ((uint64_t(2) << n) <= uint64_t(v) + 1) ++n;
    put(n, 5);
    put(v + 1 - (1u << n), n);
  }
  bytes finish() {
    if (count) out.push_back(uint8_t(acc));
    acc = 0;
    count = 0;
    return out;
  }
};

struct field {
  uint32_t value;
  unsigned nbits;
};

// One block whose alphabets each hold a single symbol of count 1.
struct block {
  bool final_block = true;
  uint32_t type = xpack::kBlockVerbatim;
  bool default_size = false;
  uint32_t size = 0;
  uint8_t literal = 'a';
  unsigned run_sym = 0, len_sym = 0, off_sym = 0, aligned_sym = 0;
  uint32_t num_literals = 0;
  bytes extra;
  std::vector<field> offset_bits;  // the explicit offsets' bits, in reading order
  // Deliberate faults.
  unsigned literal_order = 0;
  bool run_past_end = false;         // one zero count more than the alphabets hold
  int extra_count_n = -1;            // 5-bit length of E's field, when set
  int64_t extra_count = -1;          // declared E, when set
  bool zero_sentinel = false;
};

void put_counts(bit_writer& w, std::vector<uint16_t> counts) {
  for (size_t i = 0; i < counts.size();) {
    if (counts[i]) {
      unsigned o = 0;
      while ((2u << o) <= counts[i]) ++o;
      w.put(o, 4);
      w.put(counts[i] - (1u << o), o);
      ++i;
      continue;
    }
    size_t zeros = 0;
    while (i + zeros < counts.size() && counts[i + zeros] == 0) ++zeros;
    i += zeros;
    while (zeros > 4) {
      const size_t n = std::min<size_t>(zeros, 132);
      w.put(15, 4);
      w.put(n - 5, 7);
      zeros -= n;
    }
    if (zeros) {
      w.put(14, 4);
      w.put(zeros - 1, 2);
    }
  }
}

bytes build(const block& b) {
  using namespace xpack;
  const bool aligned = b.type == kBlockAligned;
  bit_writer h;
  h.put(b.final_block, 1);
  h.put(b.type, 3);
  h.put(b.default_size, 1);
  if (!b.default_size) h.put(b.size, 20);
  h.put(b.literal_order, 4);
  for (int a = 0; a < (aligned ? 4 : 3); ++a) h.put(0, 4);
  std::vector<uint16_t> counts(aligned ? kNumAlignedCounts : kNumVerbatimCounts);
  counts[b.literal] = 1;
  counts[kLiteralRunBase + b.run_sym] = 1;
  counts[kLengthBase + b.len_sym] = 1;
  counts[kOffsetBase + b.off_sym] = 1;
  if (aligned) counts[kAlignedBase + b.aligned_sym] = 1;
  if (b.run_past_end) counts.push_back(0);
  put_counts(h, counts);
  if (b.extra_count_n >= 0) {
    h.put(uint32_t(b.extra_count_n), 5);
  } else {
    h.put_count(b.extra_count >= 0 ? uint32_t(b.extra_count) : uint32_t(b.extra.size()));
  }
  bytes out = h.finish();
  out.insert(out.end(), b.extra.begin(), b.extra.end());

  bit_writer m;
  if (b.zero_sentinel) m.put(0, 8);
  m.put(1, 1);  // sentinel: its lowest set bit ends the padding
  m.put_count(b.num_literals);
  for (const field& f : b.offset_bits) m.put(f.value, f.nbits);
  const bytes main = m.finish();
  out.insert(out.end(), main.begin(), main.end());
  return out;
}

bytes build(const std::vector<block>& blocks) {
  bytes out;
  for (const block& b : blocks) {
    const bytes s = build(b);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

struct decoded {
  xpack_result result;
  bytes out;
};

decoded decode(const bytes& stream, size_t capacity, bool with_size) {
  xpack_decompressor* d = xpack_alloc_decompressor();
  bytes out(capacity, 0xEE);
  size_t n = 0;
  const xpack_result r = xpack_decompress(d, stream.data(), stream.size(), out.data(), out.size(),
                                          with_size ? &n : nullptr);
  xpack_free_decompressor(d);
  if (with_size && r == XPACK_SUCCESS) out.resize(n);
  return {r, out};
}

bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

// A block of one literal byte and nothing else.
block single(uint8_t literal, bool final_block) {
  block b;
  b.final_block = final_block;
  b.size = 1;
  b.literal = literal;
  b.run_sym = 1;
  b.num_literals = 1;
  return b;
}

struct valid_case {
  std::string name;
  std::vector<block> blocks;
  bytes expected;
};

std::vector<valid_case> valid_cases() {
  std::vector<valid_case> cases;
  {
    // 'a', then 10 bytes from offset 1 (repeat slot 0 holds 1 at the start), then 'a'.
    block b;
    b.size = 12;
    b.run_sym = 1;
    b.len_sym = 8;
    b.off_sym = 0;
    b.num_literals = 2;
    cases.push_back({"overlapping_match_at_offset_1", {b}, bytes(12, 'a')});
  }
  {
    // A run of 270 and a length of 320: both in the four-byte escape form
    // with value 0; the last run of 15 takes one escape byte of 0.
    block b;
    b.literal = 'x';
    b.run_sym = 15;
    b.len_sym = 63;
    b.off_sym = 0;
    b.num_literals = 270 + 15;
    b.size = 270 + 320 + 15;
    b.extra = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0};
    cases.push_back({"escapes_270_and_320", {b}, bytes(605, 'x')});
  }
  {
    // Ten one-literal blocks "0".."9", then a block with an explicit offset 9
    // (class 3: 8 + 1), by 3 extra bits in a verbatim block.
    std::vector<block> bl;
    for (char ch = '0'; ch <= '9'; ++ch) bl.push_back(single(uint8_t(ch), false));
    block b;
    b.literal = 'Z';
    b.run_sym = 1;
    b.len_sym = 0;  // length 2
    b.off_sym = 3 + 3;
    b.offset_bits = {{1, 3}};
    b.num_literals = 2;
    b.size = 4;
    bl.push_back(b);
    cases.push_back({"offset_into_earlier_blocks", bl, str("0123456789Z23Z")});
    // The same offset in an aligned block: the aligned symbol is the low
    // three bits, no further bits for class 3.
    b.type = xpack::kBlockAligned;
    b.aligned_sym = 1;
    b.offset_bits.clear();
    bl.back() = b;
    cases.push_back({"aligned_offset", bl, str("0123456789Z23Z")});
  }
  {
    // The queue carries across blocks: block 2 pushes offset 3, block 3's
    // repeat slot 0 uses it; slot 2 (initially 3) in block 4 swaps with slot 0.
    std::vector<block> bl = {single('p', false), single('q', false), single('r', false)};
    block b2;
    b2.final_block = false;
    b2.literal = 's';
    b2.run_sym = 1;
    b2.len_sym = 1;   // length 3
    b2.off_sym = 4;   // class 1: offset 2 + x
    b2.offset_bits = {{1, 1}};
    b2.num_literals = 2;
    b2.size = 5;
    bl.push_back(b2);  // "s" + "qrs" (offset 3 from 4 bytes "pqrs") + "s"
    block b3;
    b3.literal = 't';
    b3.run_sym = 1;
    b3.len_sym = 0;  // length 2
    b3.off_sym = 0;  // offset 3
    b3.num_literals = 2;
    b3.size = 4;
    bl.push_back(b3);
    cases.push_back({"queue_across_blocks", bl, str("pqrsqrsstsst")});
  }
  {
    // 32,768 bytes with the default-size flag: 'q', 32,766 from offset 1, 'q'.
    block b;
    b.default_size = true;
    b.literal = 'q';
    b.run_sym = 1;
    b.len_sym = 63;
    b.off_sym = 0;
    b.num_literals = 2;
    const uint32_t v = 32766 - 320;
    b.extra = {0xFF, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    cases.push_back({"default_size_flag", {b}, bytes(32768, 'q')});
    // The same block with the size field.
    b.default_size = false;
    b.size = 32768;
    cases.push_back({"size_field_of_32768", {b}, bytes(32768, 'q')});
  }
  return cases;
}

TEST(XpackDecoder, HandBuiltStreams) {
  for (const valid_case& c : valid_cases()) {
    SCOPED_TRACE(c.name);
    const bytes stream = build(c.blocks);
    const decoded exact = decode(stream, c.expected.size(), false);
    EXPECT_EQ(XPACK_SUCCESS, exact.result);
    EXPECT_EQ(c.expected, exact.out);
    const decoded sized = decode(stream, c.expected.size() + 50, true);
    EXPECT_EQ(XPACK_SUCCESS, sized.result);
    EXPECT_EQ(c.expected, sized.out);
    // Trailing bytes after the final block are not read.
    bytes longer = stream;
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_EQ(c.expected, decode(longer, c.expected.size(), false).out);
  }
}

TEST(XpackDecoder, OutputSizeResults) {
  block b;
  b.size = 12;
  b.run_sym = 1;
  b.len_sym = 8;
  b.num_literals = 2;
  const bytes stream = build(b);
  EXPECT_EQ(XPACK_SUCCESS, decode(stream, 12, false).result);
  EXPECT_EQ(XPACK_SHORT_OUTPUT, decode(stream, 13, false).result);
  // The block does not fit: refused before anything is written.
  const decoded small = decode(stream, 11, false);
  EXPECT_EQ(XPACK_INSUFFICIENT_SPACE, small.result);
  EXPECT_EQ(bytes(11, 0xEE), small.out);
  const decoded sized = decode(stream, 100, true);
  EXPECT_EQ(XPACK_SUCCESS, sized.result);
  EXPECT_EQ(12u, sized.out.size());
  EXPECT_EQ(XPACK_BAD_DATA, decode({}, 10, true).result);
  EXPECT_EQ(XPACK_BAD_DATA, decode({}, 0, false).result);
}

struct corrupt_case {
  std::string name;
  bytes stream;
  size_t capacity;
};

std::vector<corrupt_case> corrupt_cases() {
  block good;
  good.size = 12;
  good.run_sym = 1;
  good.len_sym = 8;
  good.num_literals = 2;
  std::vector<corrupt_case> cases;
  auto add = [&](const std::string& name, block b, size_t capacity = 100) { cases.push_back({name, build(b), capacity}); };
  for (uint32_t t : {0u, 3u, 7u}) {
    block b = good;
    b.type = t;
    add("block_type_" + std::to_string(t), b);
  }
  {
    block b = good;
    b.size = 0;
    add("size_0", b);
  }
  {
    block b = good;
    b.literal_order = 11;
    add("literal_order_11", b);
  }
  {
    block b = good;
    b.literal_order = 1;  // the counts sum to 1, not 2
    add("counts_off_their_sum", b);
  }
  {
    block b = good;
    b.run_past_end = true;
    add("zero_run_past_the_last_count", b);
  }
  {
    block b = good;
    b.extra_count_n = 26;
    add("extra_count_field_above_25", b);
  }
  {
    block b = good;
    b.extra_count = 64;  // more extra bytes than the input holds
    add("main_stream_past_the_input", b);
  }
  {
    block b = good;
    b.zero_sentinel = true;
    add("zero_sentinel", b);
  }
  {
    block b = good;
    b.num_literals = 13;
    add("more_literals_than_the_block", b);
  }
  {
    block b = good;
    b.run_sym = 2;  // runs of 2 from 2 literals: the last run has none left
    add("run_longer_than_the_literals_left", b);
  }
  {
    block b;
    b.size = 5;
    b.run_sym = 0;
    b.len_sym = 3;
    b.off_sym = 0;  // offset 1 with nothing written
    b.num_literals = 0;
    add("offset_before_the_output", b);
  }
  {
    block b = good;
    b.size = 11;  // 1 + 10 + 1 bytes do not fit: the match runs into the literals
    add("match_into_the_literals", b);
  }
  {
    block b = good;
    b.final_block = false;  // no block follows: the next header reads zeros
    add("missing_final_block", b);
  }
  {
    // Escapes taken from bytes beyond the input: E = 0, so the run escapes
    // read the main stream's own two bytes, then run out.
    block b;
    b.run_sym = 15;
    b.len_sym = 0;
    b.off_sym = 0;
    b.num_literals = 1023 + 200;
    b.size = b.num_literals + 10;
    add("escape_beyond_the_input", b, 2000);
  }
  return cases;
}

TEST(XpackDecoder, CorruptStreamsAreBadData) {
  for (const corrupt_case& c : corrupt_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XPACK_BAD_DATA, decode(c.stream, c.capacity, true).result);
  }
}

// A stream cut short at its end: every decoding that needs bits the input
// no longer holds is bad data. A cut may still decode right when it removed
// only bits the decoder never reads; success with other bytes never passes.
// Each cut is decoded by both builds, with and without the size pointer.
TEST(XpackDecoder, CutStreamsFailOrDecodeExactly) {
  struct cut_case {
    const char* sample;
    int level;
    size_t max_cut;
  };
  const cut_case cases[] = {
      {"alice29.txt", 1, 12}, {"alice29.txt", 6, 12}, {"alice29.txt", 9, 16},
      {"asyoulik.txt", 1, 8}, {"asyoulik.txt", 9, 8}, {"html", 6, 8},
  };
  xpack::x86_setup_cpu_features();
  const bool bmi2 = (xpack::cpu_features() & xpack::kCpuBmi2) != 0;
  xpack_decompressor* d = xpack_alloc_decompressor();
  for (const cut_case& c : cases) {
    const bytes data = fixtures::sample(c.sample);
    xpack_compressor* comp = xpack_alloc_compressor(data.size(), c.level);
    bytes packed(data.size() + data.size() / 2 + 1000);
    packed.resize(xpack_compress(comp, data.data(), data.size(), packed.data(), packed.size()));
    xpack_free_compressor(comp);
    ASSERT_FALSE(packed.empty());
    for (size_t cut = 1; cut <= c.max_cut; ++cut) {
      SCOPED_TRACE(std::string(c.sample) + " level " + std::to_string(c.level) + " cut " + std::to_string(cut));
      const size_t n = packed.size() - cut;
      for (bool use_bmi2 : {false, true}) {
        if (use_bmi2 && !bmi2) continue;
        bytes out(data.size() + 64, 0);
        size_t written = 0;
        const xpack_result sized = xpack::decompress_with(use_bmi2, d, packed.data(), n, out.data(), out.size(), &written);
        out.resize(std::min(written, out.size()));
        EXPECT_TRUE(sized == XPACK_BAD_DATA || (sized == XPACK_SUCCESS && out == data))
            << "result " << sized << ", " << written << " bytes, bmi2 " << use_bmi2;
        bytes exact(data.size(), 0);
        const xpack_result r = xpack::decompress_with(use_bmi2, d, packed.data(), n, exact.data(), exact.size(), nullptr);
        EXPECT_TRUE(r == XPACK_BAD_DATA || (r == XPACK_SUCCESS && exact == data))
            << "result " << r << " without the size pointer, bmi2 " << use_bmi2;
        EXPECT_EQ(sized, r);
      }
    }
  }
  xpack_free_decompressor(d);
}

// A literal table of order 1 ('a' and 'b', count 1 each): the one literal's
// update reads a bit, which must bring its state back to 0.
TEST(XpackDecoder, LiteralStatesMustEndAtZero) {
  for (uint32_t last_bit : {0u, 1u}) {
    bit_writer h;
    h.put(1, 1);
    h.put(xpack::kBlockVerbatim, 3);
    h.put(0, 1);
    h.put(1, 20);
    h.put(1, 4);
    for (int a = 0; a < 3; ++a) h.put(0, 4);
    std::vector<uint16_t> counts(xpack::kNumVerbatimCounts);
    counts['a'] = 1;
    counts['b'] = 1;
    counts[xpack::kLiteralRunBase + 1] = 1;
    counts[xpack::kLengthBase] = 1;
    counts[xpack::kOffsetBase] = 1;
    put_counts(h, counts);
    h.put_count(0);
    bytes stream = h.finish();
    bit_writer m;
    m.put(1, 1);
    m.put_count(1);
    m.put(0, 1);  // state 1: 'a'
    m.put(0, 1);  // state 2
    m.put(last_bit, 1);
    const bytes main = m.finish();
    stream.insert(stream.end(), main.begin(), main.end());
    const decoded d = decode(stream, 1, false);
    EXPECT_EQ(last_bit ? XPACK_BAD_DATA : XPACK_SUCCESS, d.result);
    if (!last_bit) {
      EXPECT_EQ(str("a"), d.out);
    }
  }
}

TEST(XpackDecoder, FeatureWordAgreesWithTheCompiler) {
  xpack::x86_setup_cpu_features();
  const uint32_t f = xpack::cpu_features();
  __builtin_cpu_init();
  EXPECT_TRUE(f & xpack::kCpuFeaturesKnown);
  struct bit {
    uint32_t mask;
    bool expected;
  };
  const bit bits[] = {
      {xpack::kCpuSse, bool(__builtin_cpu_supports("sse"))},       {xpack::kCpuSse2, bool(__builtin_cpu_supports("sse2"))},
      {xpack::kCpuSse3, bool(__builtin_cpu_supports("sse3"))},     {xpack::kCpuSsse3, bool(__builtin_cpu_supports("ssse3"))},
      {xpack::kCpuSse41, bool(__builtin_cpu_supports("sse4.1"))},  {xpack::kCpuSse42, bool(__builtin_cpu_supports("sse4.2"))},
      {xpack::kCpuAvx, bool(__builtin_cpu_supports("avx"))},       {xpack::kCpuBmi1, bool(__builtin_cpu_supports("bmi"))},
      {xpack::kCpuAvx2, bool(__builtin_cpu_supports("avx2"))},     {xpack::kCpuBmi2, bool(__builtin_cpu_supports("bmi2"))},
  };
  for (const bit& b : bits) EXPECT_EQ(b.expected, (f & b.mask) != 0) << std::hex << b.mask;
}

TEST(XpackDecoder, BothBuildsAgree) {
  xpack::x86_setup_cpu_features();
  if (!(xpack::cpu_features() & xpack::kCpuBmi2)) GTEST_SKIP() << "no BMI2 on this processor";
  xpack_compressor* c = xpack_alloc_compressor(1 << 19, 6);
  xpack_decompressor* d = xpack_alloc_decompressor();
  for (const fixtures::fixture& f : fixtures::round_trip_table()) {
    if (f.data.size() < 100 || f.data.size() > (1u << 19)) continue;
    SCOPED_TRACE(f.name);
    bytes packed(f.data.size() * 2 + 1000);
    packed.resize(xpack_compress(c, f.data.data(), f.data.size(), packed.data(), packed.size()));
    ASSERT_FALSE(packed.empty());
    for (size_t cut : {packed.size(), packed.size() - 1, packed.size() / 2}) {
      bytes a(f.data.size(), 0), b(f.data.size(), 0);
      size_t na = 0, nb = 0;
      const xpack_result ra = xpack::decompress_with(false, d, packed.data(), cut, a.data(), a.size(), &na);
      const xpack_result rb = xpack::decompress_with(true, d, packed.data(), cut, b.data(), b.size(), &nb);
      EXPECT_EQ(ra, rb);
      EXPECT_EQ(a, b);
      if (cut == packed.size()) {
        EXPECT_EQ(f.data, a);
      }
    }
  }
  // The exported entry binds itself to the BMI2 build on such a processor.
  bytes out(200);
  xpack_decompress(d, nullptr, 0, out.data(), out.size(), nullptr);
  EXPECT_TRUE(xpack::decompress_uses_bmi2());
  xpack_free_compressor(c);
  xpack_free_decompressor(d);
}

}  // namespace
