// The C-compiled caller of the xpack interface.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "xpack.h"

extern "C" int xpack_round_trip_from_c(const unsigned char* data, size_t size, int level);

namespace {

TEST(XpackFromC, RoundTrip) {
  const fixtures::bytes in = fixtures::text(20000);
  for (int level : {1, 5, 9}) EXPECT_EQ(0, xpack_round_trip_from_c(in.data(), in.size(), level)) << level;
}

}  // namespace
