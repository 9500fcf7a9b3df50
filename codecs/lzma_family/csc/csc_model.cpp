/*
 * Turns literals, matches and whole filtered blocks into adaptive binary decisions plus raw bits,
 * and turns them back. Model encodes through a Coder and also estimates what a symbol would cost,
 * without changing any probability; SymbolDecoder pulls blocks from MemIO and reverses the same
 * steps. Both sides choose probabilities by match state, previous byte and length code, so each
 * has to update these at the same points or the rest of the stream decodes wrongly. Model needs
 * Reset after Init, and the decoder needs StartSegment before its first symbol.
 */
#include "csc_model.h"

#include <cmath>
#include <cstring>

namespace csc {

// First value of each distance slot. Slots 0 to 2 are the value itself; from slot 3 on, slot s
// starts at 2^(s-2) + 1 and spans 2^(s-2) values, so slot 11 covers 513 to 1024 with 9 extra bits.
const uint32_t dist_table_[33] = {
    0,         1,         2,         3,         5,          9,          17,         33,         65,
    129,       257,       513,       1025,      2049,       4097,       8193,       16385,      32769,
    65537,     131073,    262145,    524289,    1048577,    2097153,    4194305,    8388609,    16777217,
    33554433,  67108865,  134217729, 268435457, 536870913,  1073741825};

// Reverses four bits and is its own inverse, so encoder and decoder share it: 7 (0111) maps to 14
// (1110) and back.
const uint32_t rev16_table_[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

namespace {

void fill_probs(uint32_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kProbInit;
}

// Fills any table as a flat run of 32-bit words, so T must consist of nothing but uint32_t
// probabilities.
template <class T>
void fill_probs(T& table) {
  fill_probs(reinterpret_cast<uint32_t*>(&table), sizeof(table) / sizeof(uint32_t));
}

using ByteTrees = uint32_t (*)[256];

ByteTrees new_byte_trees(ISzAlloc* a) {
  auto t = static_cast<ByteTrees>(alloc_bytes(a, 256 * 256 * sizeof(uint32_t)));
  if (t) fill_probs(&t[0][0], 256 * 256);
  return t;
}

}  // namespace

void fill_bit_prices(uint32_t prices[512]) {
  for (int i = 0; i < 512; ++i) {
    // Each entry stands for the middle of a range of 8 probabilities out of 4096, priced as -log2
    // in 1/128 bit. Entry 255 is 2044/4096, about 1.003 bits, which truncates to 128.
    const float l = logf(float(8 * i + 4) / 4096.0f) * 128.0f;
    prices[i] = uint32_t(double(l) * -1.4426950408889634);
  }
}

// ---- encoding ----

int Model::Init(Coder* c, ISzAlloc* a) {
  coder = c;
  alloc = a;
  delta_probs = nullptr;
  fill_bit_prices(bit_prices);
  // The trees are only allocated here; their starting values come from Reset, which must run
  // before anything is coded.
  lit_probs = static_cast<ByteTrees>(alloc_bytes(a, 256 * 256 * sizeof(uint32_t)));
  return lit_probs ? 0 : -1;
}

void Model::Reset() {
  // Dropping the delta trees makes the next RLE or delta block build fresh ones, so nothing
  // learned before the reset survives.
  free_bytes(alloc, delta_probs);
  delta_probs = nullptr;
  fill_probs(state_probs);
  fill_probs(&lit_probs[0][0], 256 * 256);
  rle_flag_prob = kProbInit;
  fill_probs(rep_probs);
  fill_probs(slot_probs);
  escape_prob = kProbInit;
  fill_probs(len);
  fill_probs(align_probs);
  state = 0;
  lit_ctx = 0;
  // Zero forces the cached length prices to be rebuilt from the new probabilities at the next
  // lookup.
  len_price_countdown = 0;
}

void Model::Destroy() {
  free_bytes(alloc, lit_probs);
  free_bytes(alloc, delta_probs);
  lit_probs = nullptr;
  delta_probs = nullptr;
}

// Codes the value from its top bit down, each bit under a probability picked by the bits before
// it. Node numbers start at 1, leaving entry 0 unused: value 5 in 3 bits uses nodes 1, 3 and 6.
void Model::encode_tree(uint32_t* probs, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    coder->EncodeBit(&probs[node], bit);
    node = (node << 1) | bit;
  }
}

void Model::EncodeLiteral(uint32_t c) {
  coder->EncodeBit(&state_probs[state][0], 0);
  encode_tree(lit_probs[lit_ctx], 8, c);
  lit_ctx = c;
  state = state_after_literal(state);
}

void Model::EncodeRep0Len1() {
  uint32_t* p = state_probs[state];
  coder->EncodeBit(&p[0], 1);
  coder->EncodeBit(&p[1], 0);
  coder->EncodeBit(&p[2], 0);
  lit_ctx = 0;
  state = state_after_short_rep(state);
}

// The index takes two decisions, the second under a probability chosen by the first: index 2 codes
// 1 with entry 0, then 0 with entry 2. The state changes last because it selects these tables.
void Model::EncodeRepDistMatch(uint32_t i, uint32_t len_code) {
  uint32_t* p = state_probs[state];
  coder->EncodeBit(&p[0], 1);
  coder->EncodeBit(&p[1], 0);
  coder->EncodeBit(&p[2], 1);
  const uint32_t high = i >> 1;
  coder->EncodeBit(&rep_probs[state][0], high);
  coder->EncodeBit(&rep_probs[state][1 + high], i & 1);
  encode_matchlen_2(len_code);
  state = state_after_rep_match(state);
}

// The length goes first because it selects the slot tree. For v = 1000 the slot is 11, with offset
// 1000 - 513 = 487 and 9 extra bits: the upper five go out raw as 30, and the low four, 7, go
// through the align tree reversed as 14.
void Model::EncodeMatch(uint32_t v, uint32_t len_code) {
  coder->EncodeBit(&state_probs[state][0], 1);
  coder->EncodeBit(&state_probs[state][1], 1);
  encode_matchlen_2(len_code);
  const uint32_t slot = dist_slot(v);
  encode_tree(slot_probs + slot_tree_base(len_code), slot_tree_bits(len_code), slot);
  if (slot >= 3) {
    const uint32_t e = slot - 2;
    const uint32_t offset = v - dist_table_[slot];
    if (e > 4) {
      const uint32_t high_bits = e - 4;
      // More than 16 raw bits are split in two calls, high part first; the decoder reads them back
      // in the same two pieces.
      if (high_bits > 16) {
        coder->EncDirect16(offset >> 20, e - 20);
        coder->EncDirect16((offset >> 4) & 0xFFFF, 16);
      } else {
        coder->EncDirect16(offset >> 4, high_bits);
      }
    }
    // Reversal makes the tree see the lowest bit first. Four decisions are coded even when the
    // slot has fewer extra bits; the surplus ones are then always 0.
    encode_tree(align_probs[e - 1], 4, rev16_table_[offset & 15]);
  }
  state = state_after_match(state);
}

void Model::encode_matchlen_1(uint32_t l) {
  if (l < 8) {
    coder->EncodeBit(&len.len_choice1, 0);
    encode_tree(len.len_low, 3, l);
  } else if (l < 16) {
    coder->EncodeBit(&len.len_choice1, 1);
    coder->EncodeBit(&len.len_choice2, 0);
    encode_tree(len.len_mid, 3, l - 8);
  } else {
    coder->EncodeBit(&len.len_choice1, 1);
    coder->EncodeBit(&len.len_choice2, 1);
    encode_tree(len.len_high, 7, l - 16);
  }
}

// Splits long values into steps of kLenEscape, which is 143. For 300, the escape symbol leaves
// 157, a 0 bit takes another 143, and a 1 bit ends the steps before 14 is coded. Exactly 143
// becomes the escape, a 1 bit and the value 0.
void Model::encode_matchlen_2(uint32_t l) {
  if (l >= kLenEscape) {
    encode_matchlen_1(kLenEscape);
    l -= kLenEscape;
    while (l >= kLenEscape) {
      coder->EncodeBit(&escape_prob, 0);
      l -= kLenEscape;
    }
    coder->EncodeBit(&escape_prob, 1);
  }
  encode_matchlen_1(l);
}

// Sends the position of the top bit in 5 raw bits, then the bits below it: 1000 goes out as 9,
// then 488 in 9 bits. Values 0 and 1 share position 0 and are told apart by one more bit.
void Model::EncodeInt(uint32_t v) {
  const uint32_t k = v > 1 ? 31 - uint32_t(__builtin_clz(v)) : 0;
  coder->EncDirect16(k, 5);
  if (k == 0) {
    coder->EncDirect16(v, 1);
    return;
  }
  const uint32_t r = v - (1u << k);
  if (k > 16) {
    coder->EncDirect16(r >> 16, k - 16);
    coder->EncDirect16(r & 0xFFFF, 16);
  } else {
    coder->EncDirect16(r, k);
  }
}

// Literals here carry no symbol flag and leave the match state alone, but lit_ctx runs on from
// earlier blocks and into later ones.
void Model::CompressLiterals(const uint8_t* bytes, uint32_t n) {
  EncodeInt(n);
  for (uint32_t i = 0; i < n; ++i) {
    encode_tree(lit_probs[lit_ctx], 8, bytes[i]);
    lit_ctx = bytes[i];
  }
}

void Model::CompressBad(const uint8_t* bytes, uint32_t n) {
  EncodeInt(n);
  for (uint32_t i = 0; i < n; ++i) coder->EncDirect16(bytes[i], 8);
}

void Model::make_delta_probs() {
  if (delta_probs) return;
  delta_probs = new_byte_trees(alloc);
  if (!delta_probs) raise(CSC_E_FAIL);
}

// Codes each byte under its predecessor, or a flagged run that repeats the byte before it. The
// run's value is never sent, so the first byte of a block has to be a plain one.
void Model::CompressRLE(const uint8_t* bytes, uint32_t n) {
  EncodeInt(n);
  make_delta_probs();
  uint32_t prev = 0;
  uint32_t i = 0;
  while (i < n) {
    // Leaves at least four bytes ahead, which the comparison below reads without further checks.
    if (i >= 1 && n - i > 3) {
      const uint8_t c = bytes[i - 1];
      if (bytes[i] == c && bytes[i + 1] == c && bytes[i + 2] == c && bytes[i + 3] == c) {
        uint32_t r = 4;
        while (i + r < n && bytes[i + r] == c) ++r;
        if (r >= kRleMinRun) {
          coder->EncodeBit(&rle_flag_prob, 1);
          // Only the excess over the minimum run is coded; the decoder adds kRleMinRun back.
          encode_matchlen_2(r - kRleMinRun);
          i += r;
          prev = c;
          continue;
        }
      }
    }
    coder->EncodeBit(&rle_flag_prob, 0);
    encode_tree(delta_probs[prev], 8, bytes[i]);
    prev = bytes[i];
    ++i;
  }
}

// Uses the same trees as CompressRLE, so statistics carry over between the two block types until
// Reset; only the context restarts at 0.
void Model::CompressDelta(const uint8_t* bytes, uint32_t n) {
  EncodeInt(n);
  make_delta_probs();
  uint32_t prev = 0;
  for (uint32_t i = 0; i < n; ++i) {
    encode_tree(delta_probs[prev], 8, bytes[i]);
    prev = bytes[i];
  }
}

// ---- prices ----

uint32_t Model::tree_price(const uint32_t* probs, uint32_t bits, uint32_t value) const {
  // Walks the same nodes as encode_tree but only reads the probabilities, so asking for a price
  // never alters the coding.
  uint32_t price = 0, node = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    price += bit ? price1(probs[node]) : price0(probs[node]);
    node = (node << 1) | bit;
  }
  return price;
}

