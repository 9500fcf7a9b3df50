// wfLZ: a 16-byte header ("WFLZ", compressed size, uncompressed size, the
// first record), then 4-byte records (distance, length - 4, literal count),
// each followed by its literals, ended by a zero record.
#pragma once

#include <cstdint>

uint32_t wfLZ_GetWorkMemSize();
uint32_t wfLZ_GetMaxCompressedSize(uint32_t length);
// Both compressors need wfLZ_GetMaxCompressedSize(length) bytes of output and
// wfLZ_GetWorkMemSize() bytes of work memory; swap writes the sizes and
// distances big-endian. They return the whole block size.
uint32_t wfLZ_CompressFast(const uint8_t* in, uint32_t length, uint8_t* out, uint8_t* work_mem, uint32_t swap);
uint32_t wfLZ_Compress(const uint8_t* in, uint32_t length, uint8_t* out, uint8_t* work_mem, uint32_t swap);
// Decodes one little-endian block into exactly its uncompressed size. It
// reads and writes nothing outside the block and that size, whatever the
// block holds; a bad block leaves the output incomplete.
void wfLZ_Decompress(const uint8_t* in, uint8_t* out);
// The same, reporting whether the block decoded cleanly.
bool wfLZ_DecompressChecked(const uint8_t* in, uint8_t* out);
uint32_t wfLZ_MemCmp(const uint8_t* a, const uint8_t* b, uint32_t len);

// Sizes of a "WFLZ" block or "ZLFW" container; 0 for anything else.
uint32_t wfLZ_GetDecompressedSize(const uint8_t* in);
uint32_t wfLZ_GetCompressedSize(const uint8_t* in);
uint32_t wfLZ_GetHeaderSize(const uint8_t* in);
uint32_t wfLZ_GetNumChunks(const uint8_t* in);

// Chunk container: "ZLFW", size - 16, uncompressed length, chunk count, the
// chunks' offsets, then each chunk as a "WFLZ" block; all padded to 16 bytes.
uint32_t wfLZ_GetMaxChunkCompressedSize(uint32_t length, uint32_t chunk_size);
uint32_t wfLZ_ChunkCompress(const uint8_t* in, uint32_t length, uint32_t chunk_size, uint8_t* out,
                            uint8_t* work_mem, uint32_t swap, uint32_t use_fast);
// Returns the next chunk's block (iterator starts at 0), or none after the last.
const uint8_t* wfLZ_ChunkDecompressLoop(const uint8_t* in, uint32_t* iterator);
void wfLZ_ChunkDecompressCallback(const uint8_t* in, void (*callback)(const uint8_t* block));

uint32_t wfLZ_RoundUp(uint32_t value, uint32_t power_of_two);
uint16_t wfLZ_EndianSwap16(uint16_t v);
uint32_t wfLZ_EndianSwap32(uint32_t v);
void wfLZ_MemCpy(uint8_t* dst, const uint8_t* src, uint32_t len);
void wfLZ_MemSet(uint8_t* dst, uint8_t value, uint32_t len);
