// The entropy coder: one block's commands get the fixed command code; its
// literals are stored raw or coded with 32 six-bit, 64 eight-bit and
// ten-bit escape codes, chosen from a sample of the literals.
#include <array>
#include <cstring>

#include "common/mem.h"
#include "gipfeli_internal.h"

namespace util {
namespace compression {
namespace gipfeli {

namespace {

// Copy codes are chosen by row r = floor(log2(length)) - 2 (0 to 4) and
// column o = floor(log2((distance - 1) OR 1)) (0 to 15), entry r x 16 + o:
// the command type, the distance bits, and the bits after the type (length
// field plus distance field).
struct CopyCodeTables {
  std::array<uint8_t, 80> bits_type{};
  std::array<uint8_t, 80> offset_bits{};
  std::array<uint8_t, 80> length_bits{};
};

constexpr CopyCodeTables MakeCopyCodeTables() {
  CopyCodeTables t;
  for (int r = 0; r < 5; ++r)
    for (int o = 0; o < 16; ++o) {
      int type, obits, lbits;
      if (r == 0) {
        // Lengths 4-7: 2 length bits and 10, 13 or 16 distance bits.
        type = o < 10 ? 2 : o < 13 ? 3 : 4;
        obits = o < 10 ? 10 : o < 13 ? 13 : 16;
        lbits = 2 + obits;
      } else if (r == 1) {
        // Lengths 8-15: 3 length bits and 10 or 16 distance bits.
        type = o < 10 ? 5 : 6;
        obits = o < 10 ? 10 : 16;
        lbits = 3 + obits;
      } else {
        // Lengths 16-67: 6 length bits, 16 distance bits.
        type = 7;
        obits = 16;
        lbits = 22;
      }
      t.bits_type[size_t(r * 16 + o)] = uint8_t(type);
      t.offset_bits[size_t(r * 16 + o)] = uint8_t(obits);
      t.length_bits[size_t(r * 16 + o)] = uint8_t(lbits);
    }
  return t;
}

constexpr CopyCodeTables kCopyCodes = MakeCopyCodeTables();
const std::array<uint8_t, 80>& kBitsType = kCopyCodes.bits_type;
const std::array<uint8_t, 80>& kOffsetBits = kCopyCodes.offset_bits;
const std::array<uint8_t, 80>& kLengthBits = kCopyCodes.length_bits;

// The base subtracted from a copy length, by floor(log2(length)).
constexpr uint8_t kLengthPlus[8] = {4, 4, 4, 8, 4, 4, 4, 4};

// A byte value's frequency class (0 to 15) from the five sample bits it set.
constexpr uint8_t g_order[32] = {0, 3, 2, 7, 2, 7, 5, 11, 2,  7,  5, 11, 5,  11, 9,  14,
                                 1, 6, 4, 10, 4, 10, 8, 13, 4, 10, 8, 13, 8, 13, 12, 15};

// Estimated occurrences of one byte value of each class in a block's
// literals (class 15's is recomputed per block).
constexpr int32_t kClassWeight[16] = {33, 81, 86, 93, 145, 157, 161, 177, 239, 266, 270, 312, 387, 492, 717, 1000};

// Blocks with at most this many literals store them raw.
constexpr uint32_t kMinCodedLiterals = 200;

// Bits appended from the most significant end of 64-bit little-endian words.
// The accumulator keeps `count` pending bits in its low end (higher bits are
// stale and shifted out).
struct BitWriter {
  char* pos;
  uint64_t acc = 0;
  int count = 0;

