// zstd's Huffman block coder, used for Lizard's literals, tokens and offsets
// streams. These are zstd 1.5.4's internal declarations (the archive exports
// them, no installed header has them); CMake refuses any other zstd version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lizard::huf {

extern "C" {
typedef size_t HUF_CElt;
typedef uint32_t HUF_DTable;
typedef enum { HUF_repeat_none, HUF_repeat_check, HUF_repeat_valid } HUF_repeat;
size_t HUF_compressBound(size_t size); /* 129 + n + (n>>8) + 8 */
unsigned HUF_isError(size_t code);
const char* HUF_getErrorName(size_t code);
size_t HUF_compress4X_repeat(void* dst, size_t dstSize, const void* src, size_t srcSize,
                             unsigned maxSymbolValue, unsigned tableLog, void* workSpace, size_t wkspSize,
                             HUF_CElt* hufTable, HUF_repeat* repeat, int flags);
size_t HUF_decompress4X_hufOnly_wksp(HUF_DTable* dctx, void* dst, size_t dstSize, const void* cSrc,
                                     size_t cSrcSize, void* workSpace, size_t wkspSize, int flags);
}

// Largest compressed size of n bytes.
inline size_t compress_bound(size_t n) { return HUF_compressBound(n); }

// True when a compress or decompress result is an error code.
inline bool is_error(size_t code) { return HUF_isError(code) != 0; }

// Codes n bytes (n <= 131,072) as one 4-stream Huffman block of at most cap
// bytes. Returns the payload size; 0 when the data does not compress, 1 when
// it is one repeated byte (the payload is then that byte), or an error code
// (the caller then writes the stream plain).
size_t compress(void* dst, size_t cap, const void* src, size_t n);

// Decodes the payload of c bytes into exactly r bytes (r <= 131,072). A
// payload as long as the data is the data itself, a one-byte payload stands
// for r copies of that byte. Returns r, or an error code (is_error).
size_t decompress(void* dst, size_t r, const void* src, size_t c);

}  // namespace lizard::huf
