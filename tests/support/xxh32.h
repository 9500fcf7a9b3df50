// XXH32 of the installed xxHash library, for tests that build checksummed
// frames of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xxh32 {

// XXH32 with seed 0.
uint32_t hash(const uint8_t* data, size_t size);
// The hash in xxHash's canonical (big-endian) byte order.
std::vector<uint8_t> canonical(const std::vector<uint8_t>& data);

}  // namespace xxh32