uint32_t Model::GetLiteralPrice(uint32_t s, uint32_t ctx, uint32_t c) const {
  return price0(state_probs[s][0]) + tree_price(lit_probs[ctx], 8, c);
}

uint32_t Model::GetRep0Len1Price(uint32_t s) const {
  return price1(state_probs[s][0]) + price0(state_probs[s][1]) + price0(state_probs[s][2]);
}

uint32_t Model::GetRepDistPrice(uint32_t s, uint32_t i) const {
  const uint32_t high = i >> 1;
  return price1(state_probs[s][0]) + price0(state_probs[s][1]) + price1(state_probs[s][2]) +
         (high ? price1(rep_probs[s][0]) : price0(rep_probs[s][0])) +
         ((i & 1) ? price1(rep_probs[s][1 + high]) : price0(rep_probs[s][1 + high]));
}

// An estimate that does not consult the slot or align trees: four bits for the slot plus the slot
// - 2 extra bits. For v = 1000, slot 11, that is 13 bits or 1664, on top of the two flags.
uint32_t Model::GetMatchDistPrice(uint32_t s, uint32_t v) const {
  const uint32_t slot = dist_slot(v);
  return price1(state_probs[s][0]) + price1(state_probs[s][1]) + (slot < 3 ? 256 : (slot + 2) * 128);
}

