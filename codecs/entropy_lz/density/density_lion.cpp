// lion: every 4-byte word is coded in one of eight forms: one of three
// predicted successors of the previous word (no item), one of four words
// remembered under its own hash (a 2-byte index), or plain (the word). The
// form is named by the adaptive prefix code of the form model; the code bits
// fill 64-bit signature words, least significant bit first, that stand in the
// byte stream just before the item of the word whose code opened them.
//
// Dictionary: 65,536 word slots of four words (most recent first, 4 bytes
// unused), then 65,536 prediction entries of three words, both by hash.
#include <cstring>

#include "density_internal.h"
#include "density_lion_form_model.h"

namespace {

using namespace density;

constexpr uint64_t kBlock = 256;
constexpr uint64_t kPeriod = 16;
constexpr uint64_t kEncodeRoom = 264;
// A coded block takes at most 64 plain words with 7-bit codes: 256 bytes of
// words and 7 signature words.
constexpr uint64_t kBlockWorstCase = 312;
constexpr uint64_t kDecodeRoom = 256;
// The decoder reads a block while this much input is left; streams whose
// tail takes this much cannot be told from a block.
constexpr uint64_t kDecodeInput = 264;
// The decoder's fast block loop reads 4 bytes at a 2-byte index too, so it
// runs only while a little more than a block's worst case is left.
constexpr uint64_t kFastInput = kBlockWorstCase + 4;

struct word_slot {
  uint32_t a, b, c, d, unused;
};
struct prediction_entry {
  uint32_t a, b, c;
};
struct dictionary {
  word_slot slots[65536];
  prediction_entry prediction[65536];
};
static_assert(sizeof(dictionary) == 2097152, "the lion dictionary size");

inline void shift_in(prediction_entry* e, uint32_t w) {
  e->c = e->b;
  e->b = e->a;
  e->a = w;
}

inline void shift_in(word_slot* s, uint32_t w) {
  s->d = s->c;
  s->c = s->b;
  s->b = s->a;
  s->a = w;
}

// ---- Encoder ---------------------------------------------------------------

struct encoder {
  uint8_t* out;
  uint8_t* signature_at;  // place of the open signature word
  uint64_t signature;
  unsigned used;  // bits of the open signature word; 0 = none open
  uint16_t p;     // previous hash
  density_lion_form_model model;
  dictionary* d;

  // Appends the code of the form's rank and counts the use in the model. A
  // code that does not fit ends the open word with its low bits and starts a
  // new word, inserted at the current end of the stream.
  void put_code(density_lion_form form) {
    density_lion_rank_slot* const slot = model.form_to_slot[form];
    const lion_code code = kLionCodes[slot->rank];
    lion_count_use(&model, slot, form);
    if (used == 0) {
      signature_at = out;
      out += 8;
      signature = 0;
    }
    signature |= uint64_t(code.value) << used;
    used += code.length;
    if (used >= 64) {
      mem::store_le64(signature_at, signature);
      used -= 64;
      if (used) {
        signature_at = out;
        out += 8;
        signature = uint64_t(code.value) >> (code.length - used);
      }
    }
  }

  // Fetches the word slots and prediction entries that the four words at
  // `in` will use, a step before they are coded.
  void prefetch_step(const uint8_t* in) const {
    for (unsigned k = 0; k < 16; k += 4) {
      const uint16_t h = hash(mem::load_le32(in + k));
      prefetch(&d->slots[h]);
      prefetch(&d->prediction[h]);
    }
  }

