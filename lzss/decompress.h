// The varnholde token stream and its decoder.
//
// A stream is a headerless sequence of byte-aligned LZSS tokens, recognised
// by the low nibble of their first byte: literal runs of 1 to 7 bytes and
// matches of fixed lengths (4 to 512 bytes) whose offsets reach 2^40 - 1
// bytes back. A byte 0x83 right after a repeatable match repeats it. Every
// match refers only to bytes the same stream produced, so separately made
// streams may be concatenated.
//
// The stream comes from outside (any file named *.Varnholde), so every
// decoder here checks each token: it lies wholly inside the input, its offset
// is at least its length and at most the bytes produced so far, and each copy
// (each repeat included) fits the output. A stream that breaks any of these,
// or would decode to more than the output capacity, is rejected with
// kDecompressCorrupt; nothing is read or written outside the two buffers.
#pragma once

#include <cstdint>

// Returned by the decoders for a corrupt or truncated stream, or one whose
// output would not fit the given capacity.
inline constexpr uint64_t kDecompressCorrupt = ~uint64_t(0);

// What the program prints and the code it exits with when a stream is
// rejected. The compressor's own failures use 7, 13 and 15.
inline constexpr int kCorruptStreamExitCode = 17;
inline constexpr const char kCorruptStreamMessage[] =
    "Varnholde: The compressed stream is corrupt, truncated or decodes to more than the output buffer holds!\n";

// Decodes the whole stream input[0, input_length) into output and returns the
// number of bytes produced (0 for an empty stream), or kDecompressCorrupt.
// No byte at or beyond output + output_capacity is written and no input byte
// at or beyond input + input_length is read. Keeps no state between calls.
uint64_t Decompress(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity);

// Decoders of the format's earlier form, in which 0xF3 is a 6-byte match
// like 0xA3..0xE3 rather than a 512-byte one. Same checks and results as
// Decompress otherwise.
uint64_t Decompress2020Dec18(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity);
uint64_t Decompress2020Dec17(uint8_t* output, const uint8_t* input, uint64_t input_length, uint64_t output_capacity);

// Small copy helpers: 16 bytes, and 32 bytes with both 16-byte halves read
// before either is written (so an overlapping destination gets the source as
// it was).
void SlowCopy128bit(void* destination, const void* source);
void NotSoSlowCopy128bit(void* destination, const void* source);
void SlowCopy256bit(void* destination, const void* source);

// Number of equal leading bytes of a and b, looking at no more than limit.
uint32_t memcmp_CommonPrefixLength(const void* a, const void* b, uint32_t limit);