// Codes above 31 get a flat price of 6 bits (768). The others come from a table rebuilt after
// every 4096 lookups, so prices may lag behind the probabilities that coding keeps changing.
uint32_t Model::GetMatchLenPrice(uint32_t, uint32_t l) {
  if (l > 31) return 768;
  if (len_price_countdown == 0) len_price_rebuild();
  --len_price_countdown;
  return len_prices[l];
}

void Model::len_price_rebuild() {
  for (uint32_t l = 0; l < 32; ++l) {
    if (l < 8)
      len_prices[l] = price0(len.len_choice1) + tree_price(len.len_low, 3, l);
    else if (l < 16)
      len_prices[l] = price1(len.len_choice1) + price0(len.len_choice2) + tree_price(len.len_mid, 3, l - 8);
    else
      len_prices[l] = price1(len.len_choice1) + price1(len.len_choice2) + tree_price(len.len_high, 7, l - 16);
  }
  len_price_countdown = 4096;
}

// ---- decoding ----

int SymbolDecoder::Init(MemIO* m, ISzAlloc* a) {
  alloc = a;
  io = m;
  range_buf = static_cast<uint8_t*>(alloc_bytes(a, m->block_size));
  bits_buf = static_cast<uint8_t*>(alloc_bytes(a, m->block_size));
  lit_probs = new_byte_trees(a);
  delta_probs = nullptr;
  range_len = bits_len = range_pos = bits_pos = 0;
  range = code = bit_acc = bit_count = 0;
  consumed = 0;
  // All pointers are set before this test, so Destroy can release whichever allocations succeeded.
  if (!range_buf || !bits_buf || !lit_probs) {
    Destroy();
    return -1;
  }
  reset_probs();
  return 0;
}

