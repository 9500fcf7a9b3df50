#include "core/compressors.h"

const char* codec_version(const compressor_desc_t& row) { return row.version; }
