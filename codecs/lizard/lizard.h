// Lizard: an LZ4-derived block codec with levels 10 to 49.
//
// Frame: one level byte (10-49), then blocks until the end of the input; no
// magic, no stored size, no checksum. A block is a flag byte, then either a
// stored block (flag exactly 0x80: u24 length n, n bytes) or five streams in
// the order lengths (always empty), 16-bit offsets, 24-bit offsets, tokens,
// literals. A stream is plain (u24 size s, s bytes) or, when its flag bit is
// set (literals 0x01, tokens 0x02, 16-bit offsets 0x04, 24-bit offsets 0x08),
// Huffman-coded (u24 decoded size r of 1 to 131,072, u24 payload size c <= r,
// c bytes of one zstd Huffman block). Flag bit 0x10 is invalid. All fields are
// little-endian.
//
// Levels 10-19 and 30-39 use the LZ4-style tokens (literal count and match
// length - 4 in one byte, u16 offsets in the literals stream); 20-29 and 40-49
// the repeat-offset tokens (far matches with u24 offsets, a repeat flag, u16
// offsets in their own stream). Count fields at their largest code take an
// extension from the literals stream: a byte below 254, or 254 + u16, or 255
// + u24.
#pragma once

#include <cstdint>

// Decoding results: the number of bytes written; 0 for an empty input, a
// frame without blocks, a sequence block that produces nothing or a partial
// decode stopped before a repeat-offset block's first token; -1 for a bad
// level byte, a negative capacity, a header, stream or stored block that does
// not fit, a broken Huffman stream; -(k + 1) when a check inside a sequence
// block fails after its k-th token byte (a literal run, extension or offset
// outside its stream, a match before the window, a run or match within 16
// bytes of the capacity end, final literals past it).
//
// Runs and matches are copied in 16-byte steps, so every run and match but
// the block's final literals must end 16 bytes before the capacity end; bytes
// after the decoded data, up to the capacity end, may be overwritten.
int Lizard_decompress_safe(const char* source, char* dest, int compressedSize, int maxDecompressedSize);

// As Lizard_decompress_safe, but stops once targetOutputSize bytes are
// written (at the end of a stored block, literal run or match), returning the
// bytes written so far, which may exceed the target.
int Lizard_decompress_safe_partial(const char* source, char* dest, int compressedSize, int targetOutputSize,
                                   int maxDecompressedSize);

// Streaming decoder state: the newest contiguous run of decoded output
// (history) and the run before it (detached dictionary). It only points into
// the caller's memory, which must stay in place and unchanged while later
// calls may refer to it. All zero is a new state.
struct Lizard_decodeState {
  const uint8_t* detachedDict;
  uint64_t detachedDictSize;
  const uint8_t* historyEnd;
  uint64_t historySize;
};

// A new zeroed state, or nullptr when memory runs out.
Lizard_decodeState* Lizard_createStreamDecode();
// Frees the state; returns 0.
int Lizard_freeStreamDecode(Lizard_decodeState* state);
// Makes the dictionary the history: a following _continue into dictionary +
// dictionaryLength sees it as a prefix, into any other buffer as a detached
// dictionary. Returns 1; 0 for a negative length (the state is left as it is).
int Lizard_setStreamDecode(Lizard_decodeState* state, const char* dictionary, int dictionaryLength);
// Decodes one frame whose matches may reach into the previous output. Output
// that continues the history extends it; output elsewhere first makes the
// history the detached dictionary (also when the call then fails). A positive
// result moves the history to the new output.
int Lizard_decompress_safe_continue(Lizard_decodeState* state, const char* source, char* dest, int compressedSize,
                                    int maxDecompressedSize);

// Decodes one frame against a dictionary: as a prefix when it ends right at
// dest, else as a detached segment. Length 0 decodes as Lizard_decompress_safe;
// a negative length returns -1.
int Lizard_decompress_safe_usingDict(const char* source, char* dest, int compressedSize, int maxDecompressedSize,
                                     const char* dictionary, int dictionaryLength);
// Same, always treating the dictionary as a detached segment.
int Lizard_decompress_safe_forceExtDict(const char* source, char* dest, int compressedSize, int maxDecompressedSize,
                                        const char* dictionary, int dictionaryLength);
