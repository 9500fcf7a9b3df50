// GLZA streams written field by field with the model's encoding operations,
// for decoder paths that the encoder's own streams do not reach; shared by
// the decoder tests and the decoder's fuzz target (as seeds).
#pragma once
#include <cstdint>
#include <vector>

#include "GLZAmodel.h"

namespace glza_streams {

using bytes = std::vector<uint8_t>;

// Byte data, no mtf queues, longest code 20 bits, rare symbols of 3 uses
// 19 bits. 'a' is a 2-bit base symbol: its 2^18 bins halve the bins of first
// character 'a' to 13-bit ones (2,048 for 'a', one for the end of stream at
// 20 bits). Rule R = 'a' 'a' with 3 uses then takes one bin of 19-bit codes,
// 64 codes for its single entry; its two uses from the dictionary empty that
// list, and the bin stays. The output is "a" "aa" "aa" "aa", then either the
// end of stream or, damaged, one more code on the empty list's bin.
inline bytes emptied_list_stream(bool damaged) {
  using namespace glza;
  bytes out(256);
  SetOutBuffer(out.data(), out.size());
  // Size code, 20-bit longest code, shortest code 2 bits and a step for 3
  // uses, all codes regular.
  for (uint8_t b : {uint8_t(25), uint8_t(19), uint8_t(0x41), uint8_t(0), uint8_t(0)}) WriteOutBuffer(b);
  const uint8_t max_regular = 20, inst_codes = max_regular - 1 + 15;
  InitEncoder(max_regular, inst_codes, 0, 0, 0, 0);
  // 'a': a new base symbol of 2 bits (INST code 33), then its first-character bins.
  EncodeNewType(0);
  EncodeSID(0, 0);
  EncodeINST(0, 0, max_regular + 15 - 2);
  EncodeBaseSymbol('a', 8, 256);
  uint8_t lengths[256] = {};
  lengths['a'] = 2;
  for (int prior = 255; prior >= 0; prior--) InitFirstCharBinBinary(uint8_t(prior), 'a', 2);
  InitTrailingCharBinary('a', lengths);
  // R: two symbols (SID 1), 3 uses (INST code 1); 'a' spans bins 0..2047 of 2,049.
  EncodeNewType(0);
  EncodeSID(0, 1);
  EncodeINST(0, 1, 1);
  for (int k = 0; k < 2; k++) {
    EncodeDictType(1);
    EncodeFirstCharBinary('a', 'a');
    EncodeShortDictionarySymbol(1, 0, 2049, 1);
  }
  // R's bin is 2048, the end of stream's now 2049.
  for (int k = 0; k < 2; k++) {
    EncodeDictType(0);
    EncodeFirstCharBinary('a', 'a');
    EncodeShortDictionarySymbol(12, 2048, 2050, 1);
  }
  EncodeDictType(0);
  EncodeFirstCharBinary('a', 'a');
  EncodeShortDictionarySymbol(12, damaged ? 2048 : 2049, 2050, 1);
  FinishEncoder();
  out.resize(ReadOutCharNum());
  return out;
}

}  // namespace glza_streams
