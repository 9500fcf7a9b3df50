// Types each 8 KiB piece of the input from its byte statistics: plain LZ,
// text, x86 code, small alphabet, incompressible, high entropy, or
// fixed-width channel data for the delta filter.
#pragma once

#include <cstdint>

namespace csc {

// Verdicts of Analyzer::Analyze besides the block types 1, 2, 3, 7, 8 and
// 16 to 20.
constexpr uint32_t kVerdictHighEntropy = 4;
constexpr uint32_t kVerdictTooShort = 30;

class Analyzer {
 public:
  // log_table[c / 16] stands for 100 x log2(c).
  uint32_t log_table[513];

  void Init();
  // The verdict for a piece (only its first 8,192 bytes are looked at); *bpb
  // receives the entropy in hundredths of a bit per byte.
  uint32_t Analyze(const uint8_t* bytes, uint32_t n, uint32_t* bpb) const;
  // Hundredths of a bit per byte of the piece's delta bytes over channels of
  // width w, taken channel by channel.
  uint32_t GetDltBpb(const uint8_t* bytes, uint32_t n, uint32_t w) const;
  // Index into DltIndex of the channel width that fits best, or -1.
  int get_channel_idx(const uint8_t* bytes, uint32_t n) const;
  int AnalyzeHeader(const uint8_t* bytes, uint32_t n) const;
};

}  // namespace csc
