// Block framing of csc's two coded streams over the caller's stream records.
//
// A block is one header byte (bit 7: the stream number, 1 range-coded, 0 raw
// bits; bit 6: a full block of block_size bytes), a 3-byte big-endian payload
// size when bit 6 is clear, then the payload. The encoder writes each
// stream's blocks as its buffer fills; the decoder asks for blocks of one
// stream at a time and keeps blocks of the other stream it meets on the way.
#pragma once

#include <cstdint>

#include "csc_common.h"

namespace csc {

struct QueuedBlock {
  QueuedBlock* next;
  uint32_t length;
  uint32_t pad;
  // The payload follows the 16-byte head in the same allocation.
  uint8_t* payload() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct BlockQueue {
  QueuedBlock* head = nullptr;
  QueuedBlock* tail = nullptr;
};

struct MemIO {
  uint32_t block_size;
  ISzAlloc* alloc;
  BlockQueue range_queue;  // range blocks read ahead while looking for a raw-bit block
  BlockQueue bits_queue;   // raw-bit blocks read ahead while looking for a range block
  void* stream;            // CSCWriteStream (encoder) or CSCReadStream (decoder)

  void Init(void* stream, uint32_t block_size, ISzAlloc* alloc);
  // Writes one block; returns size, or -1 when the stream took fewer bytes.
  int WriteBlock(const uint8_t* bytes, uint32_t size, int stream_no);
  // Reads the next block of stream_no into dst (block_size bytes of room);
  // returns its length (also stored in *size), or -1 on a short read, a bad
  // header or size, or a failed allocation.
  int ReadBlock(uint8_t* dst, uint32_t* size, int stream_no);
  // Releases every queued block.
  void Destroy();

 private:
  bool read_exact(void* dst, uint32_t n);
};

}  // namespace csc
