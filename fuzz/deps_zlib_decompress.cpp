// The zlib row's decoder on arbitrary streams: the length it reports is the
// stream's, not the capacity.
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_FUZZ({"zlib", 6})
