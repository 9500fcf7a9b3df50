// The checking decoders of the LZO rows on arbitrary streams (LZO1 and LZO1A
// have none: they only decode their own streams).
#include "dependency_fuzz.h"

QUINDLE_DEPENDENCY_FUZZ({"lzo1b", 1}, {"lzo1c", 999}, {"lzo1f", 1}, {"lzo1x", 1}, {"lzo1y", 999}, {"lzo1z", 999},
                        {"lzo2a", 999})
