// GLZA grammar encoder: grammar buffer in, compressed stream out.
#pragma once
#include <cstdint>
#include <cstdio>

namespace glza {

// Returns 1 on success with *outsize_ptr = stream bytes; 0 on failure or when
// the stream would not fit in out_capacity bytes (nothing is written past it).
// With fd the stream goes to the file and out_capacity is ignored. file_size is
// the length of the untransformed input, recorded in the header.
uint8_t GLZAencode(uint64_t in_size, const uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t* outbuf, FILE* fd,
                   uint64_t file_size, uint64_t out_capacity);

// Test hook: when set, called after the code lengths are settled, once per
// symbol with two or more uses in ranking order (instances as ranked, code
// length), then once with (0, max_code_length) and once with (0, the number of
// instance codes).
extern void (*GLZAencode_length_hook)(uint32_t instances, uint8_t code_length);

}  // namespace glza
