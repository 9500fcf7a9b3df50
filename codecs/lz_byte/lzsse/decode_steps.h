// Step-by-step LZSSE decoding: the readable form of the format. It decodes
// whole streams (the reference decoder) and finishes what the vector decoder
// leaves: the blocks near the ends of the buffers and any block that needs a
// test the vector loop does not make.
#pragma once

#include <cstring>

#include "format.h"

namespace lzsse {

// Where decoding stands between two control blocks.
struct decode_cursor {
  size_t in;        // next control block
  size_t out;       // bytes written
  uint32_t offset;  // offset register
  bool continues;   // the last nibble was 15: the next one continues its match
};

// Checks the lengths, copies the stored form or the head. Returns true when
// the token section is to be decoded; *result holds the final result otherwise.
// Lengths that no encoder produces fail with 0: an output below 32 bytes that
// is not stored, an input too short for head, one block and tail, or an input
// longer than the output.
template <class V>
bool begin_decode(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, uint64_t* result) {
  if (in_len == out_len) {
    *result = store(in, in_len, out);
    return false;
  }
  if (out_len < kMinCompressed || in_len < V::kHead + kBlockBytes + kTail || in_len > out_len) {
    *result = 0;
    return false;
  }
  std::memcpy(out, in, V::kHead);
  return true;
}

// Decodes steps one at a time from `c` to the end of the token section, then
// appends the tail. Every step is tested: its source must lie inside the
// output written so far and must not overlap the bytes the step itself writes
// (encoders never write such a step; refusing it keeps every decoder's result
// the same on foreign input). A failure returns the bytes written before the
// failing step, which is always below the output length.
template <class V>
uint64_t decode_steps(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, decode_cursor c) {
  const size_t in_end = in_len - kTail;
  const size_t out_end = out_len - kTail;
  while (c.out < out_end && c.in < in_end) {
    if (in_end - c.in < kBlockBytes) return c.out;
    const uint8_t* control = in + c.in;
    c.in += kBlockBytes;
    for (unsigned k = 0; k < kBlockSteps; ++k) {
      const unsigned v = (control[k / 2] >> (4 * (k & 1))) & 15;
      size_t length;
      size_t data = 0;
      bool literal = false;
      if (c.continues) {
        length = v;
      } else if (v < V::kLiteralValues) {
        length = data = v + 1;
        literal = true;
      } else {
        c.offset ^= mem::load_le16(in + c.in);
        length = step_length<V>(v);
        data = 2;
      }
      if (c.offset > c.out || c.offset < length) return c.out;
      uint8_t* dst = out + c.out;
      const uint8_t* src = dst - c.offset;
      if (literal) {
        for (size_t j = 0; j < length; ++j) dst[j] = uint8_t(in[c.in + j] ^ src[j]);
      } else {
        std::memcpy(dst, src, length);
      }
      c.out += length;
      c.in += data;
      c.continues = v == 15;
      if (c.out >= out_end || c.in > in_end) break;
    }
  }
  if (c.in != in_end || c.out != out_end) return c.out;
  std::memcpy(out + out_end, in + in_end, kTail);
  return out_len;
}

// The whole stream, one step at a time.
template <class V>
uint64_t decode_reference(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len) {
  uint64_t result;
  if (!begin_decode<V>(in, in_len, out, out_len, &result)) return result;
  return decode_steps<V>(in, in_len, out, out_len, {V::kHead, V::kHead, V::kHead, false});
}

}  // namespace lzsse
