/*
 * Supplies ready-made settings as two constant tables, plus the integer arithmetic that checks
 * them and fits them to a window. A method passes is_tornado_method_valid first and then
 * adapt_tornado_method, which overwrites the caller's struct; the remaining functions derive one
 * size from another and touch no method. Nothing here keeps state between calls. Hash sizes sit in
 * signed fields but are cast to uint32_t for checking and adapting, because the 2 GiB rows are
 * negative as int32_t.
 */
#include "tor_method.h"

#include <algorithm>

namespace {
constexpr int32_t K = 1024, M = 1024 * K;
constexpr int32_t G2 = int32_t(0x80000000u);  // 2 GiB, stored as its bit pattern
}  // namespace

// preset, encoding, table_detection, hash_row_width, hash_size, match_finder,
// buffer, parser, hash3, shift, update_step, aux_hash_size,
// aux_hash_row_width, immediate_length
const PackMethod std_Tornado_method[17] = {
    {0, 0, 0, 0, 0, 0, 1 * M, 0, 0, 0, 999, 0, 0, 128},
    {1, 1, 0, 1, 16 * K, 0, 1 * M, 1, 0, 0, 999, 0, 0, 128},
    {2, 2, 0, 1, 64 * K, 0, 2 * M, 1, 0, 0, 999, 0, 0, 128},
    {3, 3, 1, 2, 128 * K, 0, 4 * M, 1, 0, 0, 999, 0, 0, 128},
    {4, 3, 1, 2, 2 * M, 14, 8 * M, 1, 0, 0, 999, 0, 0, 128},
    {5, 4, 1, 4, 8 * M, 14, 16 * M, 2, 1, 0, 999, 0, 0, 128},
    {6, 4, 1, 8, 32 * M, 14, 64 * M, 2, 1, 0, 4, 0, 0, 128},
    {7, 4, 1, 32, 128 * M, 5, 256 * M, 2, 2, 0, 1, 128 * K, 4, 128},
    {8, 4, 1, 128, 512 * M, 5, 1024 * M, 2, 2, 0, 1, 128 * K, 4, 128},
    {9, 4, 1, 256, G2, 5, 1024 * M, 2, 2, 0, 1, 512 * K, 4, 128},
    {10, 4, 1, 256, G2, 7, 1024 * M, 2, 2, 0, 1, 16 * M, 128, 128},
    {11, 4, 0, 8, 256 * M, 15, 128 * M, 4, 1, 0, 1, 64 * K, 1, 16},
    {12, 4, 0, 16, 256 * M, 15, 128 * M, 4, 1, 0, 1, 64 * K, 1, 32},
    {13, 4, 0, 24, 384 * M, 15, 128 * M, 4, 1, 0, 1, 128 * K, 1, 64},
    {14, 4, 0, 32, 512 * M, 16, 128 * M, 4, 2, 0, 1, 2 * M, 2, 64},
    {15, 4, 0, 64, 512 * M, 16, 128 * M, 4, 2, 0, 1, 2 * M, 4, 128},
    {16, 4, 0, 128, 128 * M, 25, 128 * M, 4, 2, 0, 1, 4 * M, 8, 512},
};

const PackMethod second_Tornado_method[8] = {
    {0, 0, 0, 1, 0, 0, 1 * M, 1, 0, 0, 999, 0, 0, 128},
    {1, 1, 0, 1, 16 * K, 0, 1 * M, 1, 0, 0, 999, 0, 0, 128},
    {2, 1, 0, 1, 128 * K, 0, 2 * M, 1, 0, 0, 999, 0, 0, 128},
    {3, 1, 0, 1, 128 * K, 0, 8 * M, 1, 0, 0, 999, 0, 0, 128},
    {4, 1, 0, 1, 4 * M, 0, 8 * M, 1, 0, 0, 999, 0, 0, 128},
    {5, 2, 0, 1, 128 * K, 0, 8 * M, 1, 0, 0, 999, 0, 0, 128},
    {6, 2, 0, 1, 4 * M, 0, 8 * M, 1, 0, 0, 999, 0, 0, 128},
    {7, 2, 0, 1, 4 * M, 0, 32 * M, 1, 0, 0, 999, 0, 0, 128},
};

