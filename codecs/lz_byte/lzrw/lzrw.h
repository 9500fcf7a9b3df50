// The LZRW family: five small LZ77 coders over one container (a 4-byte flag
// word, then groups of up to 16 items behind a 16-bit control word), with a
// fallback to storing the input when coding does not pay.
#pragma once

#include <cstdint>

// Action codes of the work-memory coders.
constexpr uint32_t LZRW_COMPRESS = 1;
constexpr uint32_t LZRW_DECOMPRESS = 2;

// Work memory every variant fits in (41,060 bytes), and LZRW3's own need.
uint32_t lzrw2_req_mem();
uint32_t lzrw3_req_mem();

// Compression needs src_len + 34 bytes of room; decompression room for the
// whole output. The decoders trust their input.
void lzrw1_compress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);
void lzrw1_decompress(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);
void lzrw1a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len);
void lzrw2_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len);
void lzrw3_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                    uint32_t* dst_len);
void lzrw3a_compress(uint32_t action, uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst,
                     uint32_t* dst_len);

// The stored form's copy.
void fast_copy(const uint8_t* src, uint8_t* dst, uint32_t len);
