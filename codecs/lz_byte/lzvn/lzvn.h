// LZVN: a raw stream of byte opcodes, each carrying up to a few literals and
// one match, ended by an 8-byte end-of-stream opcode. There is no header and
// no checksum; the decoder checks every opcode against its input and output.
#pragma once

#include <cstddef>
#include <cstdint>

// Decoder state, kept in the caller's scratch block so that decoding can be
// resumed with more input or output. All zero before the first call.
struct lzvn_decode_state {
  const uint8_t* src;        // next input byte
  const uint8_t* src_end;    // first byte after the input
  uint8_t* dst;              // next output byte
  uint8_t* dst_begin;        // matches may not reach before this
  uint8_t* dst_end;          // first byte after the output
  uint8_t* dst_current;      // for callers that drain output while decoding; unused here
  uint64_t L;                // literals of an interrupted opcode still to copy
  uint64_t M;                // match bytes of an interrupted opcode still to copy
  uint64_t D;                // distance of the interrupted match
  uint64_t d_prev;           // distance of the last opcode that carried one (0: none yet)
  uint64_t end_of_stream;    // 1 once the end-of-stream opcode has been consumed
};

// One entry of the encoder's match table: four recent input positions whose
// first bytes hash alike, with the 4-byte values read there, newest first.
struct lzvn_hash_entry {
  int32_t indices[4];
  uint32_t values[4];
};

// A match found by the encoder but not yet written (all zero: none).
struct lzvn_pending_match {
  int64_t m_begin;  // first input position it covers
  int64_t m_end;    // first position after it
  int64_t M;        // length
  int64_t D;        // distance
  int64_t K;        // gain: bytes saved over writing it as literals
};

// Encoder state; positions are offsets from `src`.
struct lzvn_encode_state {
  const uint8_t* src;
  int64_t src_begin;        // no position before this is read
  int64_t src_end;
  int64_t src_current;      // next position to search
  int64_t src_current_end;  // positions from here on are not searched
  int64_t src_literal;      // first input byte not yet written
  uint8_t* dst;
  uint8_t* dst_begin;
  uint8_t* dst_end;         // 8 bytes short of the buffer: room for end-of-stream
  lzvn_pending_match pending;
  int64_t d_prev;
  lzvn_hash_entry* table;   // kLzvnHashSize entries
};

constexpr size_t kLzvnHashBits = 14;
constexpr size_t kLzvnHashSize = size_t(1) << kLzvnHashBits;

size_t lzvn_decode_scratch_size();
size_t lzvn_encode_scratch_size();

// Decodes src into dst from a cleared state; returns the bytes written (the
// bytes before a failing opcode when the stream is bad or truncated).
size_t lzvn_decode_buffer_scratch(void* dst, size_t dst_size, const void* src, size_t src_size, void* scratch);
// Decodes as far as input, output and stream allow, updating the state.
void lzvn_decode(lzvn_decode_state* state);

// Encodes src into dst; returns the stream size (end-of-stream included) or 0
// when dst_size < 8, the stream does not fit, or src_size >= 2^32.
// work must hold lzvn_encode_scratch_size() bytes.
size_t lzvn_encode_buffer(void* dst, size_t dst_size, const void* src, size_t src_size, void* work);
// Searches positions from src_current to src_current_end, writing opcodes for
// everything before the literal position it leaves; stops early when the
// output limit would be passed.
void lzvn_encode(lzvn_encode_state* state);
