// LZMAT nibble stream, offset classes, raw blocks and decoder statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lzmat.h"
#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes encode(const bytes& in, size_t capacity = 0) {
  bytes out(capacity ? capacity : in.size() + in.size() / 6 + 16384);
  uint32_t len = uint32_t(out.size());
  EXPECT_EQ(lzmat_encode(out.data(), &len, in.data(), uint32_t(in.size())), LZMAT_STATUS_OK);
  out.resize(len);
  return out;
}

int decode(const bytes& s, size_t capacity, bytes& out) {
  out.assign(capacity, 0);
  bytes in = s;  // exact size: reads past it are caught
  uint32_t len = uint32_t(capacity);
  int status = lzmat_decode(out.data(), &len, in.data(), uint32_t(in.size()));
  out.resize(len);
  return status;
}

TEST(Lzmat, OneByteIsTheByteAndAFullFlag) {
  EXPECT_EQ(encode({'k'}), (bytes{'k', 0xFF}));
  bytes out;
  EXPECT_EQ(decode({'k', 0xFF}, 1, out), 0);
  EXPECT_EQ(out, bytes{'k'});
}

TEST(Lzmat, RunIsOneMatchWithAnExtendedLength) {
  // Flag 0xFF (one match, the empty places set), offset code 00 (distance 1),
  // length nibble F, byte FF, then 726 = 999 - 273 as four nibbles.
  bytes s = encode(bytes(1000, 'a'));
  EXPECT_EQ(s, (bytes{'a', 0xFF, 0x00, 0xFF, 0x6F, 0x2D, 0x00}));
  bytes out;
  EXPECT_EQ(decode(s, 1000, out), 0);
  EXPECT_EQ(out, bytes(1000, 'a'));
}

// Walks a stream and returns, for every match, (output position, distance,
// offset code nibbles).
struct match_item {
  uint32_t at, distance;
  int nibbles;
};
std::vector<match_item> matches(const bytes& s, size_t n) {
  std::vector<match_item> found;
  size_t pos = 2, i = 1;  // nibble position, output bytes
  auto nib = [&] {
    uint32_t v = (s[pos >> 1] >> ((pos & 1) * 4)) & 15;
    ++pos;
    return v;
  };
  auto take = [&](int k) {
    uint32_t v = 0;
    for (int q = 0; q < k; ++q) v |= nib() << (4 * q);
    return v;
  };
  while (i < n) {
    uint32_t flag = take(2);
    for (int k = 0; k < 8 && i < n; ++k) {
      if (!(flag & (0x80 >> k))) {
        take(2);
        ++i;
        continue;
      }
      uint32_t first = (s[pos >> 1] >> ((pos & 1) * 4)) & 15;
      int w = i < 2177 ? ((first & 1) ? 3 : 2) : 2 + int(first & 3);
      uint32_t code = take(w), dist;
      if (i < 2177) dist = (code & 1) ? ((code >> 1) & 0x7FF) + 129 : ((code >> 1) & 0x7F) + 1;
      else dist = (code >> 2) + (const uint32_t[]){1, 65, 1089, 17473}[code & 3];
      uint32_t len = take(1);
      if (len == 15) {
        len = take(2);
        if (len == 255) {
          len = take(4);
          if (len == 0xFFFF) {
            uint32_t p = (((code >> 2) & 0x3F) << 7) + (flag & 0x7F) + 4;
            pos += pos & 1;
            pos += 16 * p;
            i += 8 * p;
            break;
          }
          len += 273;
        } else {
          len += 18;
        }
      } else {
        len += 3;
      }
      found.push_back({uint32_t(i), dist, w});
      i += len;
    }
  }
  return found;
}

