// A plain, slow LZMA symbol lister: decodes a raw LZMA stream and reports
// every symbol (kind, length, distance) beside the bytes it produces. Kept
// independent of the codecs' decoders so that tests can check what an
// encoder chose, not only that its output decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzma_symbols {

enum class kind { literal, match, repeat, short_repeat, end_marker };

struct symbol {
  kind k;
  uint32_t length;    // 1 for literals and single-byte repeats
  uint32_t distance;  // bytes back (1 = the previous byte); 0 for literals
  unsigned rep;       // for repeats: which recent distance (0..3)
};

struct listing {
  std::vector<symbol> symbols;
  std::vector<uint8_t> output;
  bool ok = false;            // decoded to the requested size, or to the end marker
  bool end_marker = false;
  uint32_t final_code = 0;    // the range decoder's code after the last symbol
  size_t input_used = 0;
  std::string error;          // why it stopped, when !ok
};

struct params {
  unsigned lc = 3, lp = 0, pb = 2;
  uint32_t dict = 1u << 24;
};

// Lists until `size` bytes are produced or the end marker is read (use
// UINT64_MAX for streams that end with it). Stops at the first fault.
listing list(const uint8_t* stream, size_t stream_size, const params& p, uint64_t size);
// The same for a 5-byte properties header followed by the stream.
listing list_with_header(const std::vector<uint8_t>& data, uint64_t size);

// Symbols in a compact text form for test messages: "L'a' M3,6 R0:4 S ...".
std::string describe(const std::vector<symbol>& symbols);

// Each match and repeat checked against the input it was made from: its
// bytes must equal those at its distance back. "" when all agree, else the
// first that does not, described.
std::string first_false_match(const std::vector<symbol>& symbols, const std::vector<uint8_t>& input);

}  // namespace lzma_symbols
