// LZSSE2, LZSSE4 and LZSSE8: three byte-oriented LZ77 stream formats that a
// decoder expands with 16-byte vector loads, XORs and stores (format.h). They
// differ in how a nibble splits into literal runs (up to 2, 4 or 8 bytes) and
// match lengths. Each variant has its own functions; they share no state.
#pragma once

#include <cstddef>
#include <cstdint>

// Decoders: decode a stream of inputLength bytes into exactly outputLength
// bytes (the uncompressed size). They return outputLength on success and a
// smaller number on failure, and never read or write outside the two buffers,
// whatever the input. A stream as long as its output is the stored form and
// is copied. The vector decoders need SSSE3 and SSE4.1; the reference decoders
// go one step at a time without vector code (the readable form of the format)
// and give the same results on every input.
size_t LZSSE2_Decompress(const void* input, size_t inputLength, void* output, size_t outputLength);
size_t LZSSE4_Decompress(const void* input, size_t inputLength, void* output, size_t outputLength);
size_t LZSSE8_Decompress(const void* input, size_t inputLength, void* output, size_t outputLength);
size_t LZSSE2_DecompressReference(const void* input, size_t inputLength, void* output, size_t outputLength);
size_t LZSSE4_DecompressReference(const void* input, size_t inputLength, void* output, size_t outputLength);
size_t LZSSE8_DecompressReference(const void* input, size_t inputLength, void* output, size_t outputLength);

// Optimal parse. The state holds the match finder and one cost node per input
// byte; it accepts inputs up to bufferSize bytes (and below 2 GiB). Making it
// returns none when there is no memory.
//
// Compression searches 2^level candidates per position (levels 0 to 17) and
// returns the stream size, inputLength for the stored form (inputs below 32
// bytes and inputs the format does not shrink), or 0 when outputLength is
// below inputLength or the input is longer than the state accepts.
struct LZSSE2_OptimalParseState;
struct LZSSE4_OptimalParseState;
struct LZSSE8_OptimalParseState;
LZSSE2_OptimalParseState* LZSSE2_MakeOptimalParseState(size_t bufferSize);
LZSSE4_OptimalParseState* LZSSE4_MakeOptimalParseState(size_t bufferSize);
LZSSE8_OptimalParseState* LZSSE8_MakeOptimalParseState(size_t bufferSize);
void LZSSE2_FreeOptimalParseState(LZSSE2_OptimalParseState* state);
void LZSSE4_FreeOptimalParseState(LZSSE4_OptimalParseState* state);
void LZSSE8_FreeOptimalParseState(LZSSE8_OptimalParseState* state);
size_t LZSSE2_CompressOptimalParse(LZSSE2_OptimalParseState* state, const void* input, size_t inputLength, void* output,
                                   size_t outputLength, unsigned int level);
size_t LZSSE4_CompressOptimalParse(LZSSE4_OptimalParseState* state, const void* input, size_t inputLength, void* output,
                                   size_t outputLength, unsigned int level);
size_t LZSSE8_CompressOptimalParse(LZSSE8_OptimalParseState* state, const void* input, size_t inputLength, void* output,
                                   size_t outputLength, unsigned int level);

// Fast parse (LZSSE4 and LZSSE8): greedy, one candidate per position. The
// state is scratch that every call refills; making it returns none when there
// is no memory. Results as for the optimal parse, and inputs of 2 GiB or more
// are refused with 0.
struct LZSSE4_FastParseState;
struct LZSSE8_FastParseState;
LZSSE4_FastParseState* LZSSE4_MakeFastParseState();
LZSSE8_FastParseState* LZSSE8_MakeFastParseState();
void LZSSE4_FreeFastParseState(LZSSE4_FastParseState* state);
void LZSSE8_FreeFastParseState(LZSSE8_FastParseState* state);
size_t LZSSE4_CompressFast(LZSSE4_FastParseState* state, const void* input, size_t inputLength, void* output,
                           size_t outputLength);
size_t LZSSE8_CompressFast(LZSSE8_FastParseState* state, const void* input, size_t inputLength, void* output,
                           size_t outputLength);
