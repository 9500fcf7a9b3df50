// The decoding loop shared by the four encodings.
#pragma once

#include "tornado.h"

// Decodes one stream after its header: encoding 1-4, the header's buffer
// size and minimum match length. 0 on success or a negative code.
int tor_decompress0(int encoding, tor_callback callback, void* auxdata, uint32_t bufsize, int minlen);
