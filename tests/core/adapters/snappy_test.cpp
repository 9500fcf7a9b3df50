// The snappy row's decoder: the library's verdict and the stated length decide.
#include "adapter_support.h"

namespace {

using namespace adapter_test;

struct stream_case {
  const char* name;
  bytes stream;
  uint64_t capacity;
  int64_t expected;
};

// Raw snappy: the decoded length as a varint, then tagged elements; tag
// 0bLLLLLL00 is a literal of L+1 bytes, 0bOOOLLL01 a copy of LLL+4 bytes with
// an 11-bit offset (3 bits in the tag, 8 in the next byte).
std::vector<stream_case> cases() {
  return {
      {"literal", {5, 0x10, 'h', 'e', 'l', 'l', 'o'}, 5, 5},
      {"copy", {9, 0x00, 'a', 0x11, 0x01}, 9, 9},                // 'a', then a copy of 8 at offset 1
      {"copy_past_length", {9, 0x00, 'a', 0x15, 0x01}, 9, 0},    // a copy of 9 where 8 remain
      {"copy_before_start", {10, 0x00, 'a', 0x15, 0x32}, 10, 0},
      {"literal_cut_short", {10, 0x24, 'a', 'b', 'c'}, 10, 0},
      {"length_above_capacity", {100, 0x10, 'h', 'e', 'l', 'l', 'o'}, 10, 0},
      {"length_below_data", {3, 0x10, 'h', 'e', 'l', 'l', 'o'}, 10, 0},
      {"bad_varint", bytes(10, 0xFF), 10, 0},
      {"empty", {}, 10, 0},
  };
}

class SnappyStreams : public testing::TestWithParam<stream_case> {};

// A stream the library rejects gives 0, never the capacity.
TEST_P(SnappyStreams, LibraryVerdictDecides) {
  const stream_case& c = GetParam();
  bytes out;
  EXPECT_EQ(c.expected, decompress(row("snappy"), c.stream, out, c.capacity, 0));
}

INSTANTIATE_TEST_SUITE_P(Crafted, SnappyStreams, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
