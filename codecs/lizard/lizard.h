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

// ---- Compression ----
//
// Levels 10 to 49; a level above 49 compresses as 49, below 10 as 17. The
// frame's first byte is the level used.

// The compression context: parameters of the level, match tables, the five
// stream buffers of a block and the Huffman statistics.
struct Lizard_compressState;

int Lizard_versionNumber();
// Largest frame for inputSize bytes; 0 above 0x7E000000 (or negative).
int Lizard_compressBound(int inputSize);
// The level a given level compresses as.
int Lizard_verifyCompressionLevel(int level);
// Bytes of a context for the level, and for level 10.
int Lizard_sizeofState(int level);
int Lizard_sizeofState_MinLevel();

// Fills a context of at least Lizard_sizeofState(level) bytes for the level,
// or allocates one (zero-filled) when context is null. Clears nothing of a
// caller's context. Returns the context, or nullptr when memory runs out.
Lizard_compressState* Lizard_initStream(Lizard_compressState* context, int level);
// A new context holding no input, or nullptr.
Lizard_compressState* Lizard_createStream(int level);
// The context refilled for the level and emptied of input; reallocated when
// it is too small (the old one is freed first). Returns the context to use.
Lizard_compressState* Lizard_resetStream(Lizard_compressState* context, int level);
int Lizard_freeStream(Lizard_compressState* context);
Lizard_compressState* Lizard_createStream_MinLevel();
Lizard_compressState* Lizard_resetStream_MinLevel(Lizard_compressState* context);

// Compresses inputSize bytes into one frame of at most outputCapacity bytes.
// Returns the frame size (1 for an empty input), or 0 when the frame does not
// fit (the output then holds a partial frame) or memory runs out.
int Lizard_compress(const char* input, char* output, int inputSize, int outputCapacity, int level);
int Lizard_compress_MinLevel(const char* input, char* output, int inputSize, int outputCapacity);
// Same with caller memory of Lizard_sizeofState(level) bytes at an address
// that is a multiple of 8 (else 0).
int Lizard_compress_extState(void* context, const char* input, char* output, int inputSize, int outputCapacity,
                             int level);
int Lizard_compress_extState_MinLevel(void* context, const char* input, char* output, int inputSize,
                                      int outputCapacity);

// Streaming compression: frames whose matches reach into earlier input of the
// same context (decoded with Lizard_decompress_safe_continue or the
// dictionary decoders). The history must stay in place between calls.

// Makes the last 16 MiB (at most) of the dictionary the history; returns the
// bytes kept. A negative size gives an empty history at the dictionary
// address and returns 0.
int Lizard_loadDict(Lizard_compressState* context, const char* dictionary, int dictionarySize);
// Compresses the input into one frame that may refer to the history.
int Lizard_compress_continue(Lizard_compressState* context, const char* input, char* output, int inputSize,
                             int outputCapacity);
// Copies the last maxSize (at most 16 MiB; none below 4) history bytes to the
// safe buffer and makes that copy the history; returns the bytes copied.
int Lizard_saveDict(Lizard_compressState* context, char* safeBuffer, int maxSize);
