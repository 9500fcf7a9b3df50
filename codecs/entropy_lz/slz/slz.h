// slz: a streaming, compress-only DEFLATE encoder (RFC 1951) with the zlib
// (RFC 1950) and gzip (RFC 1952) wrappers. It writes only fixed-Huffman and
// stored blocks, so any inflater reads its output.
//
// Per stream: init once, encode any number of times (each call with the next
// piece of input and whether more follows), finish once. Every call writes to
// the buffer it is given and returns the bytes it wrote there; nothing checks
// the room, so the caller sizes its buffers for the worst case. Matches never
// reach into an earlier encode call's input; a fixed block may stay open
// across calls. The stream record holds the pending bits between calls.
#pragma once

#include <cstdint>

// Block states of a stream.
enum : uint16_t {
  SLZ_ST_INIT = 0,   // wrapper header not written yet
  SLZ_ST_EOB = 1,    // at a block boundary
  SLZ_ST_FIXED = 2,  // a fixed-Huffman block is open
  SLZ_ST_LAST = 3,   // the final fixed-Huffman block is open
  SLZ_ST_DONE = 4,   // the final block is closed
  SLZ_ST_END = 5,    // wrapper trailer written
};

// Container formats.
enum : uint8_t {
  SLZ_FMT_GZIP = 0,
  SLZ_FMT_ZLIB = 1,
  SLZ_FMT_DEFLATE = 2,
};

struct slz_stream {
  uint32_t queue;           // output bits not yet written, the oldest lowest
  uint32_t qbits;           // number of valid bits in the queue
  unsigned char* outbuf;    // next output byte of the current call
  uint16_t state;           // SLZ_ST_*
  uint8_t level : 1;        // 1: search matches; 0: stored blocks only
  uint8_t format : 2;       // SLZ_FMT_*
  uint8_t unused1 : 5;
  uint32_t crc32;           // CRC-32 (gzip, kept non-inverted) or Adler-32 (zlib)
  uint32_t ilen;            // input bytes encoded, modulo 2^32
};

// init: only bit 0 of level counts. Each returns 0.
int slz_rfc1951_init(slz_stream* strm, int level);
int slz_rfc1950_init(slz_stream* strm, int level);
int slz_rfc1952_init(slz_stream* strm, int level);

// encode: writes at out what in[0, ilen) gives and returns the byte count;
// more = 0 marks the stream's last input. The wrappers write their header
// first when it is still pending.
int slz_rfc1951_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more);
int slz_rfc1950_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more);
int slz_rfc1952_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more);

// finish: closes the stream (an empty final block when none was final),
// writes the pending bits and the wrapper's trailer; returns the byte count.
int slz_rfc1951_finish(slz_stream* strm, unsigned char* buf);
int slz_rfc1950_finish(slz_stream* strm, unsigned char* buf);
int slz_rfc1952_finish(slz_stream* strm, unsigned char* buf);

// Writes a wrapper's header (2 or 10 bytes), moves the stream to SLZ_ST_EOB
// and returns the byte count.
int slz_rfc1950_send_header(slz_stream* strm, unsigned char* buf);
int slz_rfc1952_send_header(slz_stream* strm, unsigned char* buf);

// Check values. The CRC-32 is kept without the usual inversions (start at 0,
// store as is); the result is the standard CRC-32. Adler-32 starts at 1.
uint32_t slz_crc32_by1(uint32_t crc, const unsigned char* buf, int len);
uint32_t slz_crc32_by4(uint32_t crc, const unsigned char* buf, int len);
uint32_t slz_adler32_by1(uint32_t crc, const unsigned char* buf, int len);
uint32_t slz_adler32_block(uint32_t crc, const unsigned char* buf, long len);

// Table set-up; runs before the program's entry, again only if asked.
void slz_make_crc_table(void);
void slz_prepare_dist_table(void);

namespace slz {

// One match reference: an offset into the current call's input and the four
// bytes found there.
struct ref {
  uint32_t pos;
  uint32_t word;
};

// Fills refs[0, count) with the entry that no position can match.
void reset_refs(ref* refs, long count);

// Writes one stored block of up to 65,535 of the len bytes at buf (final when
// more is 0 and all of them fit) at strm->outbuf, closing an open fixed block
// first; returns the input bytes it took.
unsigned copy_lit(slz_stream* strm, const void* buf, uint32_t len, int more);

}  // namespace slz
