/*
 * Carries two interleaved streams of coded blocks over one byte stream supplied by the caller. The
 * writer sends each block at once; the reader serves one stream per call and parks blocks of the
 * other in a queue until they are asked for. Destroy frees whatever is still parked.
 */
#include "csc_memio.h"

#include <cstring>
#include <initializer_list>

namespace csc {

void MemIO::Init(void* s, uint32_t size, ISzAlloc* a) {
  block_size = size;
  alloc = a;
  range_queue = {};
  bits_queue = {};
  stream = s;
}

int MemIO::WriteBlock(const uint8_t* bytes, uint32_t size, int stream_no) {
  auto* out = static_cast<CSCWriteStream*>(stream);
  uint8_t header[4];
  uint32_t header_len = 1;
  header[0] = uint8_t(stream_no << 7);
  if (size == block_size) {
    header[0] |= 0x40;
  } else {
    // Only a block that is not full spells out its size, high byte first: 0x012345 goes out as 01
    // 23 45, so a size has to fit in 24 bits.
    header[1] = uint8_t(size >> 16);
    header[2] = uint8_t(size >> 8);
    header[3] = uint8_t(size);
    header_len = 4;
  }
  if (out->Write(out, header, header_len) != header_len) return -1;
  if (out->Write(out, bytes, size) != size) return -1;
  return int(size);
}

bool MemIO::read_exact(void* dst, uint32_t n) {
  auto* in = static_cast<CSCReadStream*>(stream);
  uint64_t got = n;
  in->Read(in, dst, &got);
  return got == n;
}

int MemIO::ReadBlock(uint8_t* dst, uint32_t* size, int stream_no) {
  BlockQueue& mine = stream_no ? range_queue : bits_queue;
  // Queued blocks came before anything still unread, so they are served first to keep the stream
  // in order.
  if (QueuedBlock* b = mine.head) {
    mine.head = b->next;
    // An emptied queue needs a null tail too, or the next append would link to a freed block.
    if (!mine.head) mine.tail = nullptr;
    const uint32_t n = b->length;
    std::memcpy(dst, b->payload(), n);
    free_bytes(alloc, b);
    *size = n;
    return int(n);
  }
  for (;;) {
    uint8_t header[3];
    if (!read_exact(header, 1)) return -1;
    uint32_t n;
    if (header[0] & 0x40) {
      n = block_size;
      if (n == 0) return -1;
    } else {
      // The size bytes are read over header[0], so the flag byte is kept aside for the stream
      // test.
      const uint8_t h = header[0];
      if (!read_exact(header, 3)) return -1;
      n = uint32_t(header[0]) << 16 | uint32_t(header[1]) << 8 | header[2];
      if (n == 0 || n > block_size) return -1;
      header[0] = h;
    }
    const int s = header[0] >> 7;
    if (s == stream_no) {
      if (!read_exact(dst, n)) return -1;
      *size = n;
      return int(n);
    }
    auto* b = static_cast<QueuedBlock*>(alloc_bytes(alloc, sizeof(QueuedBlock) + n));
    if (!b) return -1;
    if (!read_exact(b->payload(), n)) {
      free_bytes(alloc, b);
      return -1;
    }
    b->next = nullptr;
    b->length = n;
    BlockQueue& other = s ? range_queue : bits_queue;
    if (other.tail)
      other.tail->next = b;
    else
      other.head = b;
    other.tail = b;
  }
}

void MemIO::Destroy() {
  for (BlockQueue* q : {&range_queue, &bits_queue}) {
    while (QueuedBlock* b = q->head) {
      q->head = b->next;
      free_bytes(alloc, b);
    }
    q->tail = nullptr;
  }
}

}  // namespace csc
