// The LZ77 symbol coder of encodings 3 and 4 and its decoder, and the coder
// that picks one of the four at run time.
//
// Alphabet (842 symbols):
//   0-255                      literal byte
//   256 + 16 r + ls            match at the r-th most recent distance (r 0-3)
//   320 + 16 ds + ls           match at a new distance D, ds the `dc` slot of D - 1
//   832                        Huffman escape (3-bit ageing type follows)
//   833                        literal equal to the byte at the most recent distance
//   834-841                    never coded
// Length value v = len - min up to 100, len - min + 4 above; 101-104 are
// data-table records of v - 100 byte elements (distance = element count).
// ls is the `lc2` slot of v, 15 above 600. After the symbol: the length extra
// bits, then for a new distance the distance extra bits (of D - 1).
#pragma once

#include <cstdint>

#include "tor_arith.h"
#include "tor_bytecoder.h"
#include "tor_huffman.h"

template <class Coder>
struct LZ77_Coder : Coder {
  using Base = Coder;  // the entropy coder
  // Distances minus 1, most recent first; -1 is never referred to.
  int repdist[4] = {-1, -1, -1, -1};

  LZ77_Coder(int /*method*/, tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : Coder(cb, aux, chunk_, reserve) {}

  int encode(int len, const uint8_t* current, const uint8_t* match, int min) {
    if (len < min) {
      const uint8_t b = *current;
      const int f = repdist[0];
      Coder::encode(f >= 0 && b == current[-(f + 1)] ? 833 : b);
      return 0;
    }
    encode_match(len - min, int(current - match - 1));
    return 1;
  }

  // length = len - min (or a table record's element size + 0x3FFFFFFF),
  // dist = D - 1.
  void encode_match(int length, int dist) {
    unsigned base;
    if (dist == repdist[0]) {
      base = 256;
    } else if (dist == repdist[1]) {
      repdist[1] = repdist[0], repdist[0] = dist;
      base = 272;
    } else if (dist == repdist[2]) {
      repdist[2] = repdist[1], repdist[1] = repdist[0], repdist[0] = dist;
      base = 288;
    } else if (dist == repdist[3]) {
      repdist[3] = repdist[2], repdist[2] = repdist[1], repdist[1] = repdist[0], repdist[0] = dist;
      base = 304;
    } else {
      repdist[3] = repdist[2], repdist[2] = repdist[1], repdist[1] = repdist[0], repdist[0] = dist;
      base = 0;
    }
    uint32_t v = uint32_t(length);
    if (v >= 0x40000000u) {
      v = v - 0x3FFFFFFFu + 100;  // table record: 101-104
      repdist[0] = -1;
    } else if (v > 100) {
      v += 4;
    }
    const unsigned ls = v > 600 ? 15 : lc2.slot(v);
    if (base) {
      Coder::encode(base + ls);
      Coder::encode_bits(int(lc2.bits[ls]), v - lc2.base[ls]);
    } else {
      const unsigned ds = dc.slot(uint32_t(dist));
      Coder::encode(320 + 16 * ds + ls);
      Coder::encode_bits(int(lc2.bits[ls]), v - lc2.base[ls]);
      Coder::encode_bits(int(dc.bits[ds]), uint32_t(dist) - dc.base[ds]);
    }
  }
  // A table of `count` elements of `size` bytes starts at the current position.
  void encode_table(int size, int count) { encode_match(size + 0x3FFFFFFF, count - 1); }
  void before_shift(uint8_t*) {}
  // Bytes at the old distances may have moved: no 833 until the next match.
  void after_shift(uint8_t*) { repdist[0] = -1; }
  int finish() { return Coder::finish(); }
};

// All four coders; the encoding method picks the one used (min 2 always).
struct LZ77_DynamicCoder {
  bool repdist_flag;   // method 3 or 4: the coder has repeated distances
  bool repdist_flag2;
  int method;
  LZ77_ByteCoder byte_coder;
  LZ77_BitCoder bit_coder;
  LZ77_Coder<HuffmanEncoder<832>> huffman_coder;
  LZ77_Coder<ArithCoder<832>> arith_coder;

