/*
 * Splits each segment into 8 KiB sub-blocks, picks a type for each and joins equal neighbours into
 * blocks. A block is written as its type, its payload and an integer that is 1 after the segment's
 * last block and 0 otherwise. Literal, stored and delta blocks also pass through the LZ stage,
 * just to enter their bytes in the window and keep it in step with the decoder's. After the last
 * segment the caller writes the end block and flushes.
 */
#include "csc_encoder_main.h"

#include <algorithm>
#include <cstdio>

namespace csc {

namespace {
constexpr uint32_t kSubBlock = 8192;
}

// LZ comes last because its Init resets the model, which is itself set up on the coder. A failure
// releases the stages before it.
int CSCEncoder::Init(const _CSCProps* p, MemIO* io, ISzAlloc* a) {
  alloc = a;
  segment_size = p->segment_size;
  forced_type = 0;
  analyzer.Init();
  filters.Init(a);
  if (coder.Init(io, a) != 0) {
    filters.Destroy();
    return -1;
  }
  if (model.Init(&coder, a) != 0) {
    model.Destroy();
    coder.Destroy();
    filters.Destroy();
    return -1;
  }
  props = *p;
  if (lz.Init(p, &model, a) != 0) {
    model.Destroy();
    coder.Destroy();
    filters.Destroy();
    return -1;
  }
  analyse = p->delta_on || p->text_on || p->exe_on;
  return 0;
}

void CSCEncoder::Compress(uint8_t* bytes, uint32_t n) {
  uint32_t prev_type = CSC_BLK_LZ;
  uint32_t open_type = 0, open_start = 0, open_len = 0;
  for (uint32_t off = 0; off < n; off += kSubBlock) {
    const uint32_t len = std::min(kSubBlock, n - off);
    uint8_t* sub = bytes + off;
    uint32_t type = CSC_BLK_LZ;
    if (analyse) {
      uint32_t bpb = 0;
      uint32_t v = forced_type ? forced_type : analyzer.Analyze(sub, len, &bpb);
      if (v == kVerdictTooShort) v = prev_type;
      if (v == CSC_BLK_TEXT && !props.text_on) v = CSC_BLK_LZ;
      if (v == CSC_BLK_EXE && !props.exe_on) v = CSC_BLK_LZ;
      // These types are coded without matches, so a sub-block with a repeat already in the window
      // goes to LZ instead.
      if ((v == CSC_BLK_LITERALS || v == CSC_BLK_STORED) && lz.IsDuplicateBlock(sub, len)) v = CSC_BLK_LZ;
      if (v >= CSC_BLK_DELTA) {
        // Delta must save more than 5 percent: with bpb at 1000, an estimate of 950 falls back to
        // LZ.
        if (!props.delta_on || analyzer.GetDltBpb(sub, len, DltIndex[v - CSC_BLK_DELTA]) >= 0.95 * bpb ||
            lz.IsDuplicateBlock(sub, len))
          v = CSC_BLK_LZ;
      }
      type = v;
    }
    prev_type = type;
    // Joining stops at segment_size, the capacity of the decoder's output buffer. 20000 bytes
    // typed LZ, LZ, TEXT give blocks of 16384 and 3616 bytes.
    if (open_len && type == open_type && open_len + len <= segment_size) {
      open_len += len;
      continue;
    }
    if (open_len) {
      compress_block(bytes + open_start, open_len, open_type);
      model.EncodeInt(0);
    }
    open_type = type;
    open_start = off;
    open_len = len;
  }
  if (!open_len) return;
  compress_block(bytes + open_start, open_len, open_type);
  model.EncodeInt(1);
  coder.Flush();
}

void CSCEncoder::compress_block(uint8_t* bytes, uint32_t n, uint32_t type) {
  if (n == 0) return;
  switch (type) {
    case CSC_BLK_LZ:
    case kVerdictHighEntropy:
      model.EncodeInt(CSC_BLK_LZ);
      lz.EncodeNormal(bytes, n, props.parser);
      break;
    case CSC_BLK_TEXT:
      // A result of 0 means the bytes are unchanged, so the block is labelled plain LZ and the
      // decoder runs no inverse.
      if (filters.Foward_Dict(bytes, n)) {
        model.EncodeInt(CSC_BLK_TEXT);
        model.EncodeInt(n);
      } else {
        model.EncodeInt(CSC_BLK_LZ);
      }
      lz.EncodeNormal(bytes, n, props.parser);
      break;
    case CSC_BLK_EXE:
      model.EncodeInt(CSC_BLK_EXE);
      filters.Forward_E89(bytes, n);
      lz.EncodeNormal(bytes, n, props.parser);
      break;
    case CSC_BLK_LITERALS:
      model.EncodeInt(CSC_BLK_LITERALS);
      lz.EncodeNormal(bytes, n, 5);
      model.CompressLiterals(bytes, n);
      break;
    case CSC_BLK_STORED:
      model.EncodeInt(CSC_BLK_STORED);
      lz.EncodeNormal(bytes, n, 5);
      model.CompressBad(bytes, n);
      break;
    case CSC_BLK_DELTA + 0:
    case CSC_BLK_DELTA + 1:
    case CSC_BLK_DELTA + 2:
    case CSC_BLK_DELTA + 3:
    case CSC_BLK_DELTA + 4:
      model.EncodeInt(type);
      // Mode 5 emits nothing; it enters the original bytes in the window, and must run before the
      // delta overwrites them.
      lz.EncodeNormal(bytes, n, 5);
      filters.Forward_Delta(bytes, n, DltIndex[type - CSC_BLK_DELTA]);
      model.CompressRLE(bytes, n);
      break;
    default:
      std::printf("Bad data type:%d\n", int(type));
      break;
  }
}

void CSCEncoder::WriteEOF() { model.EncodeInt(CSC_BLK_END); }

void CSCEncoder::Flush() { coder.Flush(); }

uint64_t CSCEncoder::GetCompressedSize() const { return coder.written + coder.range_len + coder.bits_len; }

void CSCEncoder::CheckFileType(const uint8_t*, uint32_t) { forced_type = 0; }

void CSCEncoder::Destroy() {
  coder.Destroy();
  lz.Destroy();
  model.Destroy();
  filters.Destroy();
}

}  // namespace csc