// These starting values have to match those of Model::Reset, since both sides adapt from them in
// step.
void SymbolDecoder::reset_probs() {
  rle_flag_prob = kProbInit;
  fill_probs(rep_probs);
  fill_probs(slot_probs);
  fill_probs(align_probs);
  fill_probs(len);
  escape_prob = kProbInit;
  fill_probs(state_probs);
  lit_ctx = 0;
  state = 0;
}

void SymbolDecoder::Destroy() {
  free_bytes(alloc, range_buf);
  free_bytes(alloc, bits_buf);
  free_bytes(alloc, lit_probs);
  free_bytes(alloc, delta_probs);
  range_buf = bits_buf = nullptr;
  lit_probs = delta_probs = nullptr;
}

// Replaces a used-up block by the stream's next one. consumed grows by the old block's length only
// at this point, so it counts payload of replaced blocks and not the bytes taken from the current
// one.
void SymbolDecoder::fetch(int stream_no) {
  uint32_t n = 0;
  if (stream_no == kRangeStream) {
    consumed += range_len;
    range_len = range_pos = 0;
    if (io->ReadBlock(range_buf, &n, kRangeStream) <= 0) raise(CSC_E_READ);
    range_len = n;
  } else {
    consumed += bits_len;
    bits_len = bits_pos = 0;
    if (io->ReadBlock(bits_buf, &n, kBitsStream) <= 0) raise(CSC_E_READ);
    bits_len = n;
  }
}

