// Independent LZMA and LZMA2 coders: the installed liblzma, used by the tests
// as the reference encoder and a strict reference decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzma_oracle {

using bytes = std::vector<uint8_t>;

struct lzma1_options {
  uint32_t preset = 6;
  int lc = -1;  // -1: the preset's
  int lp = -1;
  int pb = -1;
  uint32_t dict = 0;  // 0: the preset's
  bool end_marker = false;
};

// The properties byte and dictionary the options give (after the preset).
struct properties {
  unsigned lc, lp, pb;
  uint32_t dict;
};
properties resolve(const lzma1_options& o);

// The 5-byte properties header: (pb * 5 + lp) * 9 + lc, then the dictionary
// size, little-endian.
bytes header(const properties& p);

// A raw LZMA1 stream (no header), with or without the end marker. Fails the
// test on a liblzma error.
bytes encode_lzma1(const bytes& in, const lzma1_options& o);
// header(resolve(o)) followed by encode_lzma1(in, o).
bytes encode_with_header(const bytes& in, const lzma1_options& o);

// Strict raw LZMA1 decode of exactly `size` bytes: no end marker allowed, and
// the stream must end where the content does. False on any liblzma error.
bool decode_lzma1(const bytes& stream, const properties& p, uint64_t size, bytes& out);

// The .lzma (LZMA_Alone) file of liblzma: properties at bytes 0-4, the
// 64-bit size field (unknown: all ones) at 5-12, the stream with its end
// marker from byte 13.
bytes encode_alone(const bytes& in, uint32_t preset);

// Raw LZMA2 streams (the chunk sequence with its end byte).
bytes encode_lzma2(const bytes& in, uint32_t preset, uint32_t dict = 0);
// False on any liblzma error or when the output would exceed max_size.
bool decode_lzma2(const bytes& stream, uint32_t dict, size_t max_size, bytes& out);

}  // namespace lzma_oracle
