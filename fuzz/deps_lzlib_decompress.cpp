// The lzlib row's decoder loop on arbitrary streams: it must end (no stall),
// and never report more than the capacity.
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_FUZZ({"lzlib", 6}, {"lzlib", 0})