bool is_tornado_method_valid(const PackMethod& m) {
  const uint32_t buffer = uint32_t(m.buffer), hash_size = uint32_t(m.hash_size);
  if (buffer < 4096 || buffer > 1073741824u) return false;
  // Both placeholder rows fail here, since their hash size is 0.
  if (hash_size < 4096) return false;
  if (m.hash_row_width < 1 || m.hash_row_width > 65536) return false;
  if (m.update_step < 1 || m.update_step > 65536) return false;
  if (m.encoding < 1 || m.encoding > 4) return false;
  if (m.hash3 < 0 || m.hash3 > 2) return false;
  if (m.parser != 1 && m.parser != 2 && m.parser != 4) return false;
  if (m.parser == 4 && m.hash3 == 0) return false;
  switch (m.match_finder) {
    case 0: case 4: case 5: case 6: case 7: case 14: case 15: case 16: case 17: case 24: case 25: case 26: case 27:
      break;
    default:
      return false;
  }
  // The last decimal digit decides whether an auxiliary hash is required: 5, 15 and 25 are refused
  // when its size or row width is 0, while 4, 14 and 24 pass without one.
  const int digit = m.match_finder % 10;
  if ((digit == 5 || digit == 6 || digit == 7) && (m.aux_hash_size == 0 || m.aux_hash_row_width == 0)) return false;
  if ((m.table_detection & 0xFF) != 0 && (m.parser == 4 || (m.match_finder >= 24 && m.match_finder <= 27)))
    return false;
  return true;
}

namespace {
// The largest power of two not above 8 x e, when e is below an eighth of the
// hash size.
void lower_hash(int32_t& hash_size, uint32_t e) {
  // With an 8 MiB hash and e = 100000, the cap is 800000 and the size drops to 524288. A size of 0
  // (no auxiliary hash) stays 0, because e < 0 cannot hold for unsigned values.
  if (e < uint32_t(hash_size) / 8) {
    const uint64_t cap = uint64_t(e) * 8;
    uint64_t p = 1;
    while (p * 2 <= cap) p *= 2;
    hash_size = int32_t(uint32_t(p));
  }
}
}  // namespace

void adapt_tornado_method(PackMethod& m, uint32_t e) {
  m.buffer = int32_t(e);
  lower_hash(m.hash_size, e);
  lower_hash(m.aux_hash_size, e);
  // A shift that is already set, -1 included, is kept. The hash must be lowered before this step
  // because the last branch tests the lowered size.
  if (m.shift == 0) {
    if (m.parser == 4) {
      m.shift = int32_t(e / 16);
    } else if (m.hash_row_width >= 5) {
      m.shift = int32_t(e / 4);
    } else if (m.hash_row_width >= 3) {
      m.shift = int32_t(e / 2);
    } else {
      m.shift = uint32_t(m.hash_size) < 512 * 1024 ? -1 : int32_t(3 * (e / 4));
    }
  }
}

uint32_t round_to_nearest_hashsize(uint64_t hash_size, uint32_t row_width) {
  constexpr uint64_t kMax = 2147483647;
  if (row_width == 0) return 0;
  const uint64_t rows = std::min<uint64_t>(hash_size, kMax) / row_width;
  // Squaring the row count puts the rounding threshold at a power of two times the square root of
  // 2 without floating point: 11 rows give 121 / 8 = 15, k = 2 and 8 rows, while 12 rows give 144
  // / 8 = 18, k = 3 and 16 rows.
  const uint64_t sq = rows * rows;
  if (sq <= 1) return row_width >= kMax ? uint32_t(kMax) : row_width;
  if (sq <= 7) return row_width > 1073741823u ? uint32_t(kMax) : 2 * row_width;
  uint64_t x = sq / 8;
  int k = 0;
  while (x) {
    x /= 4;
    ++k;
  }
  const uint64_t r = k + 1 >= 63 ? UINT64_MAX : (uint64_t(1) << (k + 1));
  // Rounding up can reach 2^31 rows, which no longer fits an int32_t field, so the result is
  // capped.
  if (r > kMax || r * row_width > 2147483646u) return uint32_t(kMax);
  return uint32_t(r * row_width);
}

// Both branches give 262144 at a buffer of 524288, so the result has no jump there; 1 MiB gives
// 786432.
uint32_t tornado_compressor_calc_dict(uint32_t buffer) { return buffer <= 524288 ? buffer / 2 : buffer - 262144; }

uint32_t tornado_compressor_outbuf_size(uint32_t buffer, int32_t bytes) {
  if (bytes != -1) return uint32_t(bytes + bytes / 4 + 512);
  return std::min<uint32_t>(buffer + 512, 262144);
}

uint32_t tornado_decompressor_outbuf_size(uint32_t buffer) { return std::max<uint32_t>(buffer, 262144); }
