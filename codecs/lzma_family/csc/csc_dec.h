// The object behind a decoder handle: reads block types and payloads, runs
// the LZ decoder or the special decoders, undoes the filters on the output
// and keeps its window in step with the encoder's.
#pragma once

#include <cstdint>

#include "csc_filters.h"
#include "csc_memio.h"
#include "csc_model.h"

namespace csc {

class CSCDecoder {
 public:
  ISzAlloc* alloc;
  MemIO* io;
  Filters* filters;
  SymbolDecoder sd;
  uint32_t reps[4];
  uint32_t window_size;
  uint8_t* window;  // window_size + 8 bytes, zero-filled
  uint32_t wnd_pos;
  uint32_t last_type;  // type of the block Decompress read last

  // Reads the first block of each stream; 0, or -1 on any failure (what was
  // set up is released).
  int Init(MemIO* io, uint32_t window_size, ISzAlloc* alloc);
  void Destroy();
  // Decodes one block and the continuation after it into out (capacity
  // cap); *produced 0 marks the end of the stream. 0 or a negative code;
  // a stream that ends inside a segment raises CSC_E_READ.
  int Decompress(uint8_t* out, uint32_t* produced, uint32_t cap);
  int lz_decode(uint8_t* out, uint32_t* produced, uint32_t cap);
  void lz_copy2dict(const uint8_t* bytes, uint32_t n);
  // Coded payload bytes of the blocks finished so far.
  uint64_t consumed() const { return sd.consumed; }
};

}  // namespace csc
