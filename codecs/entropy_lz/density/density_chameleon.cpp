// chameleon: every 4-byte word is either found in its hash slot (a 2-byte
// index) or written as it is; one signature bit per word, 64 words (256 input
// bytes) per 8-byte signature. The dictionary is 65,536 words indexed by hash;
// a slot changes only when a literal is coded.
#include <cstring>

#include "density_internal.h"

namespace {

using namespace density;

constexpr uint64_t kBlock = 256;         // input bytes of a full block
constexpr uint64_t kPeriod = 16;         // penalty halving period, in blocks
constexpr uint64_t kEncodeRoom = 264;    // signature + 64 literals
constexpr uint64_t kDecodeRoom = 256;    // output of one block
constexpr uint64_t kDecodeInput = 264;   // the largest block a decoder may read

// Codes the word at `in`. The item is always stored as 4 bytes; an index
// advances the cursor by 2 and its upper 2 bytes are overwritten later.
inline void encode_word(const uint8_t* in, uint8_t*& out, uint32_t* dict, uint64_t& signature, unsigned j) {
  const uint32_t w = mem::load_le32(in);
  const uint16_t h = hash(w);
  // Without a branch: hits and misses alternate unpredictably in most data.
  const uint32_t hit = dict[h] == w;
  dict[h] = w;
  mem::store_le32(out, w ^ ((w ^ h) & (0u - hit)));
  signature |= uint64_t(hit) << j;
  out += 4 - 2 * hit;
}

// Decodes one word by its signature bit; the caller ensures 4 readable bytes.
inline void decode_word(const uint8_t*& in, uint8_t*& out, uint32_t* dict, uint64_t bit) {
  const uint32_t v = mem::load_le32(in);
  const uint16_t h = bit ? uint16_t(v) : hash(v);
  const uint32_t w = bit ? dict[h] : v;
  dict[h] = w;
  mem::store_le32(out, w);
  out += 4;
  in += bit ? 2 : 4;
}

}  // namespace

extern "C" density_algorithm_exit_status density_chameleon_encode(density_algorithm_state* state,
                                                                  const uint8_t** input, uint64_t input_size,
                                                                  uint8_t** output, uint64_t output_size) {
  if (output_size < kEncodeRoom) return kOutputStall;
  uint32_t* const dict = static_cast<uint32_t*>(state->dictionary);
  const uint8_t* in = *input;
  uint8_t* out = *output;
  const uint8_t* const limit = *output + output_size - kEncodeRoom;

  for (uint64_t blocks = input_size / kBlock; blocks; --blocks) {
    if (out > limit) return kOutputStall;
    if (penalty_stores_block(state, kPeriod)) {
      std::memcpy(out, in, kBlock);
      in += kBlock;
      out += kBlock;
      *input = in;
      *output = out;
      continue;
    }
    prefetch(in + kBlock);
    uint8_t* const start = out;
    out += 8;
    uint64_t signature = 0;
#pragma GCC unroll 16
    for (unsigned j = 0; j < 64; j += 4) {
      encode_word(in, out, dict, signature, j);
      encode_word(in + 4, out, dict, signature, j + 1);
      encode_word(in + 8, out, dict, signature, j + 2);
      encode_word(in + 12, out, dict, signature, j + 3);
      in += 16;
    }
    mem::store_le64(start, signature);
    penalty_after_coded_block(state, uint64_t(out - start), kBlock);
    *input = in;
    *output = out;
  }

  if (out > limit) return kOutputStall;
  const uint64_t rest = input_size % kBlock;
  uint8_t* const start = out;
  out += 8;
  uint64_t signature = 0;
  for (unsigned j = 0; j < rest / 4; ++j, in += 4) encode_word(in, out, dict, signature, j);
  mem::store_le64(start, signature);
  copy_last_bytes(out, in, rest % 4);
  *input = in + rest % 4;
  *output = out + rest % 4;
  return kFinished;
}

extern "C" density_algorithm_exit_status density_chameleon_decode(density_algorithm_state* state,
                                                                  const uint8_t** input, uint64_t input_size,
                                                                  uint8_t** output, uint64_t output_size) {
  if (output_size < kDecodeRoom) return kOutputStall;
  uint32_t* const dict = static_cast<uint32_t*>(state->dictionary);
  const uint8_t* in = *input;
  uint8_t* out = *output;
  const uint8_t* const in_end = in + input_size;
  uint8_t* const out_end = out + output_size;

  // Block stage: a whole block always fits in what is left of both buffers.
  while (uint64_t(in_end - in) >= kDecodeInput) {
    if (uint64_t(out_end - out) < kDecodeRoom) return kOutputStall;
    if (penalty_stores_block(state, kPeriod)) {
      std::memcpy(out, in, kBlock);
      in += kBlock;
      out += kBlock;
    } else {
      const uint8_t* const start = in;
      const uint64_t signature = mem::load_le64(in);
      in += 8;
      for (unsigned j = 0; j < 64; j += 2) {
        decode_word(in, out, dict, (signature >> j) & 1);
        decode_word(in, out, dict, (signature >> (j + 1)) & 1);
      }
      penalty_after_coded_block(state, uint64_t(in - start), kBlock);
    }
    *input = in;
    *output = out;
  }
  if (uint64_t(out_end - out) < kDecodeRoom) return kOutputStall;

  // Word stage: the tail (and coded blocks the block stage left), with a
  // check of both buffers before every word. The cursors tell how far it got.
  const auto leave = [&](exit_status status) {
    *input = in;
    *output = out;
    return status;
  };
  while (in_end - in > 7) {
    const uint64_t signature = mem::load_le64(in);
    in += 8;
    for (unsigned j = 0; j < 64; ++j) {
      const uint64_t r = uint64_t(in_end - in);
      const uint64_t bit = (signature >> j) & 1;
      if (r < 4 && (!bit || r < 2)) {
        if (bit) return leave(kError);
        if (uint64_t(out_end - out) < r) return leave(kOutputStall);
        copy_last_bytes(out, in, r);
        in += r;
        out += r;
        return leave(kFinished);
      }
      if (uint64_t(out_end - out) < 4) return leave(kOutputStall);
      if (bit) {
        const uint16_t h = mem::load_le16(in);
        mem::store_le32(out, dict[h]);
        in += 2;
      } else {
        const uint32_t w = mem::load_le32(in);
        dict[hash(w)] = w;
        mem::store_le32(out, w);
        in += 4;
      }
      out += 4;
    }
  }
  return leave(kInputStall);
}
