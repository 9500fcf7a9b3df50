// LZVN: exact streams for short inputs, the opcode forms the encoder picks,
// the decoder's answers to bad and truncated streams, resumed decoding, and
// output limits on both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lzvn.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes B(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }

using fixtures::cat;

const bytes kEndOfStream = B({0x06, 0, 0, 0, 0, 0, 0, 0});

struct encoder {
  std::vector<uint8_t> work = std::vector<uint8_t>(lzvn_encode_scratch_size());
  // Encodes into a buffer of exactly dst_size bytes followed by canaries;
  // fails the test if anything past dst_size was written.
  bytes encode(const bytes& in, size_t dst_size, size_t* result = nullptr) {
    bytes out(dst_size + 64, 0xA5);
    size_t n = lzvn_encode_buffer(out.data(), dst_size, in.data(), in.size(), work.data());
    for (size_t i = dst_size; i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "write past dst_size at " << i;
    if (result) *result = n;
    out.resize(n);
    return out;
  }
  bytes encode(const bytes& in) { return encode(in, in.size() + in.size() / 6 + 64); }
};

// Decodes into exactly dst_size bytes; returns what the decoder reported.
bytes decode(const bytes& stream, size_t dst_size) {
  lzvn_decode_state scratch;
  bytes out(dst_size + 64, 0xA5);
  size_t n = lzvn_decode_buffer_scratch(out.data(), dst_size, stream.data(), stream.size(), &scratch);
  for (size_t i = dst_size; i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "write past dst_size at " << i;
  EXPECT_LE(n, dst_size);
  out.resize(n);
  return out;
}

// An independent reading of the opcode table, used to see which forms the
// encoder chose. `at` is the output position where the opcode's match begins.
struct op {
  char kind;  // S small, G large, M medium, P previous distance, l literal, m match, E end, N no-op
  size_t L, M, D, at;
};

std::vector<op> walk(const bytes& s) {
  std::vector<op> ops;
  size_t i = 0, pos = 0, prev = 0;
  while (i < s.size()) {
    const uint8_t c = s[i];
    op o{'?', 0, 0, 0, 0};
    size_t len = 1;
    if (c == 0x06) {
      ops.push_back({'E', 0, 0, 0, pos});
      break;
    } else if (c == 0x0E || c == 0x16) {
      o.kind = 'N';
    } else if (c == 0xE0) {
      o = {'l', size_t(s[i + 1]) + 16, 0, 0, 0};
      len = 2;
    } else if (c > 0xE0 && c < 0xF0) {
      o = {'l', size_t(c & 15), 0, 0, 0};
    } else if (c == 0xF0) {
      o = {'m', 0, size_t(s[i + 1]) + 16, prev, 0};
      len = 2;
    } else if (c > 0xF0) {
      o = {'m', 0, size_t(c & 15), prev, 0};
    } else if ((c & 0xE0) == 0xA0) {
      const size_t w = s[i + 1] | s[i + 2] << 8;
      o = {'M', size_t(c >> 3 & 3), ((c & 7u) << 2 | (w & 3)) + 3, w >> 2, 0};
      len = 3;
    } else if ((c & 7) == 7) {
      o = {'G', size_t(c >> 6), size_t(c >> 3 & 7) + 3, size_t(s[i + 1] | s[i + 2] << 8), 0};
      len = 3;
    } else if ((c & 7) == 6) {
      o = {'P', size_t(c >> 6), size_t(c >> 3 & 7) + 3, prev, 0};
    } else {
      o = {'S', size_t(c >> 6), size_t(c >> 3 & 7) + 3, size_t(c & 7) << 8 | s[i + 1], 0};
      len = 2;
    }
    i += len + o.L;
    pos += o.L;
    o.at = pos;
    pos += o.M;
    if (o.D) prev = o.D;
    ops.push_back(o);
  }
  return ops;
}

// The opcode whose match covers output position p.
const op* match_at(const std::vector<op>& ops, size_t p) {
  for (const op& o : ops)
    if (o.M && o.at <= p && p < o.at + o.M) return &o;
  return nullptr;
}

TEST(LzvnEncode, ShortInputsGiveOneLiteralOpcodeAndTheEndOfStream) {
  encoder e;
  EXPECT_EQ(kEndOfStream, e.encode({}, 8));
  const std::string text = "abcdefg";
  for (size_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    const bytes in = S(text.substr(0, n));
    bytes expected = cat(cat(B({int(0xE0 + n)}), in), kEndOfStream);
    EXPECT_EQ(expected, e.encode(in));
    EXPECT_EQ(in, decode(expected, n));
  }
}

TEST(LzvnEncode, OutputLimitsForShortInputs) {
  encoder e;
  size_t r = 1;
  // The end-of-stream code alone needs 8 bytes; 7 gives 0 and writes nothing.
  e.encode({}, 7, &r);
  EXPECT_EQ(0u, r);
  e.encode({}, 8, &r);
  EXPECT_EQ(8u, r);
  // A literal opcode of n bytes needs more than n + 18 bytes of output.
  for (size_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    const bytes in = fixtures::random_bytes(n, uint32_t(n));
    e.encode(in, n + 18, &r);
    EXPECT_EQ(0u, r);
    e.encode(in, n + 19, &r);
    EXPECT_EQ(n + 9, r);
  }
}

TEST(LzvnEncode, RepeatedByteIsOneLiteralThenDistanceOneMatchesContinuedByLongMatches) {
  encoder e;
  const bytes in(1000, 'x');
  const bytes z = e.encode(in);
  const std::vector<op> ops = walk(z);
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ('S', ops[0].kind);
  EXPECT_EQ(1u, ops[0].L);
  EXPECT_EQ(1u, ops[0].D);
  size_t long_matches = 0;
  for (size_t i = 1; i < ops.size() && ops[i].kind == 'm'; ++i) {
    EXPECT_LE(ops[i].M, 271u);
    long_matches += ops[i].M >= 16;
  }
  EXPECT_GE(long_matches, 3u);
  EXPECT_EQ('E', ops.back().kind);
  EXPECT_EQ(in, decode(z, in.size()));
}

TEST(LzvnEncode, DistanceDecidesTheOpcodeForm) {
  struct form_case {
    size_t distance, length;
    char kind;
  };
  // Below 1,536 the 2-byte form; from there the medium form while the match
  // is at most 34 long and the distance below 16,384, else the large form.
  const form_case cases[] = {
      {1535, 20, 'S'}, {1536, 20, 'M'}, {1536, 40, 'G'}, {16383, 20, 'M'}, {16384, 20, 'G'}, {40000, 20, 'G'},
  };
  encoder e;
  for (const form_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + "/" + std::to_string(c.length));
    bytes in = fixtures::random_bytes(c.distance + 300, uint32_t(c.distance));
    const size_t from = 100, to = from + c.distance;
    std::memcpy(&in[to], &in[from], c.length);
    const bytes z = e.encode(in);
    const std::vector<op> ops = walk(z);
    const op* o = match_at(ops, to + 1);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(c.kind, o->kind);
    EXPECT_EQ(c.distance, o->D);
    EXPECT_EQ(in, decode(z, in.size()));
  }
}

TEST(LzvnEncode, LiteralBacklogOf400ForcesA271ByteLiteralOpcode) {
  encoder e;
  const bytes in = fixtures::random_bytes(2000, 5);
  const bytes z = e.encode(in);
  const std::vector<op> ops = walk(z);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(0xE0, z[0]);
  EXPECT_EQ(255, z[1]);
  EXPECT_EQ(271u, ops[0].L);
  EXPECT_EQ(in, decode(z, in.size()));
}

// A match that no overlapping match follows (here one of 3 bytes) is held
// back until a later match or a literal backlog of 400 bytes writes it; one
// still held when the search ends goes out as literals.
TEST(LzvnEncode, HeldMatchIsWrittenByTheBacklogOrDroppedAtTheEnd) {
  struct held_case {
    size_t size;
    bool match_written;
  };
  const held_case cases[] = {{460, true}, {390, false}};
  encoder e;
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.size);
    bytes in = fixtures::random_bytes(c.size, 11);
    std::memcpy(&in[100], &in[10], 3);
    ASSERT_NE(in[99], in[9]);
    ASSERT_NE(in[103], in[13]);
    const bytes z = e.encode(in);
    const std::vector<op> ops = walk(z);
    const op* o = match_at(ops, 101);
    EXPECT_EQ(c.match_written, o != nullptr);
    if (o) {
      EXPECT_EQ(90u, o->D);
    }
    EXPECT_EQ(in, decode(z, in.size()));
  }
}