  void encode_word(const uint8_t* in) {
    const uint32_t w = mem::load_le32(in);
    const uint16_t h = hash(w);
    prediction_entry* const e = &d->prediction[p];
    p = h;
    if (w == e->a) {
      put_code(DENSITY_LION_FORM_PREDICTIONS_A);
      return;
    }
    if (w == e->b) {
      put_code(DENSITY_LION_FORM_PREDICTIONS_B);
      shift_in(e, w);
      return;
    }
    if (w == e->c) {
      put_code(DENSITY_LION_FORM_PREDICTIONS_C);
      shift_in(e, w);
      return;
    }
    shift_in(e, w);
    word_slot* const s = &d->slots[h];
    if (w == s->a) {
      put_code(DENSITY_LION_FORM_DICTIONARY_A);
    } else {
      if (w == s->b) {
        put_code(DENSITY_LION_FORM_DICTIONARY_B);
      } else if (w == s->c) {
        put_code(DENSITY_LION_FORM_DICTIONARY_C);
      } else if (w == s->d) {
        put_code(DENSITY_LION_FORM_DICTIONARY_D);
      } else {
        put_code(DENSITY_LION_FORM_PLAIN);
        shift_in(s, w);
        mem::store_le32(out, w);
        out += 4;
        return;
      }
      shift_in(s, w);
    }
    mem::store_le16(out, h);
    out += 2;
  }
};

// Stream bytes the tail of `words` words and `bytes` final bytes can take:
// its items and up to 7 bits of code per word and for the end code.
inline uint64_t tail_worst_case(uint64_t words, uint64_t bytes) {
  return 4 * words + bytes + 8 * ((7 * (words + 1) + 63) / 64);
}

// ---- Decoder ---------------------------------------------------------------

inline dictionary* dict_of(void* d) { return static_cast<dictionary*>(d); }

// The word at place i (0 = a) of a slot or an entry, chosen without a branch.
template <typename T>
inline uint32_t place(const T* t, unsigned i) {
  return mem::load32(reinterpret_cast<const uint8_t*>(t) + 4 * i);
}

// Item bytes by form.
constexpr uint8_t kItemSize[8] = {0, 0, 0, 2, 2, 2, 2, 4};

// The form model as the decoder needs it: the form and the usage count held
// by each rank, so that a rank read from the stream is an index and a
// promotion exchanges two neighbouring bytes of each array. It ranks and
// counts exactly as density_lion_form_model: the count of the form at rank r
// is usage[r].
struct rank_model {
  uint8_t form[8];
  uint8_t usage[8];

  void init() {
    density_lion_form_model m;
    density_lion_form_model_init(&m);
    for (unsigned r = 0; r < 8; ++r) {
      form[r] = uint8_t(m.slots[r].form);
      usage[r] = m.usage[m.slots[r].form];
    }
  }

  // The form of the rank; then counts one use of it.
  unsigned take(unsigned rank) {
    const uint8_t f = form[rank];
    const uint8_t used = ++usage[rank];
    if (rank) {
      if (used > usage[rank - 1]) {
        form[rank] = form[rank - 1];
        form[rank - 1] = f;
        usage[rank] = usage[rank - 1];
        usage[rank - 1] = used;
      }
    } else if (used >= 128) {
      mem::store64(usage, (mem::load64(usage) >> 1) & 0x7F7F7F7F7F7F7F7Full);
    }
    return f;
  }
};

struct decoder {
  const uint8_t* in;
  uint8_t* out;
  uint64_t bits;   // the current signature word shifted past the bits read
  unsigned avail;  // bits of it not yet read; 0 = none pending
  uint16_t p;
  rank_model model;
  dictionary* d;

  // Reads one rank with one trailing-zero count; a code that the current word
  // could not hold goes on in the next one. Checked: -1 when a signature word
  // is needed and fewer than 8 input bytes are left.
  template <bool Checked>
  int read_rank(const uint8_t* in_end) {
    if (avail == 0) {
      if (Checked && in_end - in < 8) return -1;
      bits = mem::load_le64(in);
      in += 8;
      avail = 64;
    }
    // The bits above the unread ones are zero, so a count below 7 always lies
    // inside the word, and only a run of seven zeros can pass its end.
    const unsigned z = mem::ctz64(bits | 0x80);
    const unsigned length = z + (z < 7);
    if (length <= avail) {
      bits >>= length;
      avail -= length;
      return int(z);
    }
    const unsigned k = avail;  // zero bits read from the finished word
    if (Checked && in_end - in < 8) return -1;
    const uint64_t next = mem::load_le64(in);
    in += 8;
    const unsigned m = 7 - k;
    const unsigned z2 = mem::ctz64(next | (uint64_t(1) << m));
    const unsigned used = z2 == m ? m : z2 + 1;
    bits = next >> used;
    avail = 64 - used;
    return int(k + z2);
  }

