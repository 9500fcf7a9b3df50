// Tornado: an LZ77 codec with four entropy coders (byte-aligned items, 9-bit
// symbols with extra bits, semi-adaptive Huffman, adaptive arithmetic) chosen
// by sixteen presets, working as a stream transformer over a callback.
//
// Stream: a 6-byte header, then the coded data with no further framing:
//   byte 0     encoding: 1 byte coder, 2 bit coder, 3 Huffman, 4 arithmetic
//   byte 1     minimum match length the decoder adds to every coded length
//   bytes 2-5  window size in bytes, little-endian (the decoder's window is
//              at least 256 KiB; sizes above 1 GiB are refused)
// The data end with an end marker (a match of length and distance
// 0x3FFFFFFF).
#pragma once

#include <cstdint>

// The codec's only way to the outside: (operation, buffer, size, caller's
// record) -> result. Operations: "init", "read" (bytes delivered, 0 at the end
// of input), "write" (negative = error, else accepted), "quasiwrite",
// "progress", "done". A negative "read" or "write" result ends the call with
// that value.
using tor_callback = int (*)(const char* what, void* buf, int size, void* auxdata);

constexpr int TOR_ERROR_METHOD = -2;    // invalid or unsupported method
constexpr int TOR_ERROR_MEMORY = -5;    // a buffer could not be allocated
constexpr int TOR_ERROR_HEADER = -6;    // the stream ends inside its header
constexpr int TOR_ERROR_DATA = -7;      // corrupt or cut stream
constexpr int TOR_ERROR_CALLBACK = -8;  // operation the callback does not serve

// One compression setting: coder, match finder and its tables, parser,
// window. Fourteen signed 32-bit fields in this order.
struct PackMethod {
  int32_t preset;              // row number in the preset tables
  int32_t encoding;            // 1 byte, 2 bit, 3 Huffman, 4 arithmetic coder
  int32_t table_detection;     // low byte non-zero: delta-code numeric tables
  int32_t hash_row_width;      // candidates kept per hash row
  int32_t hash_size;           // main hash table bytes, read as unsigned
  int32_t match_finder;        // 10 x family + minimum match length
  int32_t buffer;              // window size
  int32_t parser;              // 1 greedy, 2 lazy, 4 optimal
  int32_t hash3;               // 0 none, 1 or 2: short-match hashes
  int32_t shift;               // window move: 0 auto, -1 keep 2 bytes, -n keep n
  int32_t update_step;         // hash one position in this many inside a match
  int32_t aux_hash_size;       // auxiliary finder's hash bytes
  int32_t aux_hash_row_width;  // auxiliary finder's row width
  int32_t immediate_length;    // optimal parser takes matches this long at once
};

// One-shot compression with preset `method` (1-16 are the levels; 21-27 fast
// byte and bit settings). Returns the bytes written, header included, or 0.
// Uses static state: one call at a time.
uint32_t tor_compress(uint8_t method, const uint8_t* in, uint32_t insize, uint8_t* out, uint32_t outsize);

// One-shot decompression. Returns the bytes written, also after an error.
// Uses static state: one call at a time.
uint32_t tor_decompress(const uint8_t* in, uint32_t insize, uint8_t* out, uint32_t outsize);

// Streaming compression of `m` (adapted in place to the window used). With
// bytes == -1 the input comes through "read"; with bytes >= 0, `buf` holds the
// input (and is overwritten by the delta-coded tables). 0 or a negative code.
int tor_compress(PackMethod& m, tor_callback callback, void* auxdata, void* buf, int bytes);

// Streaming decompression: reads the header, then decodes. `buf` and `bytes`
// are ignored. 0 or a negative code.
int tor_decompress(tor_callback callback, void* auxdata, void* buf, int bytes);

// The memory source and destination of the one-shot functions.
struct ReadWriteRecord {
  uint32_t inpos;    // bytes handed out by "read"
  uint32_t insize;
  uint32_t outpos;   // bytes accepted by "write"
  uint32_t outsize;
  const uint8_t* inbuf;
  uint8_t* outbuf;
};

// "init" resets the positions; "read" copies what is left, up to size;
// "write" refuses (0, nothing copied) a block that does not fit whole; "done"
// answers 0; everything else -8.
int ReadWriteCallback(const char* what, void* buf, int size, void* r);
