// FastLZ compressor, one source for both levels.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "fastlz.h"
#include "fastlz_format.h"

namespace {

using namespace fastlz;

constexpr unsigned kHashBits = 13;

// Mixes the three bytes from p on into a 13-bit slot. Different triples can share one, so compress
// compares the actual bytes before taking a candidate.
inline uint32_t hash_at(const uint8_t* p) {
  const uint32_t v = mem::load_le16(p), w = mem::load_le16(p + 1);
  return (v ^ w ^ (v >> 3)) & ((1u << kHashBits) - 1);
}

// No capacity is passed in, so the caller must size out for input without matches: 64 literals
// return 66 bytes but touch 67, as the header reserved after a full run is dropped only at the
// end.
template <int Level>
int compress(const uint8_t* in, int length, uint8_t* out) {
  if (length <= 0) return 0;
  const size_t n = size_t(length);
  if (n < 4) {
    // A single literal run reads the same in both layouts, so level 2 needs no marker here.
    out[0] = uint8_t(n - 1);
    std::memcpy(out + 1, in, n);
    return int(n + 1);
  }

  const uint8_t* table[1u << kHashBits];
  // Starting every slot at in keeps each ref readable without a null test.
  for (const uint8_t*& entry : table) entry = in;

  const uint8_t* const in_end = in + n;
  const uint8_t* const scan_end = n > 12 ? in_end - 12 : in;  // matches start 12 bytes before the end
  // Matches end before index n - 3: the last three bytes are always literals.
  const uint8_t* const match_end_cap = in_end - 3;
  constexpr size_t max_distance = Level == 1 ? kMaxDistanceLevel1 : kMaxDistanceLevel2;

  uint8_t* op = out;
  *op++ = kRunHeader;
  *op++ = in[0];
  *op++ = in[1];
  unsigned count = 2;  // literals in the current run
  const uint8_t* ip = in + 2;

  while (ip < scan_end) {
    size_t distance;
    const uint8_t* known;  // end of the bytes known to match
    if (Level == 2 && ip[0] == ip[-1] && mem::load16(ip + 1) == uint16_t(ip[-1] * 0x0101u)) {
      distance = 1;
      known = ip + 3;
    } else {
      uint32_t h = hash_at(ip);
      const uint8_t* ref = table[h];
      table[h] = ip;
      distance = size_t(ip - ref);
      known = ip + 3;
      bool take = distance != 0 && distance <= max_distance &&
                  ((mem::load32(ip) ^ mem::load32(ref)) & 0xFFFFFF) == 0;
      // A far match takes at least four bytes, so one of three or four would save nothing; five
      // are required.
      if (Level == 2 && take && distance >= kNearLimit) {
        take = ip[3] == ref[3] && ip[4] == ref[4];
        known = ip + 5;
      }
      if (!take) {
        *op++ = *ip++;
        // The placeholder 31 already is the right control for 32 literals, so a full run needs no
        // patching.
        if (++count == kMaxLiteralRun) {
          *op++ = kRunHeader;
          count = 0;
        }
        continue;
      }
    }

    const uint8_t* match_end = known + mem::common_prefix(known, known - distance, match_end_cap);
    op = close_literal_run(op, count);
    const size_t x = size_t(match_end - ip) - 2, d = distance - 1;
    op = Level == 1 ? put_match_level1(op, x, d) : put_match_level2(op, x, d);

    // Only the last two positions inside a match enter the table. Both hashes stay within the
    // input because match_end leaves three bytes.
    table[hash_at(match_end - 2)] = match_end - 2;
    table[hash_at(match_end - 1)] = match_end - 1;
    *op++ = kRunHeader;
    count = 0;
    ip = match_end;
  }

  while (ip < in_end) {
    *op++ = *ip++;
    if (++count == kMaxLiteralRun) {
      *op++ = kRunHeader;
      count = 0;
    }
  }
  op = close_literal_run(op, count);
  // Must come after the first run is closed, since that overwrites out[0]; its control is below
  // 32, so the level bits are still clear.
  if (Level == 2) out[0] |= kLevel2Marker;
  return int(op - out);
}

}  // namespace

int fastlz1_compress(const void* input, int length, void* output) {
  return compress<1>(static_cast<const uint8_t*>(input), length, static_cast<uint8_t*>(output));
}

int fastlz2_compress(const void* input, int length, void* output) {
  return compress<2>(static_cast<const uint8_t*>(input), length, static_cast<uint8_t*>(output));
}

int fastlz_compress_level(int level, const void* input, int length, void* output) {
  if (level == 1) return fastlz1_compress(input, length, output);
  if (level == 2) return fastlz2_compress(input, length, output);
  return 0;
}

int fastlz_compress(const void* input, int length, void* output) {
  return length < 65536 ? fastlz1_compress(input, length, output) : fastlz2_compress(input, length, output);
}