int SymbolDecoder::NextSegment() {
  // Every byte the encoder wrote in this segment is either taken or still
  // waits in the current blocks, except one case: the raw-bit stream ends in
  // the zero-filled byte of the waiting bits and a closing zero byte, and
  // when no bits were waiting neither was needed. Both are then untaken, and
  // when the first is the last byte of its block, the second is alone in a
  // block of its own that must be passed over. (The range stream always has
  // exactly its padding byte left, and a block is fetched as soon as the
  // previous one is used up, so that byte is in the current block.)
  if (bit_count == 0 && bits_len - bits_pos == 1) {
    // This block must be counted before bits_len is overwritten; StartSegment then adds the length
    // of the one read here.
    consumed += bits_len;
    uint32_t n = 0;
    if (io->ReadBlock(bits_buf, &n, kBitsStream) <= 0) return CSC_E_FAIL;
    bits_len = n;
    bits_pos = 0;
  }
  return StartSegment();
}

int SymbolDecoder::StartSegment() {
  // Both current blocks are counted whole, even if bytes in them were not taken, because the new
  // segment starts in blocks of its own.
  consumed += range_len + bits_len;
  range_len = range_pos = bits_len = bits_pos = 0;
  bit_acc = bit_count = 0;
  uint32_t n = 0;
  if (io->ReadBlock(range_buf, &n, kRangeStream) <= 0) return CSC_E_FAIL;
  range_len = n;
  if (io->ReadBlock(bits_buf, &n, kBitsStream) <= 0) return CSC_E_FAIL;
  bits_len = n;
  // Byte 0 is the range encoder's first held-back byte and always 0; the
  // next four are the code. A tiny block may end within them.
  range = 0xFFFFFFFF;
  code = 0;
  next_range_byte();
  for (int i = 0; i < 4; ++i) code = (code << 8) | next_range_byte();
  return 0;
}

// Bits leave from the top of the accumulator and the remainder waits below. Asking for 5 with none
// waiting loads one byte, returns its upper 5 bits and keeps 3. Used bits stay above bit_count, so
// the mask is needed.
uint32_t SymbolDecoder::coder_decode_direct(uint32_t n) {
  while (bit_count < n) {
    bit_acc = (bit_acc << 8) | next_bits_byte();
    bit_count += 8;
  }
  bit_count -= n;
  return (bit_acc >> bit_count) & ((1u << n) - 1);
}

uint32_t SymbolDecoder::DecodeInt() {
  const uint32_t k = coder_decode_direct(5);
  if (k == 0) return coder_decode_direct(1);
  uint32_t r;
  if (k > 16) {
    r = coder_decode_direct(k - 16) << 16;
    r |= coder_decode_direct(16);
  } else {
    r = coder_decode_direct(k);
  }
  // The top bit was implied by k, so it is added back: k = 9 and r = 488 give 1000. Even k = 31
  // still fits in 32 bits.
  return (1u << k) + r;
}

uint32_t SymbolDecoder::decode_literal() {
  const uint32_t c = DecodeTree(lit_probs[lit_ctx], 8);
  lit_ctx = c;
  return c;
}

uint32_t SymbolDecoder::decode_matchlen_1() {
  if (!DecodeBit(&len.len_choice1)) return DecodeTree(len.len_low, 3);
  if (!DecodeBit(&len.len_choice2)) return 8 + DecodeTree(len.len_mid, 3);
  return 16 + DecodeTree(len.len_high, 7);
}

uint32_t SymbolDecoder::decode_matchlen_2() {
  uint32_t l = decode_matchlen_1();
  if (l != kLenEscape) return l;
  // Each 0 adds another 143; the symbol after the stop bit is added as it
  // stands. A corrupt stream cannot push the sum past 2^31.
  while (!DecodeBit(&escape_prob))
    if (l < 0x7FFFFFFFu - kLenEscape) l += kLenEscape;
  const uint32_t last = decode_matchlen_1();
  return l < 0x7FFFFFFFu - kLenEscape ? l + last : l;
}

