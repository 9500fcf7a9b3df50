// The public functions of one variant, defined over the shared templates:
// each variant's unit (lzsse2.cpp, lzsse4.cpp, lzsse8.cpp) expands these for
// itself, so the three share code but no state.
#pragma once

#include "decode_steps.h"
#include "decode_vector.h"
#include "fast_parse.h"
#include "lzsse.h"
#include "optimal_parse.h"

// Wraps the lzsse templates in untyped public functions, pasting N into both the public name and
// the variant type: expanding with 2 defines LZSSE2_Decompress over lzsse::variant2. Decoding
// keeps nothing between calls, while each compressor works on a state object that the caller makes
// first, passes in and frees with the matching function. For both decoders outputLength is the
// exact decoded size, not a capacity, because equal lengths select the stored form and the tail is
// placed by counting back from it. A token stream that fails returns less than outputLength.
#define LZSSE_DECODERS(N)                                                                                           \
  size_t LZSSE##N##_Decompress(const void* input, size_t inputLength, void* output, size_t outputLength) {          \
    return lzsse::decode_vector<lzsse::variant##N>(static_cast<const uint8_t*>(input), inputLength,                 \
                                                   static_cast<uint8_t*>(output), outputLength);                    \
  }                                                                                                                 \
  size_t LZSSE##N##_DecompressReference(const void* input, size_t inputLength, void* output, size_t outputLength) { \
    return lzsse::decode_reference<lzsse::variant##N>(static_cast<const uint8_t*>(input), inputLength,              \
                                                      static_cast<uint8_t*>(output), outputLength);                 \
  }

// The public state type is only a handle: the object behind it is an lzsse::optimal_state, so the
// casts in all three functions must name that same type. Making and freeing do not depend on N;
// the variant first matters in compress_optimal. Inside the body, a line comment would swallow the
// rest of the macro, since the backslashes join the lines before comments are removed.
#define LZSSE_OPTIMAL_PARSE(N)                                                                                       \
  LZSSE##N##_OptimalParseState* LZSSE##N##_MakeOptimalParseState(size_t bufferSize) {                                \
    return reinterpret_cast<LZSSE##N##_OptimalParseState*>(lzsse::make_optimal_state(bufferSize));                   \
  }                                                                                                                  \
  void LZSSE##N##_FreeOptimalParseState(LZSSE##N##_OptimalParseState* state) {                                       \
    lzsse::free_optimal_state(reinterpret_cast<lzsse::optimal_state*>(state));                                       \
  }                                                                                                                  \
  size_t LZSSE##N##_CompressOptimalParse(LZSSE##N##_OptimalParseState* state, const void* input, size_t inputLength, \
                                         void* output, size_t outputLength, unsigned int level) {                    \
    return lzsse::compress_optimal<lzsse::variant##N>(reinterpret_cast<lzsse::optimal_state*>(state),                \
                                                      static_cast<const uint8_t*>(input), inputLength,               \
                                                      static_cast<uint8_t*>(output), outputLength, level);           \
  }

// Follows the same handle scheme over lzsse::fast_state, but takes neither a buffer size when the
// state is made nor a level when compressing. Being a macro of its own, it can be expanded with or
// without the optimal parser.
#define LZSSE_FAST_PARSE(N)                                                                               \
  LZSSE##N##_FastParseState* LZSSE##N##_MakeFastParseState() {                                            \
    return reinterpret_cast<LZSSE##N##_FastParseState*>(lzsse::make_fast_state());                        \
  }                                                                                                       \
  void LZSSE##N##_FreeFastParseState(LZSSE##N##_FastParseState* state) {                                  \
    lzsse::free_fast_state(reinterpret_cast<lzsse::fast_state*>(state));                                  \
  }                                                                                                       \
  size_t LZSSE##N##_CompressFast(LZSSE##N##_FastParseState* state, const void* input, size_t inputLength, \
                                 void* output, size_t outputLength) {                                     \
    return lzsse::compress_fast<lzsse::variant##N>(reinterpret_cast<lzsse::fast_state*>(state),           \
                                                   static_cast<const uint8_t*>(input), inputLength,       \
                                                   static_cast<uint8_t*>(output), outputLength);          \
  }
