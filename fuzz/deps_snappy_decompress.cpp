// The snappy row's decoder on arbitrary streams, whose stated length may
// exceed the capacity.
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_FUZZ({"snappy", 0})
