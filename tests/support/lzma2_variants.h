// liblzma's raw LZMA2 encoder with chosen literal and position bits, for
// decoders that must handle every lc + lp <= 4 combination.
#pragma once

#include <cstdint>
#include <vector>

namespace lzma_oracle {

// A raw LZMA2 stream of `in` (chunks and end byte) from the preset with lc,
// lp and pb replaced and the dictionary set to `dict`.
std::vector<uint8_t> encode_lzma2_lclppb(const std::vector<uint8_t>& in, uint32_t preset, unsigned lc, unsigned lp,
                                         unsigned pb, uint32_t dict);

}  // namespace lzma_oracle
