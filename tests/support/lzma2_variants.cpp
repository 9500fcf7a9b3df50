/*
 * Encodes a buffer with a single liblzma call, after replacing the preset's lc, lp, pb and
 * dictionary size, and records liblzma errors as test failures.
 */
#include "support/lzma2_variants.h"

#include <gtest/gtest.h>
#include <lzma.h>

namespace lzma_oracle {

std::vector<uint8_t> encode_lzma2_lclppb(const std::vector<uint8_t>& in, uint32_t preset, unsigned lc, unsigned lp,
                                         unsigned pb, uint32_t dict) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(lzma_raw_encoder_memusage(filters) ? in.size() + in.size() / 8 + 1024 : 0);
  size_t pos = 0;
  EXPECT_EQ(LZMA_OK, lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()));
  // pos now holds the bytes written, so the spare room is cut off.
  out.resize(pos);
  return out;
}

}  // namespace lzma_oracle
