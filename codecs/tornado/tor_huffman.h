// Semi-adaptive Huffman coding of the 842-symbol alphabet (encoding 3).
// Encoder and decoder count the symbols they code and rebuild the same code
// from the counts at the same points; the code is never sent. The encoder
// marks a rebuild with the escape symbol and a 3-bit ageing type, after which
// both sides scale their counts down. Codes are least-significant-bit first:
// bit k of a code is the branch taken at depth k.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "tor_streams.h"

enum CodecDirection { Encoder = 0, Decoder = 1 };

struct HuffmanTree {
  static constexpr int kMaxSymbols = 2048;
  static constexpr int kFirstBits = 11;    // first-level table index bits
  static constexpr int kMaxCodeBits = 32;  // longest code a decoder accepts
  static constexpr uint32_t kMaxCount = 1u << 20;  // counts packed with 11 symbol bits in the sort

  CodecDirection direction = Encoder;
  int n = 0;
  uint32_t counts[kMaxSymbols];
  uint32_t max_bits = 0;     // decoder: length of the longest code
  uint32_t second_bits = 0;  // decoder: index bits of the allocated second-level table
  uint8_t lengths[kMaxSymbols];
  uint32_t codes[kMaxSymbols];      // encoder: code values; also the sort scratch
  int32_t first[1 << kFirstBits];   // decoder: symbol, or -1: look in `second`
  int16_t* second = nullptr;        // decoder: 2^max_bits entries

  HuffmanTree() = default;
  ~HuffmanTree() { std::free(second); }
  HuffmanTree(const HuffmanTree&) = delete;
  HuffmanTree& operator=(const HuffmanTree&) = delete;

  // All n counts 1, then a tree (type 0 leaves counts of 1 as they are).
  void init(CodecDirection dir, int symbols);
  // Builds the code (encoder) or the lookup tables (decoder) from the counts,
  // then ages every count of 2 or more by the type: c -= max(1, c / d) with d
  // = 2, 3, 4, 6, 8, 10, 12, 16 for types 0-7; other types age nothing. A
  // decoder whose counts reach 2^20 or whose code would pass 32 bits ends the
  // call with -7 (only corrupt streams get there); a second-level table that
  // cannot grow ends it with -5.
  void build_tree(int type);
};

// Escape symbol ESCAPE (832), 10 symbols above it (842 in all).
template <int ESCAPE>
struct HuffmanEncoder : OutputBitStream {
  static constexpr int kSymbols = ESCAPE + 10;
  HuffmanTree tree;
  int countdown = 1250;  // symbols until the next rebuild (the first after 1,249)

  HuffmanEncoder(tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : OutputBitStream(cb, aux, chunk_, reserve) {
    tree.init(Encoder, kSymbols);
  }

  void encode(unsigned symbol) {
    if (--countdown == 0) {
      putbits(tree.lengths[ESCAPE], tree.codes[ESCAPE]);
      putbits(3, 3);
      tree.build_tree(3);
      countdown = 5000;
    }
    tree.counts[symbol]++;
    putbits(tree.lengths[symbol], tree.codes[symbol]);
  }
  // Extra bits as a plain bit field.
  void encode_bits(int n, uint32_t v) { putbits(n, v); }
  // Cost of a symbol in bits (its code length).
  uint32_t symbol_bits(unsigned symbol) const { return tree.lengths[symbol]; }
};

template <int ESCAPE>
struct HuffmanDecoder : InputBitStream {
  static constexpr int kSymbols = ESCAPE + 10;
  HuffmanTree tree;

  HuffmanDecoder(tor_callback cb, void* aux, uint32_t bufsize) : InputBitStream(cb, aux, bufsize) {
    tree.init(Decoder, kSymbols);
  }

  unsigned decode() {
    for (;;) {
      needbits();
      int s = tree.first[bitbuf & ((1u << HuffmanTree::kFirstBits) - 1)];
      if (s < 0) s = tree.second[bitbuf & ((uint64_t(1) << tree.max_bits) - 1)];
      const int len = tree.lengths[s];
      bitbuf >>= len;
      bitcount -= len;
      if (s != ESCAPE) {
        tree.counts[s]++;
        return unsigned(s);
      }
      tree.build_tree(int(getbits(3)));
    }
  }
  uint32_t decode_bits(int n) { return getbits(n); }
  bool failed() const { return false; }
};
