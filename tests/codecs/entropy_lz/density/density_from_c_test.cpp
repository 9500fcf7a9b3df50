// The C-compiled caller of the one-call functions.
#include <gtest/gtest.h>

#include "density.h"
#include "support/fixtures.h"

// Declared by hand and to be kept equal to the C definition: C linkage carries no parameter types,
// so a changed signature would still link and pass wrong arguments.
extern "C" int density_round_trip_from_c(const uint8_t* data, uint64_t size, density_algorithm algorithm);

namespace {

TEST(DensityFromC, OneCallRoundTrip) {
  const fixtures::bytes in = fixtures::text(10000);
  for (density_algorithm a : {1u, 2u, 3u}) EXPECT_EQ(0, density_round_trip_from_c(in.data(), in.size(), a)) << a;
  // With size 0 the helper skips its memcmp, so the null pointer is never compared.
  EXPECT_EQ(0, density_round_trip_from_c(nullptr, 0, DENSITY_ALGORITHM_LION));
}

}  // namespace
