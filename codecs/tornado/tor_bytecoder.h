// The byte coder (encoding 1) and bit coder (encoding 2): their writers and
// their item readers.
//
// Byte coder: items in groups of 16, each group preceded by a 32-bit flag word
// whose bit pair 2i, 2i+1 gives the kind of item i. With L = len - min and
// D the distance:
//   00 literal: the byte
//   01 L <= 15, D <= 4,095:     16 bits, D in bits 0-11, L in 12-15
//   10 L <= 63, D <= 262,143:   24 bits, D in bits 0-17, L in 18-23
//   11 any other: [0xFF, D >> 24 when D >= 2^24] [0xFE, L >> 8 as 3 bytes
//      when L >= 254] then 4 bytes: L (or L & 0xFF) low, D & 0xFFFFFF above.
// Bit coder: a 9-bit symbol per item: 0-255 a literal; 256 + 32 ls + ds a
// match, ls the `lc` slot of L (7 above 600), ds the `dc` slot of D, then the
// extra bits of ls, then those of ds.
#pragma once

#include <cstdint>

#include "tor_streams.h"

// Item readers return 0 for a literal (its byte in `dist`), else the match
// length with the minimum added (distance in `dist`); lengths of 0x3FFFFFFF
// and above are the end marker and table records. kBadItem marks a symbol no
// encoder writes.
constexpr uint32_t kTorEndLength = 0x3FFFFFFF;
constexpr uint32_t kBadItem = 0xFFFFFFFF;

struct LZ77_ByteCoder : OutputByteStream {
  uint32_t flags = 0;    // flag word under construction
  uint32_t mult = 0;     // value of the next item's bit pair; 0 starts a new word
  uint32_t scratch = 0;  // where the pending-word pointer points before the first item

  LZ77_ByteCoder(int /*method*/, tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : OutputByteStream(cb, aux, chunk_, reserve) {
    anchor = reinterpret_cast<uint8_t*>(&scratch);
  }

  int encode(int len, const uint8_t* current, const uint8_t* match, int min) {
    mult *= 4;
    if (mult == 0) {
      mem::store_le32(anchor, flags);
      anchor = output;
      output += 4;
      flags = 0;
      mult = 1;
    }
    if (len < min) {
      put8(*current);
      return 0;
    }
    const uint32_t L = uint32_t(len - min), D = uint32_t(current - match);
    if (L <= 15 && D <= 4095) {
      put16(D | L << 12);
      flags += mult;
    } else if (L <= 63 && D <= 262143) {
      put24(D | L << 18);
      flags += mult * 2;
    } else {
      flags += mult * 3;
      if (D >= 16777216) {
        put8(0xFF);
        put8(D >> 24);
      }
      if (L >= 254) {
        put8(0xFE);
        put24(L >> 8);
        put32((L & 0xFF) | D << 8);
      } else {
        put32(L | D << 8);
      }
    }
    return 1;
  }
  [[noreturn]] void encode_table(int, int) {
    tor_fatal(TOR_ERROR_METHOD, "Fatal error: encode_table() isn't implemented in this coder");
  }
  void before_shift(uint8_t*) {}
  void after_shift(uint8_t*) {}
  int finish() {
    mem::store_le32(anchor, flags);
    return OutputByteStream::finish(-1);
  }
};

struct LZ77_BitCoder : OutputBitStream {
  LZ77_BitCoder(int /*method*/, tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : OutputBitStream(cb, aux, chunk_, reserve) {}

  int encode(int len, const uint8_t* current, const uint8_t* match, int min) {
    if (len < min) {
      putbits(9, *current);
      return 0;
    }
    const uint32_t L = uint32_t(len - min), D = uint32_t(current - match);
    const unsigned ls = L > 600 ? 7 : lc.slot(L), ds = dc.slot(D);
    putbits(9, 256 + 32 * ls + ds);
    putbits(int(lc.bits[ls]), L - lc.base[ls]);
    putbits(int(dc.bits[ds]), D - dc.base[ds]);
    return 1;
  }
  [[noreturn]] void encode_table(int, int) {
    tor_fatal(TOR_ERROR_METHOD, "Fatal error: encode_table() isn't implemented in this coder");
  }
  void before_shift(uint8_t*) {}
  void after_shift(uint8_t*) {}
  int finish() { return OutputBitStream::finish(); }
};

struct LZ77_ByteDecoder : InputByteStream {
  uint32_t flags = 0;
  int left = 0;  // items left under the current flag word
  uint32_t min;

  LZ77_ByteDecoder(tor_callback cb, void* aux, uint32_t bufsize, int minlen)
      : InputByteStream(cb, aux, bufsize), min(uint32_t(minlen)) {}

  uint32_t decode(uint32_t& dist) {
    if (left == 0) {
      flags = get32();
      left = 16;
    }
    need();
    const uint32_t kind = flags & 3;
    flags >>= 2;
    --left;
    switch (kind) {
      case 0:
        dist = *ptr++;
        return 0;
      case 1: {
        const uint32_t v = mem::load_le16(ptr);
        ptr += 2;
        dist = v & 0xFFF;
        return (v >> 12) + min;
      }
      case 2: {
        const uint32_t v = mem::load_le32(ptr) & 0xFFFFFF;
        ptr += 3;
        dist = v & 0x3FFFF;
        return (v >> 18) + min;
      }
      default: {
        uint32_t high = 0;
        if (*ptr == 0xFF) {
          high = uint32_t(ptr[1]) << 24;
          ptr += 2;
          need();  // up to 8 more bytes follow
        }
        uint32_t L;
        if (*ptr == 0xFE) {
          const uint32_t w = mem::load_le32(ptr + 4);
          L = (mem::load_le32(ptr + 1) & 0xFFFFFF) << 8 | (w & 0xFF);
          dist = (w >> 8) | high;
          ptr += 8;
        } else {
          const uint32_t w = mem::load_le32(ptr);
          L = w & 0xFF;
          dist = (w >> 8) | high;
          ptr += 4;
        }
        return L + min;
      }
    }
  }
};

struct LZ77_BitDecoder : InputBitStream {
  uint32_t min;

  LZ77_BitDecoder(tor_callback cb, void* aux, uint32_t bufsize, int minlen)
      : InputBitStream(cb, aux, bufsize), min(uint32_t(minlen)) {}

  uint32_t decode(uint32_t& dist) {
    const uint32_t s = getbits(9);
    if (s < 256) {
      dist = s;
      return 0;
    }
    const unsigned ls = (s >> 5) & 7, ds = s & 31;
    const uint32_t L = lc.base[ls] + getbits(int(lc.bits[ls]));
    dist = dc.base[ds] + getbits(int(dc.bits[ds]));
    return L + min;
  }
};
