// LZSSE4: literal runs of 1 to 4 bytes, matches of 4 to 15 bytes per nibble.
#include "entry_points.h"

LZSSE_DECODERS(4)
LZSSE_OPTIMAL_PARSE(4)
LZSSE_FAST_PARSE(4)
