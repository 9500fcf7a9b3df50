/*
 * Packs a block in one greedy forward scan that tests each position for a byte run, then for a
 * hashed earlier match, and otherwise emits a literal. A run header is always open at the output:
 * literals count towards it, and a match closes it, writes its token and opens the next. The last
 * bytes go out as literals, and any step that would pass the level's output limit ends the attempt
 * with 0. Decoding is left to the shared FastLZ decoder.
 */
#include "blosclz.h"

#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "fastlz.h"
#include "fastlz_format.h"

namespace {

using namespace fastlz;

struct level_params {
  unsigned hash_bits;
  unsigned share_percent;  // output limit as a share of the input
  unsigned full_runs;      // full 32-byte literal runs allowed in a row
};

// Indexed by level; level 0 is refused before this table is read.
constexpr level_params kLevels[10] = {
    {0, 0, 255},   {10, 10, 0},  {10, 20, 8},  {11, 30, 8},  {12, 40, 16},
    {13, 60, 32},  {14, 90, 32}, {14, 95, 32}, {14, 100, 32}, {14, 100, 64},
};
constexpr unsigned kMaxHashBits = 14;
constexpr int kMinOutput = 66;

inline uint32_t hash_at(const uint8_t* p, unsigned bits) { return (mem::load_le32(p) * 0x9E3779B1u) >> (32 - bits); }

}  // namespace

int blosclz_compress(int level, const void* input, int length, void* output, int maxout, int flag) {
  if (level < 1 || level > 9) return 0;
  const level_params& lp = kLevels[level];
  uint16_t table[1u << kMaxHashBits];
  // Zero is also a real position, so an unused slot yields the block's start as candidate, and the
  // byte comparison weeds it out. Only the level's part is cleared: 2,048 bytes at 10 hash bits.
  std::memset(table, 0, sizeof(uint16_t) << lp.hash_bits);
  if (maxout < kMinOutput || length <= 3) return 0;

  const uint8_t* const in = static_cast<const uint8_t*>(input);
  uint8_t* const out = static_cast<uint8_t*>(output);
  const size_t n = size_t(length);
  size_t limit = n * lp.share_percent / 100;
  if (limit > size_t(maxout)) limit = size_t(maxout);
  // Every write below is checked against op_limit (which the first three
  // bytes may already pass; they always fit, as maxout > 65).
  const uint8_t* const op_limit = out + limit;

  const uint8_t* const in_end = in + n;
  const uint8_t* const scan_end = n > 12 ? in_end - 12 : in;  // matches start 12 bytes before the end
  const uint8_t* const run_end_cap = in_end - 3;    // runs end before index n - 3
  const uint8_t* const match_end_cap = in_end - 1;  // other matches before the last byte

  uint8_t* op = out;
  *op++ = kRunHeader;
  *op++ = in[0];
  *op++ = in[1];
  unsigned count = 2;
  unsigned full_runs = 0;
  const uint8_t* ip = in + 2;

  while (ip < scan_end) {
    size_t distance;
    const uint8_t* known;
    // Three bytes equal to the one before form a match at distance 1, found without the table.
    if (ip[0] == ip[-1] && mem::load16(ip + 1) == uint16_t(ip[-1] * 0x0101u)) {
      distance = 1;
      known = ip + 3;
    } else {
      uint16_t& slot = table[hash_at(ip, lp.hash_bits)];
      const uint8_t* ref = in + slot;
      distance = size_t(ip - ref);
      if (!flag || (distance & 31) == 0) slot = uint16_t(ip - in);
      bool take = distance - 1 < kMaxDistanceLevel2;
      if (take) {
        const uint32_t diff = mem::load32(ip) ^ mem::load32(ref);
        take = (diff & 0xFFFFFF) == 0;
        known = ip + (diff == 0 ? 4 : 3);
      }
      if (!take) {
        // Room for the literal and for the run header that may follow it.
        if (op_limit - op < 2) return 0;
        *op++ = *ip++;
        if (++count == kMaxLiteralRun) {
          *op++ = kRunHeader;
          count = 0;
          if (++full_runs > lp.full_runs) return 0;
        }
        continue;
      }
    }

    // Neither cap may be exceeded, as the extension compares bytes up to it.
    const uint8_t* cap = distance == 1 ? run_end_cap : match_end_cap;
    const uint8_t* match_end = known + mem::common_prefix(known, known - distance, cap);
    op = close_literal_run(op, count);
    const size_t x = size_t(match_end - ip) - 2;
    // Signed, because op may already be past op_limit. A 602-byte match has x = 600 and needs 2 +
    // 6 = 8 bytes free.
    if (op_limit - op < ptrdiff_t(x / 255 + 6)) return 0;
    op = put_match_level2(op, x, distance - 1);

    // The bound keeps the four-byte hash load inside the input: a match may end at in_end - 1,
    // where loading from match_end - 2 would read one byte too far.
    if (match_end - 2 < scan_end) table[hash_at(match_end - 2, lp.hash_bits)] = uint16_t(match_end - 2 - in);
    *op++ = kRunHeader;
    count = 0;
    full_runs = 0;
    ip = match_end;
  }

  // Literals here do not count towards full_runs.
  while (ip < in_end) {
    if (op_limit - op < 2) return 0;
    *op++ = *ip++;
    if (++count == kMaxLiteralRun) {
      *op++ = kRunHeader;
      count = 0;
    }
  }
  op = close_literal_run(op, count);
  out[0] |= kLevel2Marker;
  return int(op - out);
}

int blosclz_decompress(const void* input, int length, void* output, int maxout) {
  return fastlz_decompress_layout(2, input, length, output, maxout);
}
