#include "lzss/decompress.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "codecs/common/common/mem.h"

namespace {

// What the first byte of a token says about it. A token either copies
// `literals` bytes from the stream or makes a match of `length` bytes whose
// offset sits in its low `offset_bytes` bytes (as a little-endian number)
// from bit `shift` on. The 0x03 token keeps its size code (bits 0-1) and
// length bit (bit 2) in its second byte, so its size and length are read
// from there. Eight bytes per entry keep the lookup one scaled load.
struct TokenForm {
  uint16_t length;       // match length, else 0
  uint8_t size;          // token bytes, the first one included
  uint8_t literals;      // bytes of a literal run, else 0
  uint8_t offset_bytes;  // token bytes holding the offset; 0 for a literal run
  uint8_t shift;         // offset position in the token
  uint8_t flags;         // kRepeatable, kVariable
  uint8_t unused;
};
static_assert(sizeof(TokenForm) == 8);

constexpr uint8_t kRepeatable = 1;  // a following 0x83 repeats the match
constexpr uint8_t kVariable = 2;    // the 0x03 token

constexpr TokenForm match(unsigned size, unsigned shift, unsigned length, bool repeatable) {
  return {uint16_t(length), uint8_t(size), 0, uint8_t(size), uint8_t(shift), repeatable ? kRepeatable : uint8_t(0), 0};
}

// 0xF3 is a 512-byte match, or in the format's earlier form a 6-byte one.
constexpr TokenForm form_of(unsigned b0, bool long_f3) {
  const unsigned t = b0 & 15, hi = b0 >> 4;
  if (t == 3) {
    if (hi >= 1 && hi <= 7) return {0, uint8_t(hi + 1), uint8_t(hi), 0, 0, 0, 0};
    if (b0 == 0x03) return {0, 0, 0, 0, 11, kRepeatable | kVariable, 0};
    if (b0 == 0x83 || b0 == 0x93) return match(6, 8, 64, true);
    if (b0 == 0xF3 && long_f3) return match(4, 8, 512, false);
    return match(4, 8, (18 - hi) * 2, false);
  }
  if (t == 0x0C) return match(b0 & 0x40 ? 2 : 3, 7, 6 + 8 * (hi & 3), true);
  if (t & 3) return match(4 - (t & 3), 4, 16 - (t & 0x0C), false);
  return match(4 - (t >> 2), 4, 24, true);
}

template <bool kLongF3>
constexpr std::array<TokenForm, 256> make_forms() {
  std::array<TokenForm, 256> forms{};
  for (unsigned b = 0; b < 256; ++b) forms[b] = form_of(b, kLongF3);
  return forms;
}

template <bool kLongF3>
alignas(64) constexpr std::array<TokenForm, 256> kForms = make_forms<kLongF3>();

// kByteMasks[n]: the low n bytes of a 64-bit word.
constexpr std::array<uint64_t, 9> make_byte_masks() {
  std::array<uint64_t, 9> m{};
  for (unsigned n = 1; n <= 8; ++n) m[n] = ~uint64_t(0) >> (64 - 8 * n);
  return m;
}
constexpr std::array<uint64_t, 9> kByteMasks = make_byte_masks();

constexpr uint8_t kRepeatByte = 0x83;

// One decoded token. A literal run has length 0 and offset 0.
struct Token {
  size_t size, literals, length;
  uint64_t offset;
};

// w holds the token's first bytes (up to 8, little-endian).
inline Token read_token(const TokenForm& f, uint64_t w) {
  Token k{f.size, f.literals, f.length, (w & kByteMasks[f.offset_bytes]) >> f.shift};
  if (f.flags & kVariable) [[unlikely]] {
    k.size = 6 - size_t((w >> 8) & 3);
    k.length = (w >> 10) & 1 ? 28 : 18;
    k.offset = (w & kByteMasks[k.size]) >> f.shift;
  }
  return k;
}

// The source must be produced already and end before the copy starts; a
// literal run (length and offset 0) passes.
inline bool valid_offset(const Token& k, uint64_t produced) { return k.offset >= k.length && k.offset <= produced; }

// The fast loop runs while a whole token (8 bytes read at once, and a literal
// run's 8 bytes after its header) lies before the input's end, and while
// every write of one token (a 512-byte copy, a 32-byte block, 8 literal bytes
// placed after a match) stays before the output's end.
constexpr ptrdiff_t kInputSlack = 16;
constexpr ptrdiff_t kOutputSlack = 1024;

// Source of the block a literal run copies as if it were a match.
alignas(32) constexpr uint8_t kZeros[32] = {};

inline void copy32(uint8_t* d, const uint8_t* s) {
  // Load before store: for offsets below 32 the block overlaps its source,
  // and the bytes beyond the match length are overwritten later.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

// A match copy far from the output's end: whole 32-byte blocks. offset >=
// length, so each block's source was produced before the block is written.
inline void copy_blocks(uint8_t* op, const uint8_t* src, size_t length) {
  copy32(op, src);
  if (length > 32) [[unlikely]] {
    for (size_t i = 32; i < length; i += 32) copy32(op + i, src + i);
  }
}

// A match copy near the output's end: exact, or false when it does not fit.
inline bool copy_exact(uint8_t* op, uint8_t* oend, uint64_t offset, size_t length) {
  if (uint64_t(oend - op) < length) return false;
  std::memcpy(op, op - offset, length);
  return true;
}

// Input and output positions after a token; op is null for a bad token.
struct Position {
  const uint8_t* ip;
  uint8_t* op;
};

// Repeats of a match whose first copy is done: one more copy per 0x83.
[[gnu::noinline]] Position repeat_match(const uint8_t* ip, const uint8_t* iend, uint8_t* op, uint8_t* ofast,
                                        uint8_t* oend, uint64_t offset, size_t length) {
  while (ip < iend && *ip == kRepeatByte) {
    ++ip;
    if (op < ofast) {
      copy_blocks(op, op - offset, length);
    } else if (!copy_exact(op, oend, offset, length)) {
      return {ip, nullptr};
    }
    op += length;
  }
  return {ip, op};
}

// One token near an end of the buffers, every read and write bounded exactly.
template <bool kLongF3>
[[gnu::noinline]] Position careful_token(const uint8_t* ip, const uint8_t* iend, uint8_t* op, uint8_t* out,
                                         uint8_t* oend) {
  const ptrdiff_t in_left = iend - ip;
  uint64_t w = 0;
  std::memcpy(&w, ip, in_left < 8 ? size_t(in_left) : 8);
  const TokenForm& f = kForms<kLongF3>[w & 0xFF];
  if ((f.flags & kVariable) && in_left < 2) return {ip, nullptr};
  const Token k = read_token(f, w);
  if (in_left < ptrdiff_t(k.size) || !valid_offset(k, uint64_t(op - out))) return {ip, nullptr};
  if (k.literals) {
    if (oend - op < ptrdiff_t(k.literals)) return {ip, nullptr};
    std::memcpy(op, ip + 1, k.literals);
    return {ip + k.size, op + k.literals};
  }
  ip += k.size;
  if (!copy_exact(op, oend, k.offset, k.length)) return {ip, nullptr};
  op += k.length;
  return f.flags & kRepeatable ? repeat_match(ip, iend, op, op, oend, k.offset, k.length) : Position{ip, op};
}

template <bool kLongF3>
uint64_t decode(uint8_t* const out, const uint8_t* in, uint64_t in_length, uint64_t capacity) {
  const uint8_t* ip = in;
  const uint8_t* const iend = in + in_length;
  uint8_t* op = out;
  uint8_t* const oend = out + capacity;
  const TokenForm* const forms = kForms<kLongF3>.data();
  // Past these limits a token is decoded with exact bounds checks.
  const uint8_t* const ifast = in_length >= uint64_t(kInputSlack) ? iend - kInputSlack : in;
  uint8_t* const ofast = capacity >= uint64_t(kOutputSlack) ? oend - kOutputSlack : out;

  for (;;) {
    // Fast loop, both ends far away. Literal runs and matches, which follow
    // each other at random, take the same branch-free path: a block copy
    // (from a zero block for a run) and an 8-byte literal copy placed after
    // the match (garbage beyond a match, overwritten by later tokens).
    // The next token's first byte is taken from the bytes already loaded,
    // which keeps a memory load out of the token-to-token dependency chain.
    uint64_t b0 = ip < iend ? *ip : 0;
    while (ip < ifast && op < ofast) {
      const TokenForm& f = forms[b0];
      const uint64_t w = mem::load_le64(ip);
      const uint64_t w2 = mem::load_le64(ip + 8);
      const Token k = read_token(f, w);
      if (!valid_offset(k, uint64_t(op - out))) [[unlikely]]
        return kDecompressCorrupt;
      const uintptr_t run = uintptr_t(0) - uintptr_t(k.literals != 0);
      const uintptr_t src = (uintptr_t(op - k.offset) & ~run) | (uintptr_t(kZeros) & run);
      copy_blocks(op, reinterpret_cast<const uint8_t*>(src), k.length);
      mem::copy8(op + k.length, ip + 1);
      op += k.length + k.literals;
      ip += k.size;
      b0 = (k.size < 8 ? w >> (8 * k.size) : w2) & 0xFF;
      // One compare, taken only for a repeat: whether a token is repeatable
      // varies at random, so it must not be a branch of its own.
      if ((b0 << 1 | (f.flags & kRepeatable)) == (uint64_t(kRepeatByte) << 1 | kRepeatable)) [[unlikely]] {
        const Position p = repeat_match(ip, iend, op, ofast, oend, k.offset, k.length);
        if (!p.op) return kDecompressCorrupt;
        ip = p.ip;
        op = p.op;
        b0 = ip < iend ? *ip : 0;
      }
    }
    if (ip >= iend) break;
    const Position p = careful_token<kLongF3>(ip, iend, op, out, oend);
    if (!p.op) return kDecompressCorrupt;
    ip = p.ip;
    op = p.op;
  }
  return uint64_t(op - out);
}

}  // namespace

uint64_t Decompress(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity) {
  return decode<true>(output, input, input_length, output_capacity);
}

uint64_t Decompress2020Dec18(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity) {
  return decode<false>(output, input, input_length, output_capacity);
}

uint64_t Decompress2020Dec17(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity) {
  return Decompress2020Dec18(output, input, input_length, output_capacity);
}

void SlowCopy128bit(void* destination, const void* source) { std::memmove(destination, source, 16); }

void NotSoSlowCopy128bit(void* destination, const void* source) {
  _mm_storeu_si128(static_cast<__m128i*>(destination), _mm_loadu_si128(static_cast<const __m128i*>(source)));
}

void SlowCopy256bit(void* destination, const void* source) {
  const __m128i lo = _mm_loadu_si128(static_cast<const __m128i*>(source));
  const __m128i hi = _mm_loadu_si128(static_cast<const __m128i*>(source) + 1);
  _mm_storeu_si128(static_cast<__m128i*>(destination), lo);
  _mm_storeu_si128(static_cast<__m128i*>(destination) + 1, hi);
}

uint32_t memcmp_CommonPrefixLength(const void* a, const void* b, uint32_t limit) {
  const uint8_t* p = static_cast<const uint8_t*>(a);
  return uint32_t(mem::common_prefix(p, static_cast<const uint8_t*>(b), p + limit));
}
