#include "lzss/decompress.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "codecs/common/common/mem.h"

namespace {

// What the first byte of a token says about it. Everything but the 0x03
// token (whose size and length sit in its second byte) is fixed by that byte.
enum Kind : uint8_t { kLiteralRun, kMatch, kRepeatableMatch, kVariableMatch };

struct TokenForm {
  uint16_t length;  // bytes produced (literal count for a run)
  uint8_t size;     // token bytes, the first one included
  uint8_t shift;    // offset = (token as little-endian number) >> shift
  Kind kind;
};

// 0xF3 is a 512-byte match, or in the format's earlier form a 6-byte one.
constexpr TokenForm form_of(unsigned b0, bool long_f3) {
  const unsigned t = b0 & 15, hi = b0 >> 4;
  if (t == 3) {
    if (hi >= 1 && hi <= 7) return {uint16_t(hi), uint8_t(hi + 1), 0, kLiteralRun};
    if (b0 == 0x03) return {18, 6, 11, kVariableMatch};
    if (b0 == 0x83 || b0 == 0x93) return {64, 6, 8, kRepeatableMatch};
    if (b0 == 0xF3 && long_f3) return {512, 4, 8, kMatch};
    return {uint16_t((18 - hi) * 2), 4, 8, kMatch};
  }
  if (t == 0x0C) return {uint16_t(6 + 8 * (hi & 3)), uint8_t(b0 & 0x40 ? 2 : 3), 7, kRepeatableMatch};
  if (t & 3) return {uint16_t(16 - (t & 0x0C)), uint8_t(4 - (t & 3)), 4, kMatch};
  return {24, uint8_t(4 - (t >> 2)), 4, kRepeatableMatch};
}

template <bool kLongF3>
constexpr std::array<TokenForm, 256> make_forms() {
  std::array<TokenForm, 256> forms{};
  for (unsigned b = 0; b < 256; ++b) forms[b] = form_of(b, kLongF3);
  return forms;
}

template <bool kLongF3>
constexpr std::array<TokenForm, 256> kForms = make_forms<kLongF3>();

constexpr uint8_t kRepeatByte = 0x83;

// The fast loop runs while a whole token (at most 6 bytes, or a literal run
// read as 9) can be loaded as 16 bytes, and while the widest copy (512 bytes,
// or a 32-byte block for a shorter match) cannot pass the output's end.
constexpr ptrdiff_t kInputSlack = 16;
constexpr ptrdiff_t kOutputSlack = 512;

inline void copy32(uint8_t* d, const uint8_t* s) {
  // Load before store: for offsets below 32 the block overlaps its source,
  // and the bytes beyond the match length are overwritten later.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

// One match copy of `length` bytes from `offset` back, with offset >= length
// (checked), so the source ends at or before the destination's start.
// Near the output's end it copies exactly; elsewhere in whole 32-byte blocks.
inline bool copy_match(uint8_t*& op, uint8_t* oend, uint64_t offset, unsigned length) {
  const uint8_t* src = op - offset;
  if (oend - op >= kOutputSlack) {
    if (length <= 32) {
      copy32(op, src);
    } else {
      for (unsigned i = 0; i < length; i += 32) copy32(op + i, src + i);
    }
  } else {
    if (uint64_t(oend - op) < length) return false;
    std::memcpy(op, src, length);
  }
  op += length;
  return true;
}

template <bool kLongF3>
uint64_t decode(uint8_t* const out, const uint8_t* in, uint64_t in_length, uint64_t capacity) {
  const uint8_t* ip = in;
  const uint8_t* const iend = in + in_length;
  uint8_t* op = out;
  uint8_t* const oend = out + capacity;
  const auto& forms = kForms<kLongF3>;

  while (ip < iend) {
    const ptrdiff_t in_left = iend - ip;
    uint64_t w;
    if (in_left >= kInputSlack) {
      w = mem::load_le64(ip);
    } else {
      w = 0;
      std::memcpy(&w, ip, in_left < 8 ? size_t(in_left) : 8);
    }
    const TokenForm f = forms[w & 0xFF];
    if (f.kind == kLiteralRun) {
      const unsigned n = f.length;
      if (in_left >= kInputSlack && oend - op >= 8) {
        mem::copy8(op, ip + 1);
      } else {
        if (in_left - 1 < ptrdiff_t(n) || oend - op < ptrdiff_t(n)) return kDecompressCorrupt;
        std::memcpy(op, ip + 1, n);
      }
      op += n;
      ip += n + 1;
      continue;
    }
    unsigned size = f.size, length = f.length, shift = f.shift;
    if (f.kind == kVariableMatch) {
      size = 6 - unsigned((w >> 8) & 3);
      length = (w >> 10) & 1 ? 28 : 18;
    }
    if (in_left < ptrdiff_t(size)) return kDecompressCorrupt;
    const uint64_t offset = (w & (~uint64_t(0) >> (64 - 8 * size))) >> shift;
    ip += size;
    // The source must be already produced and end before the copy starts.
    if (offset < length || offset > uint64_t(op - out)) return kDecompressCorrupt;
    if (!copy_match(op, oend, offset, length)) return kDecompressCorrupt;
    if (f.kind != kMatch) {
      while (ip < iend && *ip == kRepeatByte) {
        ++ip;
        if (!copy_match(op, oend, offset, length)) return kDecompressCorrupt;
      }
    }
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
  return decode<false>(output, input, input_length, output_capacity);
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
