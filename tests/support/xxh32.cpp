/*
 * Wraps xxHash calls; canonical serializes what hash returns, so both share one seed.
 */
#include "support/xxh32.h"

#include <xxhash.h>

namespace xxh32 {

uint32_t hash(const uint8_t* data, size_t size) { return XXH32(data, size, 0); }

std::vector<uint8_t> canonical(const std::vector<uint8_t>& data) {
  XXH32_canonical_t c;
  // On any host, 0x01020304 becomes the bytes 01 02 03 04.
  XXH32_canonicalFromHash(&c, hash(data.data(), data.size()));
  return std::vector<uint8_t>(c.digest, c.digest + sizeof c.digest);
}

}  // namespace xxh32