  LZ77_DynamicCoder(int m, tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : repdist_flag(m == 3 || m == 4),
        repdist_flag2(m == 3 || m == 4),
        method(m),
        byte_coder(m, cb, aux, m == 1 ? chunk_ : 0, reserve),
        bit_coder(m, cb, aux, m == 2 ? chunk_ : 0, reserve),
        huffman_coder(m, cb, aux, m == 3 ? chunk_ : 0, reserve),
        arith_coder(m, cb, aux, m == 4 ? chunk_ : 0, reserve) {}

  // The selected coder's output stream.
  OutputByteStream& stream() {
    switch (method) {
      case 1: return byte_coder;
      case 2: return bit_coder;
      case 3: return huffman_coder;
      default: return arith_coder;
    }
  }
  const OutputByteStream& stream() const { return const_cast<LZ77_DynamicCoder*>(this)->stream(); }

  int encode(int len, const uint8_t* current, const uint8_t* match, int min) {
    switch (method) {
      case 1: return byte_coder.encode(len, current, match, 2);
      case 2: return bit_coder.encode(len, current, match, 2);
      case 3: return huffman_coder.encode(len, current, match, 2);
      default: return arith_coder.encode(len, current, match, 2);
    }
  }
  void encode_match(int length, int dist) {
    if (method == 3) huffman_coder.encode_match(length, dist);
    else if (method == 4) arith_coder.encode_match(length, dist);
    else tor_fatal(TOR_ERROR_METHOD, "Fatal error: encode_table() isn't implemented in this coder");
  }
  void encode_table(int size, int count) {
    switch (method) {
      case 1: byte_coder.encode_table(size, count);
      case 2: bit_coder.encode_table(size, count);
      case 3: huffman_coder.encode_table(size, count); break;
      default: arith_coder.encode_table(size, count); break;
    }
  }
  void put8(unsigned c) { stream().put8(c); }
  void put32(uint32_t v) { stream().put32(v); }
  void flush() { stream().flush(); }
  int finish() {
    switch (method) {
      case 1: return byte_coder.finish();
      case 2: return bit_coder.finish();
      case 3: return huffman_coder.finish();
      default: return arith_coder.finish();
    }
  }
  int error() const { return stream().error(); }
  uint64_t outsize() const { return stream().outsize(); }
  void before_shift(uint8_t*) {}
  void after_shift(uint8_t* p) {
    if (method == 3) huffman_coder.after_shift(p);
    else if (method == 4) arith_coder.after_shift(p);
  }
};

// Item reader of encodings 3 and 4 over HuffmanDecoder<832> or
// ArithDecoder<832>: the same return convention as the byte and bit readers.
// Distances are kept in a history of 128 entries of which the last four
// count; when it is full the last three move to its start.
template <class Decoder>
struct LZ77_Decoder : Decoder {
  uint32_t min;
  uint32_t history[128] = {};  // real distances; the four zeros are never referred to by valid streams
  int last = 3;                // index of the most recent distance

  LZ77_Decoder(tor_callback cb, void* aux, uint32_t bufsize, int minlen) : Decoder(cb, aux, bufsize), min(uint32_t(minlen)) {}

  uint32_t decode(uint32_t& dist) {
    if (Decoder::failed()) return kBadItem;
    const unsigned s = Decoder::decode();
    if (s < 256) {
      dist = s;
      return 0;
    }
    if (s >= 832) {
      // 833: the byte at the most recent distance (a zero distance before
      // the first match is refused by the loop); the rest are never written.
      if (s != 833) return kBadItem;
      dist = history[last];
      return 1;
    }
    const unsigned ls = s & 15;
    const uint32_t v = lc2.base[ls] + Decoder::decode_bits(int(lc2.bits[ls]));
    if (s < 320) {
      const int r = int(s - 256) >> 4;
      const uint32_t d = history[last - r];
      for (int i = last - r; i < last; ++i) history[i] = history[i + 1];
      history[last] = d;
      dist = d;
    } else {
      const unsigned ds = (s - 320) >> 4;
      const uint32_t d = dc.base[ds] + Decoder::decode_bits(int(dc.bits[ds])) + 1;
      if (last == 127) {
        history[0] = history[125], history[1] = history[126], history[2] = history[127];
        last = 2;
      }
      history[++last] = d;
      dist = d;
    }
    if (Decoder::failed()) return kBadItem;
    if (v <= 100) return v + min;
    if (v <= 104) return kTorEndLength + (v - 100);
    return v + min - 4;
  }
};