TEST(LzvnEncode, TooSmallOutputGivesZeroOrAWholeStreamAndNeverWritesPastIt) {
  encoder e;
  for (const bytes& in : {fixtures::text(3000), fixtures::random_bytes(1500, 3), bytes(700, 0)}) {
    const size_t full = e.encode(in).size();
    for (size_t cap = 0; cap <= full + 20; ++cap) {
      size_t r;
      const bytes z = e.encode(in, cap, &r);
      if (r == 0) continue;
      ASSERT_LE(r, cap);
      ASSERT_EQ(in, decode(z, in.size())) << "cap " << cap;
    }
  }
}

struct corrupt_case {
  const char* name;
  bytes stream;
  size_t dst_size;
  size_t expected;  // bytes the decoder reports
};

TEST(LzvnDecode, BadOrTruncatedStreamsStopBeforeTheFailingOpcode) {
  const int eos = 0x06;
  const corrupt_case cases[] = {
      // Matches may not reach before the output; the failing opcode's literal is not counted.
      {"distance before the start", B({0x40, 0x02, 'a', eos, 0, 0, 0, 0, 0, 0, 0}), 16, 0},
      {"distance before the start after literals", B({0xE3, 'a', 'b', 'c', 0x40, 0x05, 'd', eos, 0, 0, 0, 0, 0, 0, 0}), 16, 3},
      {"distance zero", B({0xE1, 'a', 0x00, 0x00, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"large distance before the start", B({0xE1, 'a', 0x07, 0x02, 0x00, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"medium distance before the start", B({0xE1, 'a', 0xA0, 0x08, 0x00, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"match without a previous distance", B({0xE1, 'a', 0xF3, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"previous-distance opcode without one", B({0xE1, 'a', 0x46, 'b', eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      // Each opcode needs its operands, its literals and one byte more.
      {"truncated large-distance opcode", B({0xE1, 'a', 0x07, 0x01}), 16, 1},
      {"truncated small-distance opcode", B({0xE1, 'a', 0x00}), 16, 1},
      {"truncated literals", B({0xE5, 'a', 'b'}), 16, 0},
      {"literals without a byte after them", B({0xE1, 'a'}), 16, 0},
      {"literals with one byte after them", B({0xE1, 'a', eos}), 16, 1},
      {"truncated large literal", B({0xE0}), 16, 0},
      {"truncated large match", B({0xE1, 'a', 0x00, 0x01, 0xF0}), 16, 4},
      {"undefined opcode", B({0xE1, 'a', 0x1E, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"undefined opcode 0x70", B({0xE1, 'a', 0x70, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"undefined opcode 0xD0", B({0xE1, 'a', 0xD0, eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      // Well-formed streams.
      {"no-operation opcodes are skipped", B({0x0E, 0x16, 0xE1, 'a', eos, 0, 0, 0, 0, 0, 0, 0}), 16, 1},
      {"stops after the end-of-stream opcode", B({0xE1, 'a', eos, 0, 0, 0, 0, 0, 0, 0, 0xE1, 'b', eos}), 16, 1},
      {"end of stream not needed when the output fills", B({0xE3, 'a', 'b', 'c', 0x00, 0x01, 0xFF}), 6, 6},
      {"output smaller than the stream", B({0xE3, 'a', 'b', 'c', 0x00, 0x01, eos, 0, 0, 0, 0, 0, 0, 0}), 4, 4},
      {"empty input", B({}), 16, 0},
  };
  for (const corrupt_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, decode(c.stream, c.dst_size).size());
  }
}

TEST(LzvnDecode, EveryPrefixOfAStreamDecodesToAPrefixOfTheInput) {
  encoder e;
  const bytes in = cat(fixtures::text(2000), bytes(300, 'q'));
  const bytes z = e.encode(in);
  for (size_t n = 0; n <= z.size(); ++n) {
    const bytes out = decode(bytes(z.begin(), z.begin() + n), in.size());
    ASSERT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << "prefix " << n;
  }
}

TEST(LzvnDecode, ResumesWhereAFullOutputStoppedIt) {
  encoder e;
  const bytes in = cat(cat(fixtures::text(3000), bytes(600, 'z')), fixtures::random_bytes(500, 9));
  const bytes z = e.encode(in);
  for (size_t first : {size_t(1), size_t(5), size_t(17), size_t(1000), size_t(3100), size_t(3500)}) {
    SCOPED_TRACE(first);
    bytes out(in.size());
    lzvn_decode_state s{};
    s.src = z.data();
    s.src_end = z.data() + z.size();
    s.dst = s.dst_begin = out.data();
    s.dst_end = out.data() + first;
    lzvn_decode(&s);
    EXPECT_EQ(out.data() + first, s.dst);
    s.dst_end = out.data() + out.size();
    lzvn_decode(&s);
    EXPECT_EQ(out.data() + out.size(), s.dst);
    EXPECT_EQ(1u, s.end_of_stream);
    EXPECT_EQ(in, out);
  }
}

}  // namespace
