// yalz77: a stream of unsigned varints and literal bytes. Header: the
// uncompressed size. Tokens: odd v = literal run of v >> 1 bytes; even v,
// w = v >> 1: a match at distance w >> 3 of length (w & 7) + 4, or, when
// w & 7 is 0, of a second varint + 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lz77 {

// Compressor: buckets of the last `searchlen` positions of each 5-byte hash.
struct compress_t {
  std::vector<uint64_t> table;
  size_t searchlen;
  size_t blocksize;

  compress_t(size_t searchlen, size_t blocksize);
  // The whole stream for [begin, end): header and tokens.
  std::string feed(const unsigned char* begin, const unsigned char* end);
};

// Resumable decoder: feed the stream in any number of pieces. Throws
// std::runtime_error("Malformed data while uncompressing") on a bad stream.
struct decompress_t {
  std::string result;      // the output, sized from the header
  std::string remaining;   // input that followed the end of the stream

  // True when the stream is complete, false when more input is needed.
  bool feed(const unsigned char* begin, const unsigned char* end);

 private:
  enum class state { header, token, literals, match_length };
  state st = state::header;
  uint64_t value = 0;  // varint being read
  unsigned shift = 0;
  size_t pos = 0;      // bytes produced
  size_t owed = 0;     // literal bytes still to copy
  uint64_t distance = 0;

  bool read_varint(const unsigned char*& p, const unsigned char* end);
  bool complete(const unsigned char* p, const unsigned char* end);
  void copy_match(uint64_t length_code);
};

// Reads the header varint of a stream; false when it is cut or malformed.
bool read_header(const unsigned char* begin, const unsigned char* end, uint64_t& size);

}  // namespace lz77
