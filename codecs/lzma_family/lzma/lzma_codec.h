// The lzma codec: LZMA streams behind a 5-byte properties header, with its
// allocator record, result codes, encoder properties, match finder,
// encoder and decoder.
#pragma once

#include "LzFind.h"
#include "LzmaDec.h"
#include "LzmaEnc.h"
#include "LzmaEncProps.h"
#include "LzmaTypes.h"
