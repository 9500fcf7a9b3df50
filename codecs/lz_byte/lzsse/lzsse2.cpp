// LZSSE2: literal runs of 1 or 2 bytes, matches of 3 to 16 bytes per nibble.
// Optimal parse only.
#include "entry_points.h"

LZSSE_DECODERS(2)
LZSSE_OPTIMAL_PARSE(2)
