// cheetah: every 4-byte word gets a 2-bit code: 0 predicted (the word that
// followed the previous word's hash last time; no item), 1 or 2 the first or
// second word of its hash slot (a 2-byte index), 3 literal (the word). 32
// codes (128 input bytes) fill one 8-byte signature.
//
// Dictionary: 65,536 slots of two words (most recent first), then 65,536
// prediction words, both indexed by hash.
#include <cstring>

#include "density_internal.h"

namespace {

using namespace density;

// 32 words of 4 bytes, so the 2-bit codes of a block exactly fill the 64 bits of one signature.
constexpr uint64_t kBlock = 128;
// Must be a power of two, because penalty_stores_block masks the block count with the period minus
// 1.
constexpr uint64_t kPeriod = 32;
constexpr uint64_t kEncodeRoom = 136;   // signature + 32 literals
constexpr uint64_t kDecodeRoom = 128;
// The encoder's tail takes at most 8 + 31 * 4 + 3 = 135 bytes, so 136 bytes left always means a
// whole block comes first. A stored block is followed by a tail of at least 8 bytes, 128 + 8 =
// 136, so it is never left to the word stage.
constexpr uint64_t kDecodeInput = 136;

struct dictionary {
  uint32_t slots[65536][2];
  uint32_t prediction[65536];
};
// 65,536 * 8 + 65,536 * 4 bytes. Both directions cast state->dictionary to this type, so that
// buffer must hold at least this much.
static_assert(sizeof(dictionary) == 786432, "the cheetah dictionary size");

// Codes one word at code position `shift` (bit offset) of the signature.
inline void encode_word(const uint8_t* in, uint8_t*& out, dictionary* d, uint16_t& p, uint64_t& signature,
                        unsigned shift) {
  const uint32_t w = mem::load_le32(in);
  const uint16_t h = hash(w);
  // Taken before p changes: the entry belongs to the previous word's hash, while p must already be
  // h on every return path.
  uint32_t* const predicted = &d->prediction[p];
  p = h;
  // The code bits are already zero and the hash slot stays untouched, even if it lacks w;
  // decode_word<0> leaves it alone in the same way.
  if (*predicted == w) return;  // code 0
  *predicted = w;
  uint32_t* const slot = d->slots[h];
  // A hit on the most recent word keeps the slot order, so this path returns before the shift
  // below.
  if (slot[0] == w) {
    signature |= uint64_t(1) << shift;
    mem::store_le16(out, h);
    out += 2;
    return;
  }
  if (slot[1] == w) {
    signature |= uint64_t(2) << shift;
    mem::store_le16(out, h);
    out += 2;
  } else {
    signature |= uint64_t(3) << shift;
    mem::store_le32(out, w);
    out += 4;
  }
  // Shared by code 2 and literals. With a slot of {A, B}, coding B gives {B, A}, and coding a new
  // C gives {C, A} and drops B.
  slot[1] = slot[0];
  slot[0] = w;
}

// Mirrors encode_word: each code must make the same slot and prediction updates, or later indexes
// and predictions yield other words. The code is a template argument, so each instance has no
// branch on it.
template <unsigned Code>
inline void decode_word(const uint8_t*& in, uint8_t*& out, dictionary* d, uint16_t& p) {
  uint32_t w;
  uint16_t h;
  if constexpr (Code == 0) {
    w = d->prediction[p];
    // No index is in the stream for a predicted word, so the hash that selects the next prediction
    // is recomputed from the word.
    h = hash(w);
  } else if constexpr (Code == 1) {
    h = mem::load_le16(in);
    in += 2;
    // h becomes p at the end, so this is the entry the next word reads or updates.
    prefetch(&d->prediction[h]);
    w = d->slots[h][0];
    d->prediction[p] = w;
  } else if constexpr (Code == 2) {
    h = mem::load_le16(in);
    in += 2;
    prefetch(&d->prediction[h]);
    uint32_t* const slot = d->slots[h];
    w = slot[1];
    slot[1] = slot[0];
    slot[0] = w;
    d->prediction[p] = w;
  } else {
    w = mem::load_le32(in);
    in += 4;
    h = hash(w);
    uint32_t* const slot = d->slots[h];
    slot[1] = slot[0];
    slot[0] = w;
    d->prediction[p] = w;
  }
  mem::store_le32(out, w);
  out += 4;
  p = h;
}

// Run-time choice for the word stage, which must check the buffers between codes and so cannot
// take a whole signature byte at once.
inline void decode_code(unsigned code, const uint8_t*& in, uint8_t*& out, dictionary* d, uint16_t& p) {
  switch (code) {
    case 0:
      decode_word<0>(in, out, d, p);
      break;
    case 1:
      decode_word<1>(in, out, d, p);
      break;
    case 2:
      decode_word<2>(in, out, d, p);
      break;
    default:
      decode_word<3>(in, out, d, p);
      break;
  }
}

// The four codes of one signature byte, decoded by one routine per byte
// value: a single dispatch for four words.
template <unsigned Byte>
inline void decode_byte(const uint8_t*& in, uint8_t*& out, dictionary* d, uint16_t& p) {
  // The lowest bits hold the earliest word: byte 0xE4 (binary 11 10 01 00) decodes codes 0, 1, 2,
  // 3 in that order.
  decode_word<Byte & 3>(in, out, d, p);
  decode_word<(Byte >> 2) & 3>(in, out, d, p);
  decode_word<(Byte >> 4) & 3>(in, out, d, p);
  decode_word<(Byte >> 6) & 3>(in, out, d, p);
}

inline void decode_signature_byte(unsigned byte, const uint8_t*& in, uint8_t*& out, dictionary* d, uint16_t& p) {
  switch (byte) {
#define DENSITY_CASE(b)               \
  case b:                             \
    decode_byte<b>(in, out, d, p);    \
    break;
#define DENSITY_CASE4(b) DENSITY_CASE(b) DENSITY_CASE(b + 1) DENSITY_CASE(b + 2) DENSITY_CASE(b + 3)
#define DENSITY_CASE16(b) DENSITY_CASE4(b) DENSITY_CASE4(b + 4) DENSITY_CASE4(b + 8) DENSITY_CASE4(b + 12)
#define DENSITY_CASE64(b) DENSITY_CASE16(b) DENSITY_CASE16(b + 16) DENSITY_CASE16(b + 32) DENSITY_CASE16(b + 48)
    // The four expansions cover 0 to 255; the caller masks the byte with 0xFF, so one case always
    // matches.
    DENSITY_CASE64(0)
    DENSITY_CASE64(64)
    DENSITY_CASE64(128)
    DENSITY_CASE64(192)
#undef DENSITY_CASE64
#undef DENSITY_CASE16
#undef DENSITY_CASE4
#undef DENSITY_CASE
  }
}

}  // namespace

