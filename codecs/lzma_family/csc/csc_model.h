// csc's symbol coding: every adaptive probability, the LZ symbols (literal,
// short repeat, repeat match, new match, end of block), the raw-bit integer,
// the payloads of literal, stored and delta blocks, the prices the optimal
// parser uses, and the decoding of the same symbols.
//
// Symbol syntax, with three state bits per match state:
//   literal       0, then an 8-bit tree in lit_probs[previous byte]
//   new match     1 1, length code, distance slot (tree chosen by the length
//                 code), extra bits: raw above the low 4, then 4 bits in an
//                 align tree
//   short repeat  1 0 0 (one byte from repeat distance 0)
//   repeat match  1 0 1, 2-bit repeat index, length code
// The end of an LZ block is a new match of length code 0 and value 64
// (distance 65), which no real length-2 match uses.
#pragma once

#include <cstdint>

#include "csc_coder.h"
#include "csc_common.h"
#include "csc_memio.h"

namespace csc {

// Distance slots: slot s >= 3 covers dist_table_[s] to dist_table_[s] +
// 2^(s-2) - 1 with s - 2 extra bits; slots 0, 1 and 2 are the values 0, 1, 2.
extern const uint32_t dist_table_[33];
// 4-bit bit reversal: the low distance bits go least significant first.
extern const uint32_t rev16_table_[16];

// The distance slot of value v (distance - 1).
inline uint32_t dist_slot(uint32_t v) {
  uint32_t lo = 0, hi = 31;  // largest s in 0..31 with dist_table_[s] <= v
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) >> 1;
    if (dist_table_[mid] <= v)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Start of the slot tree for a length code: 3 bits at 0 for code 0, 4 bits
// at 8 and 24 for codes 1 and 2, 5 bits at 40, 72, 104 for codes 3 to 5 and
// at 136 for all longer matches.
inline uint32_t slot_tree_base(uint32_t len_code) {
  static const uint32_t base[7] = {0, 8, 24, 40, 72, 104, 136};
  return base[len_code < 6 ? len_code : 6];
}
inline uint32_t slot_tree_bits(uint32_t len_code) { return len_code == 0 ? 3 : len_code < 3 ? 4 : 5; }

// Match state: the last three symbols, two bits each, newest lowest.
inline uint32_t state_after_literal(uint32_t s) { return (s << 2) & 0x3C; }
inline uint32_t state_after_match(uint32_t s) { return (s * 4 + 1) & 0x3F; }
inline uint32_t state_after_short_rep(uint32_t s) { return (s * 4 + 2) & 0x3F; }
inline uint32_t state_after_rep_match(uint32_t s) { return (s * 4 + 3) & 0x3F; }

constexpr uint32_t kEndMatchValue = 64;
constexpr uint32_t kLenEscape = 143;  // the length symbol that announces a longer length
constexpr uint32_t kRleMinRun = 11;   // shorter runs in delta blocks are coded byte by byte

// The probabilities shared by the encoding and decoding sides of the length
// coder; both sides walk the same trees.
struct LenProbs {
  uint32_t len_choice1;
  uint32_t len_choice2;
  uint32_t len_low[8];
  uint32_t len_mid[8];
  uint32_t len_high[128];
};

class Model {
 public:
  uint32_t len_prices[32];
  uint32_t len_price_countdown;
  Coder* coder;
  uint32_t state_probs[64][3];
  uint32_t state;
  ISzAlloc* alloc;
  uint32_t rle_flag_prob;
  uint32_t (*lit_probs)[256];  // [context byte][tree node]
  uint32_t lit_ctx;
  uint32_t (*delta_probs)[256];  // created with the first delta block
  uint32_t rep_probs[64][3];
  uint32_t slot_probs[168];
  uint32_t escape_prob;
  uint32_t bit_prices[512];
  LenProbs len;
  uint32_t align_probs[29][16];

  // 0, or -1 when lit_probs cannot be allocated. Probabilities are set by Reset.
  int Init(Coder* coder, ISzAlloc* alloc);
  void Reset();
  void Destroy();

  void EncodeLiteral(uint32_t c);
  void EncodeRep0Len1();
  void EncodeRepDistMatch(uint32_t rep_index, uint32_t len_code);
  void EncodeMatch(uint32_t value, uint32_t len_code);  // value = distance - 1
  void EncodeInt(uint32_t v);

  void CompressLiterals(const uint8_t* bytes, uint32_t n);
  void CompressBad(const uint8_t* bytes, uint32_t n);
  void CompressRLE(const uint8_t* bytes, uint32_t n);
  void CompressDelta(const uint8_t* bytes, uint32_t n);

  // Prices in 1/128 bit.
  uint32_t GetLiteralPrice(uint32_t s, uint32_t ctx, uint32_t c) const;
  uint32_t GetRep0Len1Price(uint32_t s) const;
  uint32_t GetRepDistPrice(uint32_t s, uint32_t rep_index) const;
  uint32_t GetMatchDistPrice(uint32_t s, uint32_t value) const;
  uint32_t GetMatchLenPrice(uint32_t s, uint32_t len_code);
  void len_price_rebuild();

  uint32_t price1(uint32_t p) const { return bit_prices[p >> 3]; }
  uint32_t price0(uint32_t p) const { return bit_prices[(4096 - p) >> 3]; }

