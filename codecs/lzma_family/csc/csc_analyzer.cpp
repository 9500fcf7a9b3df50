/*
 * Chooses a block type for a piece of input from a byte histogram, an entropy estimate and
 * differences between nearby bytes. Init() must fill log_table before Analyze() or GetDltBpb()
 * reads it. Analyze() runs its tests in a fixed order and the first match wins, with
 * get_channel_idx() consulted only after the text, code, small-alphabet and low-entropy tests.
 */
#include "csc_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace csc {

void Analyzer::Init() {
  // Each entry serves 16 counts through their midpoint, and the factor is 100 / ln 2: entry 1
  // covers 16 to 31 and holds 100 x log2(24), cut to 458.
  for (int i = 0; i < 512; ++i) log_table[i] = uint32_t(std::log(double(16 * i + 8)) * 144.26950408889633);
  log_table[512] = 1300;
}

uint32_t Analyzer::Analyze(const uint8_t* b, uint32_t n, uint32_t* bpb) const {
  if (n <= 511) return kVerdictTooShort;
  n = std::min<uint32_t>(n, 8192);
  uint32_t h[256] = {};
  for (uint32_t i = 0; i < n; ++i) ++h[b[i]];
  uint32_t e = n * log_table[n / 16];
  uint32_t k = 0, high = 0, lower = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    // Leaves n log n minus the sum of c log c, the entropy of the whole piece. Two values at 4,096
    // each give 8192 x 1300 - 8192 x 1200, or 100 per byte: one bit.
    e -= h[v] * log_table[h[v] / 16];
    k += h[v] > 0;
    if (v >= 128) high += h[v];
    if (v >= 'a' && v <= 'z') lower += h[v];
  }
  *bpb = e / n;
  const uint32_t marks = h[uint8_t('\n')] + h[uint8_t(' ')] + h[uint8_t('.')] + h[uint8_t('/')] + h[uint8_t(':')];
  const uint32_t eat = h[uint8_t('e')] + h[uint8_t('a')] + h[uint8_t('t')];
  if (high < n / 8 && marks > n / 16 && eat > n / 16 && e > 300 * n && lower > n / 3)
    return 2;
  if (h[0x8B] > n / 256 && h[0x00] > 2 * (n / 256) && h[0xE8] > 6) return 3;
  // The bar rises with the alphabet: 10 distinct values need more than 100 x (3 - 0.6) = 240, so
  // only fairly even distributions pass.
  if (k >= 6 && k <= 15 && double(e) > 100.0 * n * (std::log2(double(k - 2)) - 0.6)) return 7;
  if (e < 400 * n && k <= 199) return 1;
  const int idx = get_channel_idx(b, n);
  if (idx >= 0) return 16 + uint32_t(idx);
  if (e > 795 * n) return 8;
  if (e > 780 * n) return kVerdictHighEntropy;
  return 1;
}

uint32_t Analyzer::GetDltBpb(const uint8_t* b, uint32_t n, uint32_t w) const {
  uint32_t c[256] = {};
  uint8_t prev = 0;
  for (uint32_t ch = 0; ch < w; ++ch)
    for (uint32_t p = ch; p < n; p += w) {
      ++c[uint8_t(b[p] - prev)];
      // prev is not reset between channels, so a channel's first delta is taken against the last
      // byte of the channel before.
      prev = b[p];
    }
  uint32_t e = n * log_table[n / 16];
  for (uint32_t d = 0; d < 256; ++d) e -= c[d] * log_table[c[d] / 16];
  return e / n;
}

int Analyzer::get_channel_idx(const uint8_t* b, uint32_t n) const {
  static const uint32_t kWidth[5] = {1, 2, 3, 4, 8};
  uint32_t s[5] = {}, q[5] = {};
  if (n > 16) {
    // One pass over the piece: the compiler vectorises the inner loop.
    for (uint32_t p = 0; p + 17 <= n; ++p)
      for (int w = 0; w < 5; ++w) {
        const int d = int(b[p]) - int(b[p + kWidth[w]]);
        s[w] += uint32_t(std::abs(d));
        q[w] += d == 0;
      }
  }
  int idx;
  // The strict comparisons give ties to the narrower width.
  if (s[4] < std::min({s[0], s[1], s[2], s[3]}))
    idx = 4;
  else if (s[3] < std::min({s[0], s[1], s[2]}))
    idx = 3;
  else if (s[2] < std::min(s[0], s[1]))
    idx = 2;
  else if (s[1] < s[0])
    idx = 1;
  else
    idx = 0;
  const uint32_t max_s = *std::max_element(s, s + 5);
  const uint32_t min_q = *std::min_element(q, q + 5);
  // The best width must also win clearly: its difference sum is under a quarter of the largest, or
  // lower by more than 40 per byte. With 16 bytes or fewer all sums are zero and the result is -1.
  if ((4 * s[idx] < max_s || s[idx] + 40 * n < max_s) && q[idx] > 3 * min_q && 0.3 * n > q[0]) return idx;
  return -1;
}

int Analyzer::AnalyzeHeader(const uint8_t*, uint32_t) const { return 0; }

}  // namespace csc
