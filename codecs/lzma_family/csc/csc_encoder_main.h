// The object behind an encoder handle: types each 8 KiB sub-block, joins
// neighbours of one type into blocks, and codes each block with the filter
// and coder its type calls for.
#pragma once

#include <cstdint>

#include "csc_analyzer.h"
#include "csc_coder.h"
#include "csc_filters.h"
#include "csc_lz.h"
#include "csc_memio.h"
#include "csc_model.h"
#include "csc_props.h"

namespace csc {

class CSCEncoder {
 public:
  ISzAlloc* alloc;
  uint32_t forced_type;
  _CSCProps props;
  Filters filters;
  Coder coder;
  Model model;
  LZ lz;
  Analyzer analyzer;
  uint32_t segment_size;
  uint8_t analyse;

  int Init(const _CSCProps* props, MemIO* io, ISzAlloc* alloc);
  // One segment of at most segment_size bytes; the filters work in place.
  void Compress(uint8_t* bytes, uint32_t n);
  void compress_block(uint8_t* bytes, uint32_t n, uint32_t type);
  void WriteEOF();
  void Flush();
  uint64_t GetCompressedSize() const;
  void CheckFileType(const uint8_t* bytes, uint32_t n);
  void Destroy();
};

}  // namespace csc
