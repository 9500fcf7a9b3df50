// The three reversible in-place block filters: frequent English words to
// one-byte codes (text blocks), x86 call and jump operands from relative to
// absolute (x86 blocks), and channel-wise byte deltas (delta blocks).
#pragma once

#include <cstdint>

#include "csc_common.h"

namespace csc {

class Filters {
 public:
  ISzAlloc* alloc;
  uint32_t word_trie[300][27];  // [node][letter a-z]: child (0 none); [26]: code of the word ending here
  uint32_t trie_next;
  uint32_t code_end;
  uint32_t word_index[256];  // code -> position in wordList
  uint8_t* scratch;
  uint32_t scratch_size;
  uint32_t e89_x;  // newest four bytes of the delay line, newest in the top byte
  uint32_t e89_y;  // the four before, oldest in the low byte
  uint32_t e89_count;
  uint32_t e89_next;
  uint8_t e89_empty;  // a set bit marks a slot of the line that holds no byte yet

  void Init(ISzAlloc* alloc);
  void Destroy();

  // 1 when the block was transformed (same length, padded with spaces), 0
  // when it was left as it was.
  int Foward_Dict(uint8_t* bytes, uint32_t n);
  // Raises CSC_E_FAIL when the scratch buffer cannot be allocated.
  void Inverse_Dict(uint8_t* bytes, uint32_t n);

  void Forward_E89(uint8_t* bytes, uint32_t n);
  void Inverse_E89(uint8_t* bytes, uint32_t n);

  // Blocks under 512 bytes are left alone. Both raise CSC_E_FAIL when the
  // scratch buffer cannot be allocated.
  void Forward_Delta(uint8_t* bytes, uint32_t n, uint32_t width);
  void Inverse_Delta(uint8_t* bytes, uint32_t n, uint32_t width);

  void MakeWordTree();
  void E89init();
  // Each returns the byte that leaves the delay line, or -1 while it fills.
  int E89forward(uint8_t c);
  int E89inverse(uint8_t c);
  int E89flush();
  int E89cache_byte(uint8_t c);
  static uint32_t E89xswap(uint32_t x);
  static uint32_t E89yswap(uint32_t x);

 private:
  bool ensure_scratch(uint32_t n);
  int e89_shift(uint8_t c, uint8_t empty_in);
};

// The words of the text filter; entry k has the code 129 + k (entries 0 and
// 123 are empty).
extern const char wordList[124][8];

}  // namespace csc
