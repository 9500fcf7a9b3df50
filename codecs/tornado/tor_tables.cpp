// The slot tables, built by constant initialisation before the program starts.
#include "tor_streams.h"

namespace {
constexpr int extra_lbits[8] = {0, 0, 0, 1, 2, 4, 8, 30};
constexpr int extra_lbits2[16] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 8, 30};
constexpr int extra_dbits[32] = {4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 11,
                                 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 17, 18, 19, 21, 23, 30};
}  // namespace

constinit const VLE lc(extra_lbits, 8);
constinit const VLE lc2(extra_lbits2, 16);
constinit const DistanceCoder dc(extra_dbits, 32);