// Codes full blocks, then a tail that is written even when no bytes remain. The caller's cursors
// move only after a complete block or the finished tail, so on a stall they stand at a block
// boundary, though the dictionary may persist with its updates. Decoding needs the same starting
// dictionary and penalty state.
extern "C" density_algorithm_exit_status density_cheetah_encode(density_algorithm_state* state,
                                                                const uint8_t** input, uint64_t input_size,
                                                                uint8_t** output, uint64_t output_size) {
  // Also keeps the subtraction in limit from wrapping; with exactly 136 bytes, limit equals the
  // start and one block still fits.
  if (output_size < kEncodeRoom) return kOutputStall;
  dictionary* const d = static_cast<dictionary*>(state->dictionary);
  const uint8_t* in = *input;
  uint8_t* out = *output;
  const uint8_t* const limit = *output + output_size - kEncodeRoom;
  uint16_t p = 0;

  for (uint64_t blocks = input_size / kBlock; blocks; --blocks) {
    if (out > limit) return kOutputStall;
    // A stored block carries no signature and changes neither p nor the dictionary; the decoder
    // makes the same decision from its own copy of the counters.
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
    for (unsigned shift = 0; shift < 64; shift += 4) {
      // The slots and prediction entries of the next two words, a step ahead.
      if (shift < 60) {
        // Skipped at shift 60, the last pair, since in + 8 would then lie past this block and
        // possibly past the input.
        for (unsigned k = 8; k < 16; k += 4) {
          const uint16_t h = hash(mem::load_le32(in + k));
          prefetch(d->slots[h]);
          prefetch(&d->prediction[h]);
        }
      }
      encode_word(in, out, d, p, signature, shift);
      encode_word(in + 4, out, d, p, signature, shift + 2);
      in += 8;
    }
    mem::store_le64(start, signature);
    // The count includes the signature: 30 literals and 2 predicted words take 8 + 120 = 128 bytes
    // and still count as incompressible. The decoder passes the bytes it consumed, which is the
    // same number.
    penalty_after_coded_block(state, uint64_t(out - start), kBlock);
    *input = in;
    *output = out;
  }

  if (out > limit) return kOutputStall;
  const uint64_t rest = input_size % kBlock;
  const unsigned words = unsigned(rest / 4);
  uint8_t* const start = out;
  out += 8;
  uint64_t signature = 0;
  for (unsigned j = 0; j < words; ++j, in += 4) encode_word(in, out, d, p, signature, 2 * j);
  // At most 31 words remain, so the shift is at most 62 and the end code always fits. For empty
  // input the stream is one signature of value 3.
  signature |= uint64_t(3) << (2 * words);  // the end code
  mem::store_le64(start, signature);
  copy_last_bytes(out, in, rest % 4);
  *input = in + rest % 4;
  *output = out + rest % 4;
  return kFinished;
}

