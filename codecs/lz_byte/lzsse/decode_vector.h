// The block-parallel LZSSE decoder (needs SSSE3 and SSE4.1). The 32 nibbles of
// a control block are classified with a few 16-lane byte operations; then the
// 32 steps run straight through, each one a 16-byte load from one offset back,
// an XOR with the step's literal bytes (zero for match steps) and a 16-byte
// store. Bytes a step stores beyond its length are scratch that later steps
// or the tail overwrite.
//
// A block runs here only when the margins guarantee that no step can reach
// the end of either buffer or of the token section; everything else (the last
// blocks, and any block with a step the format forbids) is left to the
// step-wise decoder, so both give the same result on every input.
#pragma once

#include <immintrin.h>

#include "decode_steps.h"

// The vector code is built for SSSE3 (byte shuffle, byte align) and SSE4.1
// (byte blend, lane extract); the rest of the codec needs only SSE2.
#define LZSSE_VECTOR_CODE __attribute__((target("ssse3,sse4.1")))
#define LZSSE_VECTOR_STEP __attribute__((target("ssse3,sse4.1"), always_inline)) inline

namespace lzsse {

// One control block's steps in stream order.
struct block_steps {
  alignas(16) uint8_t length[kBlockSteps];  // output bytes
  alignas(16) uint8_t data[kBlockSteps];    // data bytes consumed
  alignas(16) int8_t literal[kBlockSteps];  // -1: literal run
  alignas(16) int8_t match[kBlockSteps];    // -1: match start (reads an offset word)
};

template <class V>
LZSSE_VECTOR_STEP void classify_half(__m128i nibbles, __m128i continues, block_steps& s, unsigned at) {
  static constexpr auto kLength = length_table<V>();
  static constexpr auto kData = data_table<V>();
  const __m128i length_lut = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLength.data()));
  const __m128i data_lut = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kData.data()));
  const __m128i literal_value = _mm_cmplt_epi8(nibbles, _mm_set1_epi8(char(V::kLiteralValues)));
  // A continuation copies v bytes and reads no data.
  const __m128i length = _mm_blendv_epi8(_mm_shuffle_epi8(length_lut, nibbles), nibbles, continues);
  const __m128i data = _mm_andnot_si128(continues, _mm_shuffle_epi8(data_lut, nibbles));
  const __m128i literal = _mm_andnot_si128(continues, literal_value);
  const __m128i match = _mm_andnot_si128(_mm_or_si128(continues, literal_value), _mm_set1_epi8(-1));
  _mm_store_si128(reinterpret_cast<__m128i*>(s.length + at), length);
  _mm_store_si128(reinterpret_cast<__m128i*>(s.data + at), data);
  _mm_store_si128(reinterpret_cast<__m128i*>(s.literal + at), literal);
  _mm_store_si128(reinterpret_cast<__m128i*>(s.match + at), match);
}

// Classifies the block at `control`. Lane 15 of `carry` tells whether the
// previous block's last nibble was 15; on return it tells the same of this one.
template <class V>
LZSSE_VECTOR_STEP void classify(const uint8_t* control, __m128i& carry, block_steps& s) {
  const __m128i low4 = _mm_set1_epi8(15);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control));
  const __m128i even = _mm_and_si128(bytes, low4);                    // nibbles 0, 2, ..., 30
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);  // nibbles 1, 3, ..., 31
  const __m128i odd15 = _mm_cmpeq_epi8(odd, low4);
  const __m128i odd_continues = _mm_cmpeq_epi8(even, low4);          // follows the even nibble of its byte
  const __m128i even_continues = _mm_alignr_epi8(odd15, carry, 15);  // follows the odd nibble one byte back
  carry = odd15;
  classify_half<V>(_mm_unpacklo_epi8(even, odd), _mm_unpacklo_epi8(even_continues, odd_continues), s, 0);
  classify_half<V>(_mm_unpackhi_epi8(even, odd), _mm_unpackhi_epi8(even_continues, odd_continues), s, 16);
}

