// The checking decoders of the UCL rows on arbitrary streams. NRV2D's may
// write one byte past a capacity that is too small (the adapter then fails).
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_FUZZ({"ucl_nrv2b", 6}, {"ucl_nrv2d", 6, 1}, {"ucl_nrv2e", 6})