TEST(Lzmat, OffsetClassesWidenAfter2177OutputBytes) {
  // The same phrase at distance 100, early and late: the late match's offset
  // code takes 3 nibbles instead of 2.
  bytes in = fixtures::text(4000);
  const uint8_t phrase[12] = {'#', 'Q', 'Z', 'X', '%', 'p', 'h', 'r', 'a', 's', 'e', '!'};
  for (size_t at : {500, 3000}) {
    std::copy(phrase, phrase + 12, in.begin() + at);
    std::copy(phrase, phrase + 12, in.begin() + at + 100);
  }
  bytes s = encode(in);
  int early = 0, late = 0;
  for (const match_item& m : matches(s, in.size())) {
    if (m.distance != 100) continue;
    if (m.at == 600) early = m.nibbles;
    if (m.at == 3100) late = m.nibbles;
  }
  EXPECT_EQ(early, 2);
  EXPECT_EQ(late, 3);
  bytes out;
  EXPECT_EQ(decode(s, in.size(), out), 0);
  EXPECT_EQ(out, in);
}

TEST(Lzmat, IncompressibleDataBecomesRawBlocks) {
  bytes in = fixtures::random_bytes(200000, 5);
  bytes s = encode(in);
  // Literals alone would cost 9/8 of the input plus flags; raw blocks keep it close.
  EXPECT_LT(s.size(), in.size() + in.size() / 16);
  bytes out;
  EXPECT_EQ(decode(s, in.size(), out), 0);
  EXPECT_EQ(out, in);
}

