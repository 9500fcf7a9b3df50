// Minimum-redundancy code lengths from symbol frequencies.
#pragma once

#include <cstdint>

namespace lzham {

// Symbols per alphabet at most.
constexpr uint32_t cHuffmanMaxSupportedSyms = 1024;

// Bytes of the work area generate_huffman_codes needs (34,832).
uint32_t get_generate_huffman_codes_table_size();

// Code lengths of `num_syms` symbols from their 16-bit frequencies: 0 for
// unused symbols, 1 for a lone used symbol. Frequencies are sorted by a
// stable radix sort (equal frequencies stay in symbol order) and lengths are
// computed in place (Moffat and Katajainen), a leaf taken before an internal
// node of equal weight. Reports the longest length (left alone for a single
// used symbol) and the frequency total. `context` is the work area, aligned
// to 16. Fails for 0 or more than 1024 symbols.
bool generate_huffman_codes(void* context, uint32_t num_syms, const uint16_t* freq, uint8_t* code_lengths,
                            uint32_t& max_code_length, uint32_t& total_freq);

}  // namespace lzham
