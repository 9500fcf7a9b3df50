// Work memory of the zstd rows.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getParams and the full parameter record
#include <zstd.h>

struct zstd_workmem {
  ZSTD_CCtx* cctx;
  ZSTD_DCtx* dctx;
  ZSTD_CDict* cdict;  // always none: the rows compress without a dictionary
  ZSTD_parameters params;  // the parameters of the last compress call
};
