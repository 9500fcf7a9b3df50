// Test inputs shared by the codec tests: small generated buffers and the
// bundled samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using bytes = std::vector<uint8_t>;

struct fixture {
  std::string name;
  bytes data;
};

// Reads samples/<name> whole (fails the test when it is missing).
bytes sample(const std::string& name);
// The first n bytes of samples/<name>.
bytes sample_prefix(const std::string& name, size_t n);
// Deterministic pseudo-random bytes.
bytes random_bytes(size_t n, uint32_t seed = 1);
// n bytes repeating `period` distinct-ish bytes.
bytes periodic(size_t n, size_t period);
// n bytes of English-like text cut from the samples.
bytes text(size_t n);
// a followed by b.
bytes cat(bytes a, const bytes& b);
// Bytes written as pairs of hex digits, spaces between them ignored:
// "0a ff 10".
bytes hex(const char* s);

// Whether the len bytes at pos of `in` repeat those dist bytes before them,
// compared byte by byte as an overlapping copy makes them, all inside `in`:
// the check that a match a parser emitted is real.
bool match_agrees(const bytes& in, size_t pos, size_t len, size_t dist);

// The round-trip table: sizes 0 to 40, 215/216, 65,535 to 65,537, all-zero,
// one repeated byte, short periods, random bytes, text and a few samples.
const std::vector<fixture>& round_trip_table();

}  // namespace fixtures