// Repeats the encoder's dictionary and penalty steps in the same order. input_size must end
// exactly at the stream's end, because the end code is recognised by how few bytes follow it.
extern "C" density_algorithm_exit_status density_cheetah_decode(density_algorithm_state* state,
                                                                const uint8_t** input, uint64_t input_size,
                                                                uint8_t** output, uint64_t output_size) {
  if (output_size < kDecodeRoom) return kOutputStall;
  dictionary* const d = static_cast<dictionary*>(state->dictionary);
  const uint8_t* const in_end = *input + input_size;
  uint8_t* const out_end = *output + output_size;
  const uint8_t* in = *input;
  uint8_t* out = *output;
  // The same starting context as in the encoder; p then runs on across blocks and into the word
  // stage.
  uint16_t p = 0;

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
      // Eight dispatches decode the 32 words, without bounds checks, which the two size tests
      // above make unnecessary.
      for (unsigned shift = 0; shift < 64; shift += 8)
        decode_signature_byte(unsigned(signature >> shift) & 0xFF, in, out, d, p);
      penalty_after_coded_block(state, uint64_t(in - start), kBlock);
    }
    *input = in;
    *output = out;
  }
  // Asks for room for a full block even if the tail is shorter, so the output buffer needs slack
  // beyond the decoded data.
  if (uint64_t(out_end - out) < kDecodeRoom) return kOutputStall;

  // Word stage, with a check of both buffers before every word. The cursors
  // tell how far it got.
  const auto leave = [&](exit_status status) {
    *input = in;
    *output = out;
    return status;
  };
  while (in_end - in > 7) {
    const uint64_t signature = mem::load_le64(in);
    in += 8;
    for (unsigned shift = 0; shift < 64; shift += 2) {
      const uint64_t r = uint64_t(in_end - in);
      const unsigned code = unsigned(signature >> shift) & 3;
      // A literal needs 4 bytes, so code 3 with 0 to 3 left can only be the end code, and those
      // bytes are the unpaired end of the data.
      if (code == 3 && r < 4) {
        if (uint64_t(out_end - out) < r) return leave(kOutputStall);
        copy_last_bytes(out, in, r);
        in += r;
        out += r;
        return leave(kFinished);
      }
      // Codes 1 and 2 need a 2-byte index; a code 3 that gets here has its 4 bytes, and code 0
      // reads nothing.
      if (code != 0 && r < 2) return leave(kError);
      if (uint64_t(out_end - out) < 4) return leave(kOutputStall);
      decode_code(code, in, out, d, p);
    }
  }
  // Reached when fewer than 8 bytes remain for a signature and no end code was seen, as with empty
  // input.
  return leave(kInputStall);
}