TEST(Lzmat, EncoderStopsAtTheCapacity) {
  bytes in = fixtures::random_bytes(5000, 6);
  bytes out(2000 + 8, 0xEE);
  uint32_t len = 2000;
  EXPECT_EQ(lzmat_encode(out.data(), &len, in.data(), uint32_t(in.size())), LZMAT_STATUS_OUTPUT_FULL);
  for (size_t i = 2000; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

// The encoder's choices (chain walk, candidate rule, raw-block bookkeeping)
// are part of what the row measures: its streams stay byte for byte the same.
// Short streams are pinned whole, longer ones by length and FNV-1a hash.
uint64_t fnv1a(const bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(Lzmat, ShortStreamIsPinned) {
  const char* text = "abcabcabcabd, abcabcabcabd; the cat sat on the mat with the hat.";
  const bytes in(text, text + std::strlen(text));
  EXPECT_EQ(encode(in), (bytes{0x61, 0x22, 0x62, 0x63, 0x04, 0x45, 0xC6, 0x02, 0xA2, 0x91, 0x3B, 0x00, 0x20, 0x74,
                                0x68, 0x65, 0x20, 0x63, 0x61, 0x74, 0x25, 0x20, 0x73, 0x06, 0xF0, 0xE6, 0xC6, 0x21,
                                0x6D, 0x14, 0x80, 0x70, 0x97, 0x46, 0x87, 0x86, 0x21, 0x68, 0x61, 0x74, 0x7F, 0x2E}));
}

TEST(Lzmat, LongStreamsArePinned) {
  struct pin_case {
    const char* name;
    bytes in;
    size_t length;
    uint64_t hash;
  };
  const pin_case cases[] = {
      {"text past the class switch", fixtures::text(30000), 14337, 169542188665464668ull},
      {"longest matches", fixtures::periodic(140000, 3), 21, 7672323171445324193ull},
      {"raw blocks between text", fixtures::cat(fixtures::cat(fixtures::text(9000), fixtures::random_bytes(80000, 3)), fixtures::text(9000)),
       85337, 157849893947680100ull},
      {"markup", fixtures::sample_prefix("html_x_4", 120000), 15626, 9888465164975664005ull},
      {"binary records", fixtures::sample_prefix("kppkn.gtb", 60000), 13805, 12134025081336741899ull},
  };
  for (const pin_case& c : cases) {
    const bytes s = encode(c.in);
    EXPECT_EQ(s.size(), c.length) << c.name;
    EXPECT_EQ(fnv1a(s), c.hash) << c.name;
    bytes out;
    EXPECT_EQ(decode(s, c.in.size(), out), 0) << c.name;
    EXPECT_EQ(out, c.in) << c.name;
  }
}

TEST(Lzmat, EmptyInputEncodesToNothing) {
  bytes out(64);
  uint32_t len = 64;
  EXPECT_EQ(lzmat_encode(out.data(), &len, nullptr, 0), 0);
  EXPECT_EQ(len, 0u);
}

TEST(Lzmat, DecoderStatuses) {
  const bytes run = encode(bytes(1000, 'a'));  // 'a' FF | 00 FF 6F 2D 00
  struct status_case {
    const char* name;
    bytes stream;
    size_t capacity;
    int status;
  };
  const status_case cases[] = {
      // flag 0x80: a match first; offset code 8 -> distance 5 with one byte written
      {"distance beyond the output", {'a', 0x80, 0x08, 0x00}, 10, LZMAT_STATUS_DISTANCE},
      {"match longer than the room", run, 500, LZMAT_STATUS_MATCH_TOO_LONG},
      {"cut inside the 16-bit length", bytes(run.begin(), run.begin() + 5), 1000, LZMAT_STATUS_LENGTH_WORD_CUT},
      {"cut before the length byte", bytes(run.begin(), run.begin() + 4), 1000, LZMAT_STATUS_LENGTH_BYTE_CUT},
      // raw escape: flag 0x80 (P low bits 0), code 00, length F FF FFFF, then fewer than 32 bytes
      {"raw block cut", {'a', 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3}, 100, LZMAT_STATUS_RAW_CUT},
      {"raw block longer than the room", {'a', 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3}, 20,
       LZMAT_STATUS_RAW_TOO_LONG},
  };
  for (const status_case& c : cases) {
    bytes out;
    EXPECT_EQ(decode(c.stream, c.capacity, out), c.status) << c.name;
  }
}

// The same checks where a group starts far from the input's end, which the
// decoder reads without per-field end checks: 'a', eight groups of eight
// literals (65 bytes written), then one group, then 64 bytes of padding.
TEST(Lzmat, DecoderStatusesFarFromTheEnd) {
  auto stream = [](bytes group) {
    bytes s{'a'};
    for (int g = 0; g < 8; ++g) {
      s.push_back(0x00);
      for (int k = 0; k < 8; ++k) s.push_back(uint8_t('b' + k));
    }
    s.insert(s.end(), group.begin(), group.end());
    s.resize(s.size() + 64, 0);
    return s;
  };
  bytes raw_group{0x80, 0x00, 0xFF, 0xFF, 0xFF, 0x0F};  // escape, P = 4: 32 raw bytes follow
  for (int k = 0; k < 32; ++k) raw_group.push_back(uint8_t(k));
  struct status_case {
    const char* name;
    bytes stream;
    size_t capacity;
    int status;
    size_t written;
  };
  const status_case cases[] = {
      // offset code F9E (3 nibbles, low bit 1): distance (0xE9F >> 1) + 129 = 2000
      {"distance beyond the output", stream({0x80, 0x9F, 0x0E}), 1000, LZMAT_STATUS_DISTANCE, 65},
      // offset code 00: distance 1; length nibble E: 17 bytes
      {"match longer than the room", stream({0x80, 0x00, 0x0E}), 70, LZMAT_STATUS_MATCH_TOO_LONG, 65},
      // the match, its group's 7 literals, then 50 zero literals from the padding
      {"match that fits", stream({0x80, 0x00, 0x0E}), 1000, LZMAT_STATUS_OK, 65 + 17 + 7 + 50},
      {"raw block longer than the room", stream(raw_group), 80, LZMAT_STATUS_RAW_TOO_LONG, 65},
      // the block, then 7 groups of zero literals from the padding
      {"raw block that fits", stream(raw_group), 1000, LZMAT_STATUS_OK, 65 + 32 + 56},
      // flag FF: P = 131, 1,048 raw bytes, far more than the input holds
      {"raw block cut", stream({0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x0F}), 2000, LZMAT_STATUS_RAW_CUT, 65},
      {"capacity inside a literal group", stream({}), 60, LZMAT_STATUS_OK, 60},
  };
  for (const status_case& c : cases) {
    bytes out;
    EXPECT_EQ(decode(c.stream, c.capacity, out), c.status) << c.name;
    EXPECT_EQ(out.size(), c.written) << c.name;
    for (size_t i = 1; i < std::min<size_t>(out.size(), 65); ++i) EXPECT_EQ(out[i], 'b' + (i - 1) % 8) << c.name;
  }
}

}  // namespace
