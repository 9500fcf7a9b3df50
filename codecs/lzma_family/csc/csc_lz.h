// The encoder's LZ layer: the ring window, the repeat distances and the
// three parsers (greedy, lazy, price-optimal) that turn a block into symbols
// through Model. Blocks of the non-LZ types only enter the window (mode 5).
#pragma once

#include <cstdint>

#include "csc_common.h"
#include "csc_mf.h"
#include "csc_props.h"

namespace csc {

class Model;

struct ParseNode {
  uint32_t code;   // distance code of the step reaching this node; 0 literal
  uint32_t state;  // match state at the node
  uint32_t back;   // node the step starts from
  uint32_t next;   // filled when the path is written out
  uint32_t price;  // 1/128 bit; all-ones: unreached
  uint32_t byte;
  uint32_t reps[4];
};

constexpr uint32_t kParseHorizon = 2048;

class LZ {
 public:
  uint32_t wnd_pos;
  ISzAlloc* alloc;
  uint8_t* window;  // wnd_size + 8 bytes: the hashes may read past the end
  uint32_t reps[4];
  uint32_t wnd_size;
  uint32_t nice_length;
  uint32_t tree_depth;
  uint32_t bucket_ways;
  Model* model;
  ParseNode nodes[kParseHorizon + 1];
  MatchFinder finder;
  MFUnit* price_units;

  int Init(const _CSCProps* props, Model* model, ISzAlloc* alloc);
  void Reset();
  void Destroy();

  // Modes: 1 greedy, 2 lazy, 3 price-optimal, 5 window and sparse index only.
  void EncodeNormal(const uint8_t* bytes, uint32_t n, uint32_t mode);
  bool IsDuplicateBlock(const uint8_t* bytes, uint32_t n);
  void DuplicateInsert(const uint8_t* bytes, uint32_t n);

  void compress_normal(uint32_t n, bool lazy);
  void compress_advanced(uint32_t n);
  void ap_backward(uint32_t end);
  void encode_nonlit(MFUnit u);
  void compress_mf_skip(uint32_t n);

 private:
  void encode_unit_at(MFUnit u, uint32_t pos);
};

}  // namespace csc
