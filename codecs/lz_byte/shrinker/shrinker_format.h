// The shrinker sequence layout, shared by the compressor and the decoder.
//
// A sequence is: token, literal-count extension bytes, match-length extension
// bytes, offset (1 or 2 bytes, little-endian), literals; its match follows the
// literals. Token bits 7-5: literal count (7 = 7 + extension); bit 4: 2-byte
// offset; bits 3-0: match length - 4 (15 = 19 + extension). An extension adds
// its bytes, a byte of 255 meaning another follows. The match starts
// offset + 1 bytes back. A 2-byte offset of 0xFFFF ends the stream after that
// sequence's literals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shrinker {

constexpr unsigned kLiteralField = 7;  // field value that takes an extension
constexpr unsigned kMatchField = 15;
constexpr size_t kMinMatch = 4;
constexpr uint8_t kLongOffset = 0x10;
constexpr uint32_t kEndOffset = 0xFFFF;

// Bytes of the extension that carries `excess` (the count minus its field).
inline size_t extension_size(size_t excess) { return excess / 255 + 1; }

}  // namespace shrinker
