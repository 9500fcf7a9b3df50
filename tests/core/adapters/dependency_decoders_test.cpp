// Every dependency row's decoder against streams that do not fit: the exact
// length comes back for a good stream whatever room is left after it, a
// capacity one byte short fails, and cut or damaged streams never pass for
// the chunk. Formats with a checksum must also notice damage.
//
// UCL's NRV2D decoder writes one byte past a capacity that is one byte too
// small before it notices (the adapter then reports a failure). The
// benchmark's buffers have room after every chunk, and it gives the decoder
// only streams of the chunk's exact length, so that byte never lands outside.
#include "adapter_support.h"

namespace {

using namespace adapter_test;

struct decoder_case {
  const char* row;
  int level;
  bool checksum;  // the format checks the decoded data
  size_t overrun = 0;  // bytes the library's decoder may write past a capacity that is too small
};

class DependencyDecoders : public testing::TestWithParam<decoder_case> {};

TEST_P(DependencyDecoders, LengthsAndBadStreams) {
  const decoder_case& c = GetParam();
  const compressor_desc_t& r = row(c.row);
  const bytes in = fixtures::text(20000);
  const bytes packed = compress(r, in, c.level);
  ASSERT_FALSE(packed.empty());
  bytes out;

  ASSERT_EQ(int64_t(in.size()), decompress(r, packed, out, in.size(), c.level));
  EXPECT_TRUE(out == in);
  // A decoder reports what it wrote, not the room it was given.
  EXPECT_EQ(int64_t(in.size()), decompress(r, packed, out, in.size() + 100, c.level)) << "larger capacity";
  EXPECT_LE(decompress(r, packed, out, in.size() - 1, c.level, c.overrun), 0) << "capacity one byte short";
  EXPECT_LE(decompress(r, packed, out, 0, c.level, c.overrun), 0) << "no capacity";

  // A stream of no bytes (the benchmark's buffer still lies behind it).
  {
    workmem w(r, in.size(), c.level);
    const uint8_t none[1] = {0};
    EXPECT_LE(r.decompress(none, 0, out.data(), in.size(), c.level, r.extra_param, w.wm), 0) << "empty stream";
  }
  for (size_t cut : {size_t(1), packed.size() / 2, packed.size() - 1}) {
    const int64_t d = decompress(r, bytes(packed.begin(), packed.end() - std::ptrdiff_t(cut)), out, in.size(), c.level);
    EXPECT_TRUE(d != int64_t(in.size()) || out == in) << "cut by " << cut << " decoded to other bytes";
  }
  for (size_t at : {size_t(0), packed.size() / 3, packed.size() / 2, packed.size() - 1}) {
    bytes damaged = packed;
    damaged[at] ^= 0x24;
    const int64_t d = decompress(r, damaged, out, in.size(), c.level);
    if (c.checksum)
      EXPECT_LE(d, 0) << "damage at " << at << " went unnoticed";
    else
      EXPECT_LE(d, int64_t(in.size())) << "damage at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DependencyDecoders,
    testing::Values(decoder_case{"zstd", 3, false}, decoder_case{"zstd_fast", -3, false},
                    decoder_case{"zstd22LDM", 5, false}, decoder_case{"brotli", 5, false},
                    decoder_case{"brotli24", 11, false}, decoder_case{"bzip2", 9, true},
                    decoder_case{"libdeflate", 6, false}, decoder_case{"lz4", 0, false},
                    decoder_case{"lz4fast", 17, false}, decoder_case{"lz4hc", 12, false},
                    decoder_case{"lzlib", 6, true}, decoder_case{"lzlib", 0, true}, decoder_case{"lzo1b", 1, false},
                    decoder_case{"lzo1c", 999, false}, decoder_case{"lzo1f", 1, false},
                    decoder_case{"lzo1x", 1, false}, decoder_case{"lzo1x", 999, false},
                    decoder_case{"lzo1y", 1, false}, decoder_case{"lzo1z", 999, false},
                    decoder_case{"lzo2a", 999, false}, decoder_case{"snappy", 0, false},
                    decoder_case{"ucl_nrv2b", 6, false}, decoder_case{"ucl_nrv2d", 6, false, 1},
                    decoder_case{"ucl_nrv2e", 6, false}, decoder_case{"xz", 6, false},
                    decoder_case{"zlib", 6, true}),
    [](const auto& info) {
      return std::string(info.param.row) + "_" + (info.param.level < 0 ? "m" : "") +
             std::to_string(std::abs(info.param.level));
    });

}  // namespace
