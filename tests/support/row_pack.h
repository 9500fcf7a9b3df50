// A benchmark row's compress entry as the tests use it to make streams.
#pragma once

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/compressors.h"
#include "support/fixtures.h"

namespace fixtures {

// The input compressed through the row with `room` bytes of output; the row
// must give a stream (a positive size).
inline bytes row_pack(compressor_fn_t compress, const bytes& in, int64_t level, size_t room, int64_t extra = 0) {
  bytes out(room);
  const int64_t n = compress(in.data(), in.size(), out.data(), out.size(), level, extra, nullptr);
  EXPECT_GT(n, 0);
  out.resize(size_t(std::max<int64_t>(n, 0)));
  return out;
}

}  // namespace fixtures