// Mirrors EncodeMatch, so the length is read first to find the slot tree. With slot 11, raw bits
// 30 and align symbol 14, which reverses to 7, the value is 513 + (30 << 4 | 7) = 1000.
void SymbolDecoder::decode_match(uint32_t* value, uint32_t* len_code) {
  const uint32_t l = decode_matchlen_2();
  const uint32_t slot = DecodeTree(slot_probs + slot_tree_base(l), slot_tree_bits(l));
  uint32_t v = slot;
  if (slot >= 3) {
    const uint32_t e = slot - 2;
    uint32_t high = 0;
    if (e > 4) {
      if (e - 4 > 16) {
        high = coder_decode_direct(e - 20) << 16;
        high |= coder_decode_direct(16);
      } else {
        high = coder_decode_direct(e - 4);
      }
    }
    const uint32_t low = rev16_table_[DecodeTree(align_probs[e - 1], 4)];
    v = dist_table_[slot] + ((high << 4) | low);
  }
  *value = v;
  *len_code = l;
}

void SymbolDecoder::decode_repdist_match(uint32_t* rep_index, uint32_t* len_code) {
  const uint32_t high = DecodeBit(&rep_probs[state][0]);
  const uint32_t low = DecodeBit(&rep_probs[state][1 + high]);
  *rep_index = high << 1 | low;
  *len_code = decode_matchlen_2();
}

// Up to three flags under the current state pick the symbol: 0 is a literal, 1 1 a new match, 1 0
// 0 the one-byte repeat and 1 0 1 a longer repeat. The state moves on only after the payload,
// since the repeat index is still read with the old one.
void SymbolDecoder::DecodeSymbol(Symbol* s) {
  uint32_t* p = state_probs[state];
  if (!DecodeBit(&p[0])) {
    s->kind = SymbolKind::kLiteral;
    s->value = decode_literal();
    s->len_code = 0;
    state = state_after_literal(state);
    return;
  }
  if (DecodeBit(&p[1])) {
    decode_match(&s->value, &s->len_code);
    // The end marker is an ordinary match with a reserved value and length code 0; the same value
    // with another length remains a match.
    s->kind = s->value == kEndMatchValue && s->len_code == 0 ? SymbolKind::kEnd : SymbolKind::kMatch;
    state = state_after_match(state);
    return;
  }
  if (!DecodeBit(&p[2])) {
    s->kind = SymbolKind::kShortRep;
    s->value = 0;
    s->len_code = 0;
    state = state_after_short_rep(state);
    return;
  }
  s->kind = SymbolKind::kRepMatch;
  decode_repdist_match(&s->value, &s->len_code);
  state = state_after_rep_match(state);
}

void SymbolDecoder::decode_literals(uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(decode_literal());
}

// Like its siblings, this expects the count to have been read already, since the encoder writes it
// ahead of the bytes.
void SymbolDecoder::decode_stored(uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(coder_decode_direct(8));
}

int SymbolDecoder::decode_rle(uint8_t* out, uint32_t n) {
  if (!delta_probs && !(delta_probs = new_byte_trees(alloc))) return CSC_E_FAIL;
  uint32_t prev = 0;
  uint32_t i = 0;
  while (i < n) {
    if (!DecodeBit(&rle_flag_prob)) {
      prev = DecodeTree(delta_probs[prev], 8);
      out[i++] = uint8_t(prev);
      continue;
    }
    // A run repeats the previous byte, so one at the very start has nothing to repeat and fails
    // the block.
    if (i == 0) return CSC_E_FAIL;
    const uint32_t run = decode_matchlen_2() + kRleMinRun;
    // A run longer than the space left is cut to the end of the block, so a corrupt length cannot
    // write past out + n.
    const uint32_t end = run < n - i ? i + run : n;
    std::memset(out + i, int(prev), end - i);
    i = end;
  }
  return 0;
}

}  // namespace csc
