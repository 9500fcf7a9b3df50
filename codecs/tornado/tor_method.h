// Tornado presets, method validation, adaptation to the window and the sizing
// rules offered to hosts.
#pragma once

#include <cstdint>

#include "tornado.h"

// Row n is method n (levels 1-16); row 0 is a placeholder that fails
// validation.
extern const PackMethod std_Tornado_method[17];
// Row n is method 20 + n: fast byte- and bit-coder settings; row 0 fails.
extern const PackMethod second_Tornado_method[8];

// True when every field lies in its range and the fields agree (sizes
// compared as unsigned values).
bool is_tornado_method_valid(const PackMethod& m);

// Adapts a valid method to the window size e actually used: `buffer` = e,
// hash sizes lowered to the largest power of two not above 8 x e when e is
// below an eighth of them, and an automatic `shift` chosen by parser and row
// width.
void adapt_tornado_method(PackMethod& m, uint32_t e);

// Rounds the row count (hash size / row width) to a power of two on a
// logarithmic scale; returns rows x row width, at most 2147483647.
uint32_t round_to_nearest_hashsize(uint64_t hash_size, uint32_t row_width);
// History a streaming compressor with this buffer can match against.
uint32_t tornado_compressor_calc_dict(uint32_t buffer);
// Output buffer of a compressor: bytes + bytes / 4 + 512 for input in memory
// (bytes != -1), else min(buffer + 512, 256 KiB).
uint32_t tornado_compressor_outbuf_size(uint32_t buffer, int32_t bytes = -1);
// Output window of a decoder: max(buffer, 256 KiB).
uint32_t tornado_decompressor_outbuf_size(uint32_t buffer);