  // Decodes one word of the given form: reads its item (if any) at `in`,
  // writes the word, applies the dictionary and prediction updates. Fast: 4
  // bytes can be read at `in` whatever the form. The eight forms take two
  // paths, the predictions and the others, and within a path the form is an
  // index, not a branch: forms follow one another with little pattern, and a
  // branch on every form (a switch) mispredicts on most words.
  template <bool Fast>
  void decode_word(unsigned form) {
    prediction_entry* const e = &d->prediction[p];
    uint32_t w;
    uint16_t h;
    if (form < DENSITY_LION_FORM_DICTIONARY_A) {
      const uint32_t a = e->a, b = e->b, c = e->c;
      // Places b and c move the word to the front; place a leaves the entry
      // as it was (w is a).
      w = place(e, form);
      const bool shift = form != DENSITY_LION_FORM_PREDICTIONS_A;
      e->a = w;
      e->b = shift ? a : b;
      e->c = shift ? b : c;
      h = hash(w);
    } else {
      // The dictionary forms read the word's hash, plain the word itself.
      const bool plain = form == DENSITY_LION_FORM_PLAIN;
      const uint32_t v = Fast || plain ? mem::load_le32(in) : mem::load_le16(in);
      h = plain ? hash(v) : uint16_t(v);
      in += plain ? 4 : 2;
      prefetch(&d->prediction[h]);
      word_slot* const s = &d->slots[h];
      const uint32_t sa = s->a, sb = s->b, sc = s->c, sd = s->d;
      w = plain ? v : place(s, (form - DENSITY_LION_FORM_DICTIONARY_A) & 3);
      // Place a leaves the slot as it was; the other places and plain shift.
      const bool keep = form == DENSITY_LION_FORM_DICTIONARY_A;
      s->a = w;
      s->b = keep ? sb : sa;
      s->c = keep ? sc : sb;
      s->d = keep ? sd : sc;
      const uint32_t a = e->a, b = e->b;
      e->a = w;
      e->b = a;
      e->c = b;
    }
    mem::store_le32(out, w);
    out += 4;
    p = h;
  }

  // One block of 64 words, when at least kFastInput input bytes are left: no
  // word, nor the 4-byte look at its item, can read past the input.
  void decode_block_fast() {
    for (unsigned j = 0; j < 64; j += 4) {
      decode_word<true>(model.take(unsigned(read_rank<false>(nullptr))));
      decode_word<true>(model.take(unsigned(read_rank<false>(nullptr))));
      decode_word<true>(model.take(unsigned(read_rank<false>(nullptr))));
      decode_word<true>(model.take(unsigned(read_rank<false>(nullptr))));
    }
  }

  // The same with a check before every read; false when the stream wants
  // bytes past its end.
  bool decode_block_checked(const uint8_t* in_end) {
    for (unsigned j = 0; j < 64; ++j) {
      const int rank = read_rank<true>(in_end);
      if (rank < 0) return false;
      const unsigned form = model.take(unsigned(rank));
      if (uint64_t(in_end - in) < kItemSize[form]) return false;
      decode_word<false>(form);
    }
    return true;
  }
};

}  // namespace

