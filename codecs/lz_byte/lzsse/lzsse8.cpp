// LZSSE8: literal runs of 1 to 8 bytes, matches of 4 to 11 bytes per nibble.
#include "entry_points.h"

LZSSE_DECODERS(8)
LZSSE_OPTIMAL_PARSE(8)
LZSSE_FAST_PARSE(8)