// The literal bytes of a step (as many as the longest literal run), or zero.
template <class V>
LZSSE_VECTOR_STEP __m128i literal_bytes(const uint8_t* data, uint32_t word, int8_t literal) {
  if constexpr (kMaxStepData<V> == 2) {
    return _mm_cvtsi32_si128(int(word & uint32_t(int32_t(literal))));
  } else if constexpr (kMaxStepData<V> == 4) {
    return _mm_cvtsi32_si128(int(mem::load_le32(data) & uint32_t(int32_t(literal))));
  } else {
    static_assert(kMaxStepData<V> == 8);
    return _mm_cvtsi64_si128(int64_t(mem::load_le64(data) & uint64_t(int64_t(literal))));
  }
}

// Runs the 32 steps of one classified block. Guarded: a source before the
// output start stops the block at once (before its load). Returns false when
// the block must be redone step by step: a source before the start, or a step
// whose source overlaps its own output.
template <class V, bool Guarded>
LZSSE_VECTOR_STEP bool run_block(const block_steps& s, const uint8_t*& data, uint8_t*& out, size_t& offset,
                                 const uint8_t* out_start) {
  ptrdiff_t overlap = 0;  // negative once some step had offset < length
#pragma GCC unroll 32
  for (unsigned k = 0; k < kBlockSteps; ++k) {
    const size_t word = mem::load_le16(data);
    offset ^= word & size_t(int64_t(s.match[k]));
    if (Guarded && size_t(out - out_start) < offset) return false;
    overlap |= ptrdiff_t(offset) - ptrdiff_t(s.length[k]);
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out - offset));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(source, literal_bytes<V>(data, uint32_t(word), s.literal[k])));
    out += s.length[k];
    data += s.data[k];
  }
  return overlap >= 0;
}

// Runs whole blocks while both cursors are within the margins (and, guarded,
// while the output is within the first 64 KiB). On a block that must be
// redone, restores the cursor to its start and returns false.
template <class V, bool Guarded>
LZSSE_VECTOR_STEP bool run_blocks(const uint8_t*& in, uint8_t*& out, size_t& offset, __m128i& carry,
                                  const uint8_t* in_last, const uint8_t* out_last, const uint8_t* out_start) {
  block_steps s;
  while (in <= in_last && out <= out_last) {
    if (Guarded && out - out_start > ptrdiff_t(kMaxOffset)) return true;
    const uint8_t* data = in + kBlockBytes;
    uint8_t* o = out;
    size_t off = offset;
    __m128i next_carry = carry;
    classify<V>(in, next_carry, s);
    // The steps read their values back from memory: one load each is cheaper
    // than the lane extracts a compiler would otherwise turn them into.
    asm volatile("" : : "r"(&s) : "memory");
    if (!run_block<V, Guarded>(s, data, o, off, out_start)) return false;
    in = data;
    out = o;
    offset = off;
    carry = next_carry;
  }
  return true;
}

template <class V>
LZSSE_VECTOR_CODE uint64_t decode_vector(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len) {
  uint64_t result;
  if (!begin_decode<V>(in, in_len, out, out_len, &result)) return result;
  decode_cursor c{V::kHead, V::kHead, V::kHead, false};
  if (in_len >= kVectorInputMargin<V> && out_len >= kVectorOutputMargin<V>) {
    const uint8_t* ip = in + V::kHead;
    uint8_t* op = out + V::kHead;
    size_t offset = V::kHead;
    __m128i carry = _mm_setzero_si128();
    const uint8_t* in_last = in + (in_len - kVectorInputMargin<V>);
    const uint8_t* out_last = out + (out_len - kVectorOutputMargin<V>);
    // Offsets are 16-bit: past the first 64 KiB no source can lie before the start.
    if (run_blocks<V, true>(ip, op, offset, carry, in_last, out_last, out))
      run_blocks<V, false>(ip, op, offset, carry, in_last, out_last, out);
    c = {size_t(ip - in), size_t(op - out), uint32_t(offset), _mm_extract_epi8(carry, 15) != 0};
  }
  return decode_steps<V>(in, in_len, out, out_len, c);
}

}  // namespace lzsse