extern "C" density_algorithm_exit_status density_lion_encode(density_algorithm_state* state, const uint8_t** input,
                                                             uint64_t input_size, uint8_t** output,
                                                             uint64_t output_size) {
  if (output_size < kEncodeRoom) return kOutputStall;
  const uint8_t* in = *input;
  uint8_t* const out_end = *output + output_size;
  encoder e;
  e.out = *output;
  e.signature_at = nullptr;
  e.signature = 0;
  e.used = 0;
  e.p = 0;
  e.d = static_cast<dictionary*>(state->dictionary);
  density_lion_form_model_init(&e.model);

  uint8_t* after_blocks = e.out;
  bool last_stored = false;
  for (uint64_t blocks = input_size / kBlock; blocks; --blocks) {
    if (uint64_t(out_end - e.out) < kBlockWorstCase) return kOutputStall;
    last_stored = penalty_stores_block(state, kPeriod);
    if (last_stored) {
      std::memcpy(e.out, in, kBlock);
      e.out += kBlock;
      in += kBlock;
    } else {
      prefetch(in + kBlock);
      uint8_t* const start = e.out;
      e.prefetch_step(in);
      for (unsigned j = 0; j < 64; j += 4, in += 16) {
        if (j < 60) e.prefetch_step(in + 16);
        e.encode_word(in);
        e.encode_word(in + 4);
        e.encode_word(in + 8);
        e.encode_word(in + 12);
      }
      penalty_after_coded_block(state, uint64_t(e.out - start), kBlock);
    }
    *input = in;
    *output = after_blocks = e.out;
  }

  const uint64_t rest = input_size % kBlock;
  const uint64_t words = rest / 4;
  const uint64_t room = uint64_t(out_end - e.out);
  if (room < kEncodeRoom || room < tail_worst_case(words, rest % 4)) return kOutputStall;
  for (uint64_t j = 0; j < words; ++j, in += 4) e.encode_word(in);
  e.put_code(DENSITY_LION_FORM_PLAIN);  // the end code
  if (e.used) mem::store_le64(e.signature_at, e.signature);
  copy_last_bytes(e.out, in, rest % 4);
  e.out += rest % 4;

  // Two stream shapes the decoder cannot split from the blocks: a tail of
  // kDecodeInput bytes or more (read as a block), and a stored last block
  // with fewer than 8 bytes after it (read as codes). Such a chunk is
  // reported as not fitting, so that it is kept uncompressed.
  const uint64_t tail_bytes = uint64_t(e.out - after_blocks);
  if (tail_bytes >= kDecodeInput || (last_stored && tail_bytes < 8)) return kOutputStall;
  *input = in + rest % 4;
  *output = e.out;
  return kFinished;
}

extern "C" density_algorithm_exit_status density_lion_decode(density_algorithm_state* state, const uint8_t** input,
                                                             uint64_t input_size, uint8_t** output,
                                                             uint64_t output_size) {
  if (output_size < kDecodeRoom) return kOutputStall;
  const uint8_t* const in_end = *input + input_size;
  uint8_t* const out_end = *output + output_size;
  decoder c;
  c.in = *input;
  c.out = *output;
  c.bits = 0;
  c.avail = 0;
  c.p = 0;
  c.d = dict_of(state->dictionary);
  c.model.init();

  // Block stage.
  while (uint64_t(in_end - c.in) >= kDecodeInput) {
    if (uint64_t(out_end - c.out) < kDecodeRoom) return kOutputStall;
    if (penalty_stores_block(state, kPeriod)) {
      std::memcpy(c.out, c.in, kBlock);
      c.in += kBlock;
      c.out += kBlock;
    } else {
      const uint8_t* const start = c.in;
      if (uint64_t(in_end - c.in) >= kFastInput) {
        c.decode_block_fast();
      } else if (!c.decode_block_checked(in_end)) {
        return kInputStall;
      }
      penalty_after_coded_block(state, uint64_t(c.in - start), kBlock);
    }
    *input = c.in;
    *output = c.out;
  }
  if (uint64_t(out_end - c.out) < kDecodeRoom) return kOutputStall;

  // Word stage: the end code is a plain form with fewer than 4 bytes left.
  // The cursors tell how far it got.
  const auto leave = [&](exit_status status) {
    *input = c.in;
    *output = c.out;
    return status;
  };
  for (;;) {
    const int rank = c.read_rank<true>(in_end);
    if (rank < 0) return leave(kInputStall);
    const unsigned form = c.model.take(unsigned(rank));
    const uint64_t r = uint64_t(in_end - c.in);
    if (form == DENSITY_LION_FORM_PLAIN && r < 4) {
      if (uint64_t(out_end - c.out) < r) return leave(kOutputStall);
      copy_last_bytes(c.out, c.in, r);
      c.in += r;
      c.out += r;
      return leave(kFinished);
    }
    if (r < kItemSize[form]) return leave(kError);
    if (uint64_t(out_end - c.out) < 4) return leave(kOutputStall);
    c.decode_word<false>(form);
  }
}