 private:
  void encode_tree(uint32_t* probs, uint32_t bits, uint32_t value);
  void encode_matchlen_1(uint32_t len_code);
  void encode_matchlen_2(uint32_t len_code);
  uint32_t tree_price(const uint32_t* probs, uint32_t bits, uint32_t value) const;
  void make_delta_probs();
};

// Fills the 512-entry price table: entry i is -log2((8i + 4) / 4096) in
// 1/128 bit, truncated.
void fill_bit_prices(uint32_t prices[512]);

// One decoded LZ symbol.
enum class SymbolKind : uint8_t { kLiteral, kMatch, kShortRep, kRepMatch, kEnd };
struct Symbol {
  SymbolKind kind;
  uint32_t value;     // literal byte, repeat index, or distance - 1
  uint32_t len_code;  // match length - 2 (matches and repeat matches)
};

// The decoding side: a range decoder and a raw-bit reader over blocks that
// MemIO fetches, and the decoder's own copy of every probability. A failure
// to fetch the next block inside a segment raises CSC_E_READ.
class SymbolDecoder {
 public:
  ISzAlloc* alloc;
  MemIO* io;
  uint8_t* range_buf;
  uint8_t* bits_buf;
  uint32_t range_len;  // bytes in the current blocks
  uint32_t bits_len;
  uint32_t range;
  uint32_t code;
  uint32_t range_pos;  // next byte to take from range_buf
  uint32_t bit_acc;
  uint32_t bit_count;  // bits waiting in bit_acc
  uint32_t bits_pos;
  uint64_t consumed;  // coded payload bytes of the blocks finished so far
  uint32_t rle_flag_prob;
  uint32_t (*lit_probs)[256];
  uint32_t (*delta_probs)[256];
  uint32_t rep_probs[64][3];
  uint32_t slot_probs[168];
  uint32_t align_probs[29][16];
  LenProbs len;
  uint32_t escape_prob;
  uint32_t lit_ctx;
  uint32_t state_probs[64][3];
  uint32_t state;

  // Allocates the two block buffers and lit_probs and sets every probability
  // to its start value; 0 or -1. Reads nothing.
  int Init(MemIO* io, ISzAlloc* alloc);
  void Destroy();
  // Reads the first block of the range-coded stream, then of the raw-bit
  // stream, and starts the range decoder on the first. 0, or CSC_E_FAIL when
  // a block cannot be read (a block that ends within the first five range
  // bytes makes the next one be fetched, which raises CSC_E_READ).
  int StartSegment();
  // At a segment end: passes over what is left of the segment's blocks,
  // then StartSegment. 0 or CSC_E_FAIL.
  int NextSegment();

  // Raw bits, most significant first (n 1 to 16).
  uint32_t coder_decode_direct(uint32_t n);
  // The raw-bit integer.
  uint32_t DecodeInt();

  inline uint32_t DecodeBit(uint32_t* p) {
    const uint32_t bound = (range >> kProbBits) * *p;
    uint32_t bit;
    if (code < bound) {
      range = bound;
      *p += (4095 - *p) >> kMoveBits;
      bit = 1;
    } else {
      code -= bound;
      range -= bound;
      *p -= *p >> kMoveBits;
      bit = 0;
    }
    if (range < kTopValue) {
      range <<= 8;
      code = (code << 8) | next_range_byte();
    }
    return bit;
  }
  // range and code live in registers for the whole tree: the probability
  // stores would otherwise force them through memory after every bit.
  inline uint32_t DecodeTree(uint32_t* probs, uint32_t bits) {
    uint32_t r = range, c = code, node = 1;
    for (uint32_t i = 0; i < bits; ++i) {
      uint32_t* p = &probs[node];
      const uint32_t pv = *p;
      const uint32_t bound = (r >> kProbBits) * pv;
      if (c < bound) {
        r = bound;
        *p = pv + ((4095 - pv) >> kMoveBits);
        node = node << 1 | 1;
      } else {
        c -= bound;
        r -= bound;
        *p = pv - (pv >> kMoveBits);
        node <<= 1;
      }
      if (r < kTopValue) {
        r <<= 8;
        c = (c << 8) | next_range_byte();
      }
    }
    range = r;
    code = c;
    return node - (1u << bits);
  }

  // One LZ symbol, match state updated (the end symbol included). A literal
  // also becomes the context byte; after any other symbol the caller sets
  // lit_ctx to the last byte it produced.
  void DecodeSymbol(Symbol* s);
  uint32_t decode_literal();
  uint32_t decode_matchlen_1();
  uint32_t decode_matchlen_2();
  // After the state bits 1 1: the length code and the value (distance - 1).
  void decode_match(uint32_t* value, uint32_t* len_code);
  // After the state bits 1 0 1: the repeat index and the length code.
  void decode_repdist_match(uint32_t* rep_index, uint32_t* len_code);

  // Block payloads (the count n is read and checked by the caller).
  void decode_literals(uint8_t* out, uint32_t n);
  void decode_stored(uint8_t* out, uint32_t n);
  // Run-length coded delta bytes; 0, or CSC_E_FAIL for a run at position 0
  // or when the table cannot be allocated.
  int decode_rle(uint8_t* out, uint32_t n);

 private:
  inline uint8_t next_range_byte() {
    const uint8_t b = range_buf[range_pos++];
    if (range_pos == range_len) fetch(kRangeStream);
    return b;
  }
  inline uint8_t next_bits_byte() {
    const uint8_t b = bits_buf[bits_pos++];
    if (bits_pos == bits_len) fetch(kBitsStream);
    return b;
  }
  void fetch(int stream_no);
  void reset_probs();
};

}  // namespace csc