  // k <= 60 bits of v (no bits of v above them).
  inline void Put(uint64_t v, int k) {
    if (count + k < 64) {
      acc = acc << k | v;
      count += k;
      return;
    }
    const int room = 64 - count;
    const int rest = k - room;
    mem::store_le64(pos, acc << room | v >> rest);
    pos += 8;
    acc = v;
    count = rest;
  }
  void Flush() {
    if (count) {
      mem::store_le64(pos, acc << (64 - count));
      pos += 8;
    }
  }
};

char* WriteRaw(const uint8_t* literals, uint32_t n, char* out) {
  mem::store32(out, 0);
  if (n) std::memcpy(out + 4, literals, n);
  return out + 4 + n;
}

}  // namespace

void Entropy::CompressCommands(const uint32_t* commands, uint32_t count, char* output) {
  BitWriter bw{output};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = commands[i];
    if (!(c & kCopyFlag)) {
      // Runs of up to 53 in 8 bits; longer ones as prefix g + 48 over
      // g + 1 bits of the run length minus one, g = floor(log2(run - 1)).
      const uint32_t f = c - 1;
      if (f <= 52) {
        bw.Put(f, 8);
      } else {
        const int g = int(mem::bsr32(f));
        bw.Put(uint64_t(g + 48) << (g + 1) | f, g + 9);
      }
    } else {
      const uint32_t length = c >> 24;
      const uint32_t d = (c & kDistanceMask) - 1;
      const unsigned lg = mem::bsr32(length);
      const size_t idx = (lg - 2) * 16 + mem::bsr32(d | 1);
      const int lbits = kLengthBits[idx];
      bw.Put(uint64_t(kBitsType[idx]) << lbits | uint64_t(length - kLengthPlus[lg]) << kOffsetBits[idx] | d, lbits + 3);
    }
  }
  bw.Flush();
  start_ = output;
  pos_ = bw.pos;
}

int Entropy::BuildEntropyCodeBitmask(const uint8_t* lengths, char* output) {
  // Group g (values 8g to 8g + 7) sets mask bit 31 - g when any of its values
  // has a 6- or 8-bit code; its map byte gives bit 7 to value 8g.
  uint32_t mask = 0;
  int n = 4;
  for (int g = 0; g < 32; ++g) {
    uint8_t map = 0;
    for (int j = 0; j < 8; ++j)
      if (lengths[8 * g + j] <= 8) map |= uint8_t(0x80 >> j);
    if (map) {
      mask |= 0x80000000u >> g;
      output[n++] = char(map);
    }
  }
  mem::store_be32(output, mask);
  // One flag per table value in ascending order, bit 7 first: 1 = short.
  uint8_t flags[12] = {};
  int idx = 0;
  for (int v = 0; v < 256 && idx < 96; ++v) {
    if (lengths[v] > 8) continue;
    if (lengths[v] == 6) flags[idx >> 3] |= uint8_t(0x80 >> (idx & 7));
    ++idx;
  }
  const int take = n + 12 <= 48 ? 12 : 48 - n;
  std::memcpy(output + n, flags, size_t(take));
  return n + take;
}

void EntropyCodeBuilder::FindLimits(const uint8_t* classes) {
  uint16_t counts[32] = {};
  for (int v = 0; v < 256; ++v) ++counts[classes[v]];
  short_limit_ = -1;
  long_limit_ = -1;
  short_left_ = 0;
  long_left_ = 0;
  int a = 0;
  for (int c = 31; c >= 0; --c) {
    const int b = a + counts[c];
    if (short_limit_ < 0 && b > 31) {
      short_limit_ = c;
      short_left_ = 32 - a;
    }
    if (long_limit_ < 0 && b > 95) {
      long_limit_ = c;
      long_left_ = c == short_limit_ ? 64 : 96 - a;
    }
    a = b;
  }
}

void EntropyCodeBuilder::ProduceSymbolOrder(const uint8_t* classes, uint16_t* codes, uint8_t* lengths) {
  int next_short = 0, next_long = 0;
  for (int v = 0; v < 256; ++v) {
    const int c = classes[v];
    if (c >= short_limit_) {
      if (c == short_limit_ && --short_left_ == 0) short_limit_ = c + 1;
      codes[v] = uint16_t(next_short++);
      lengths[v] = 6;
    } else if (c >= long_limit_) {
      if (c == long_limit_ && --long_left_ == 0) long_limit_ = c + 1;
      codes[v] = uint16_t(128 + next_long++);
      lengths[v] = 8;
    } else {
      codes[v] = uint16_t(768 + v);
      lengths[v] = 10;
    }
  }
}

char* Entropy::Compress(const uint8_t* literals, uint32_t literal_count, const uint32_t* commands,
                        uint32_t command_count, char* output) {
  mem::store_le16(output, uint16_t(command_count));
  output += 2;
  CompressCommands(commands, command_count, output);
  output += 8 * GetWriteBitsOutputSize();
  const uint32_t n = literal_count;
  if (n <= kMinCodedLiterals) return WriteRaw(literals, n, output);

  // Sample 10 bytes of every complete 43-byte record; each sampled value
  // collects the bits of the offsets it was seen at.
  uint8_t seen[256] = {};
  for (const uint8_t* r = literals; r + 43 <= literals + n; r += 43) {
    seen[r[0]] |= 1;
    seen[r[2]] |= 2;
    seen[r[7]] |= 4;
    seen[r[13]] |= 8;
    seen[r[16]] |= 16;
    seen[r[23]] |= 1;
    seen[r[25]] |= 2;
    seen[r[30]] |= 4;
    seen[r[36]] |= 8;
    seen[r[39]] |= 1;
  }
  uint8_t classes[256];
  for (int v = 0; v < 256; ++v) classes[v] = g_order[seen[v]];

  // Values per class in 8-bit counters; value 0 is counted last so that a
  // class holding all 256 stops at 255.
  uint8_t counts[16] = {};
  for (int v = 1; v < 256; ++v) ++counts[classes[v]];
  if (counts[classes[0]] != 255) ++counts[classes[0]];

  // Class 15's weight makes the estimate add up to the sample's scale.
  int32_t weight[16];
  std::memcpy(weight, kClassWeight, sizeof weight);
  if (counts[15]) {
    int32_t rest = 43000;
    for (int c = 0; c < 15; ++c) rest -= int32_t(counts[c]) * weight[c];
    const int32_t w = rest / int32_t(counts[15]);
    weight[15] = w < 1000 ? 1000 : w;
  }
  // Expected occurrences of the 32 most and the 160 least frequent values.
  uint32_t top = 0, bottom = 0;
  {
    uint32_t sum = 0, count = 0;
    for (int c = 15; c >= 0; --c) {
      sum += uint32_t(counts[c]) * uint32_t(weight[c]);
      count += counts[c];
      if (count >= 32 || c == 0) {
        top = sum - (count - 32) * uint32_t(weight[c]);
        break;
      }
    }
  }
  {
    uint32_t sum = 0, count = 0;
    for (int c = 0; c < 16; ++c) {
      sum += uint32_t(counts[c]) * uint32_t(weight[c]);
      count += counts[c];
      if (count >= 160 || c == 15) {
        bottom = sum - (count - 160) * uint32_t(weight[c]);
        break;
      }
    }
  }
  // Coding pays when the rare values' 10-bit escapes cost less than the
  // frequent values' savings.
  if (!(10 * bottom < 6 * top + 352)) return WriteRaw(literals, n, output);

  EntropyCodeBuilder builder;
  builder.FindLimits(classes);
  uint16_t codes[256];
  uint8_t lengths[256];
  builder.ProduceSymbolOrder(classes, codes, lengths);
  output += BuildEntropyCodeBitmask(lengths, output);

  // Six codes (at most 60 bits) joined per append.
  uint32_t code_len[256];
  for (int v = 0; v < 256; ++v) code_len[v] = uint32_t(codes[v]) | uint32_t(lengths[v]) << 16;
  BitWriter bw{output};
  const uint8_t* p = literals;
  const uint8_t* const end = literals + n;
  for (; end - p >= 6; p += 6) {
    uint64_t v = 0;
    int k = 0;
    for (int j = 0; j < 6; ++j) {
      const uint32_t e = code_len[p[j]];
      const int len = int(e >> 16);
      v = v << len | (e & 0xFFFF);
      k += len;
    }
    bw.Put(v, k);
  }
  for (; p < end; ++p) {
    const uint32_t e = code_len[*p];
    bw.Put(e & 0xFFFF, int(e >> 16));
  }
  bw.Flush();
  start_ = output;
  pos_ = bw.pos;
  return bw.pos;
}

namespace testing {
int ExposeOrder(int index) { return g_order[index]; }
int ExposeKLengthBits(int index) { return kLengthBits[size_t(index)]; }
int ExposeKOffsetBits(int index) { return kOffsetBits[size_t(index)]; }
int ExposeKBitsType(int index) { return kBitsType[size_t(index)]; }
}  // namespace testing

}  // namespace gipfeli
}  // namespace compression
}  // namespace util
