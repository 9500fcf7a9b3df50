// GLZA preprocessing. Each candidate treatment is priced by an order-1
// entropy estimate over (context byte, next byte) transitions; a treatment is
// taken only when it saves a fixed share of the plain estimate.
#include "GLZAformat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace glza {

namespace {

constexpr uint32_t BLOCK = 262144;  // transposition block, equal to the writer's chunk

// One analysis at a time (module-level, so repeated calls do not fault the
// 256 KiB table in again).
uint32_t context_totals[256];
uint32_t pair_counts[256 * 256];

inline void count(uint8_t context, uint8_t next) {
  context_totals[context]++;
  pair_counts[context * 256 + next]++;
}

inline double cost() { return calculate_order_1_entropy(context_totals, pair_counts); }

inline bool is_cap(int c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
inline bool is_letter(int c) { return is_cap(c) || is_lower(c); }

// Capitals mostly start words, and there are spaces: text.
bool looks_like_text(const uint8_t* in, uint64_t n) {
  uint64_t caps = 0, caps_next = 0, caps_prev = 0, spaces = 0;
  for (uint64_t i = 0; i < n; i++) {
    uint8_t c = in[i];
    if (c == ' ') spaces++;
    if (!is_cap(c)) continue;
    caps++;
    if (i + 1 < n && is_letter(in[i + 1])) caps_next++;
    if (i > 0 && is_letter(in[i - 1])) caps_prev++;
  }
  return caps > 0 && caps < 4 * caps_next && caps_prev < caps_next && spaces > n / 50;
}

inline uint8_t* put_escaped(uint8_t* out, uint8_t c) {
  *out++ = c;
  if (c >= 0xFE) *out++ = 0xFF;
  return out;
}

// 'C' marks the next letter upper case; 'B' opens a run of upper-case
// letters closed by the first non-letter or by a 'C'. Input 'B' and 'C' are
// themselves encoded, so 0x42 and 0x43 occur only as markers. A line feed
// gains a following space.
uint8_t* capital_encode(const uint8_t* in, uint64_t n, uint8_t* out) {
  auto at = [&](uint64_t i) -> int { return i < n ? in[i] : -1; };
  uint64_t i = 0;
  while (i < n) {
    uint8_t c = in[i];
    if (!is_cap(c)) {
      out = put_escaped(out, c);
      if (c == 0x0A) *out++ = 0x20;
      i++;
    } else if (!is_cap(at(i + 1)) || is_lower(at(i + 2))) {
      *out++ = 'C';
      *out++ = uint8_t(c + 32);
      i++;
    } else {
      *out++ = 'B';
      *out++ = uint8_t(c + 32);
      *out++ = uint8_t(in[i + 1] + 32);
      i += 2;
      while (i < n && is_cap(in[i])) *out++ = uint8_t(in[i++] + 32);
      if (is_lower(at(i))) *out++ = 'C';
    }
  }
  return out;
}

inline uint8_t delta(const uint8_t* in, uint64_t p, uint32_t s) { return uint8_t(in[p] - in[p - s]); }

// Order-1 cost of byte deltas with stride s (the prefix test drops hopeless
// strides of long inputs early; returns a value >= limit then).
double stride_cost(const uint8_t* in, uint64_t n, uint32_t s, double best_cost) {
  clear_counts(context_totals, pair_counts);
  if (s == 2 || s == 4) {
    auto val = [&](uint64_t p) { return p >= s ? delta(in, p, s) : in[p]; };
    for (uint64_t p = s; p < 2 * s && p < n; p++) count(in[p - s], delta(in, p, s));
    for (uint64_t p = 2 * s; p < n; p++) count(delta(in, p - s, s), delta(in, p, s));
    for (uint64_t p = n - s; p < n; p++) count(val(p), 0x80);
    return cost();
  }
  for (uint64_t k = 1; k < s; k++) count(in[k - 1], in[k]);
  count(in[s - 1], delta(in, s, s));
  uint64_t p = s;
  if (n > 100000) {
    uint64_t P = (n - 100000) / 8 + 100000;
    for (; p < P; p++) count(delta(in, p, s), delta(in, p + 1, s));
    double partial = cost();
    if (partial >= best_cost * 1.05 * double(P) / double(n)) return INFINITY;
  }
  for (; p + 1 < n; p++) count(delta(in, p, s), delta(in, p + 1, s));
  count(delta(in, n - 1, s), 0x80);
  return cost();
}

// Cost of one lane j of stride t: (in[j] -> d[j+t]), along the lane, last -> 0.
double lane_cost(const uint8_t* in, uint64_t n, uint32_t t, uint32_t j) {
  clear_counts(context_totals, pair_counts);
  if (j + t >= n) return 0;
  count(in[j], delta(in, j + t, t));
  uint64_t p = j + t;
  for (; p + t < n; p += t) count(delta(in, p, t), delta(in, p + t, t));
  count(delta(in, p, t), 0x00);
  return cost();
}

inline uint32_t load(const uint8_t* p, uint32_t bytes, bool big) {
  uint32_t v = 0;
  if (big)
    for (uint32_t i = 0; i < bytes; i++) v = (v << 8) | p[i];
  else
    for (uint32_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

inline void store(uint8_t* p, uint32_t v, uint32_t bytes, bool big) {
  if (big)
    for (uint32_t i = bytes; i-- > 0;) {
      p[i] = uint8_t(v);
      v >>= 8;
    }
  else
    for (uint32_t i = 0; i < bytes; i++) {
      p[i] = uint8_t(v);
      v >>= 8;
    }
}

// Cost of 16-bit word deltas at stride 2 (step 6), odd trailing byte as a
// partial word.
double word16_cost(const uint8_t* in, uint64_t n, bool big) {
  clear_counts(context_totals, pair_counts);
  uint64_t nw = n / 2;
  uint8_t prev[2] = {in[0], in[1]};  // byte lanes in memory order
  uint32_t w_prev = load(in, 2, big);
  for (uint64_t k = 1; k < nw; k++) {
    uint32_t w = load(in + 2 * k, 2, big);
    uint8_t d[2];
    store(d, (w - w_prev + 0x8080) & 0xFFFF, 2, big);
    count(prev[0], d[0]);
    count(prev[1], d[1]);
    prev[0] = d[0], prev[1] = d[1];
    w_prev = w;
  }
  if (n & 1) {
    // The trailing byte is the memory-first byte of one more word whose other
    // byte is 0: only that lane goes on.
    uint8_t last[2] = {in[n - 1], 0};
    uint32_t w = load(last, 2, big);
    uint8_t d[2];
    store(d, (w - w_prev + 0x8080) & 0xFFFF, 2, big);
    count(prev[0], d[0]);
    count(d[0], 0x00);
    count(prev[1], 0x00);
  } else {
    count(prev[0], 0x00);
    count(prev[1], 0x00);
  }
  return cost();
}

// Cost of 4-byte records as deltas of two 16-bit or one 32-bit value, four
// byte lanes; bytes that fill no whole record are left out.
double record_cost(const uint8_t* in, uint64_t n, bool big, bool pairs) {
  clear_counts(context_totals, pair_counts);
  uint64_t records = n / 4;
  uint8_t prev[4] = {in[0], in[1], in[2], in[3]};
  for (uint64_t r = 1; r < records; r++) {
    const uint8_t* cur = in + 4 * r;
    uint8_t d[4];
    if (pairs) {
      store(d, (load(cur, 2, big) - load(cur - 4, 2, big) + 0x8080) & 0xFFFF, 2, big);
      store(d + 2, (load(cur + 2, 2, big) - load(cur - 2, 2, big) + 0x8080) & 0xFFFF, 2, big);
    } else {
      store(d, load(cur, 4, big) - load(cur - 4, 4, big) + 0x80808080u, 4, big);
    }
    for (int b = 0; b < 4; b++) {
      count(prev[b], d[b]);
      prev[b] = d[b];
    }
  }
  for (int b = 0; b < 4; b++) count(prev[b], 0x80);
  return cost();
}

uint8_t choose_format(const uint8_t* in, uint64_t n) {
  clear_counts(context_totals, pair_counts);
  for (uint64_t k = 1; k < n; k++) count(in[k - 1], in[k]);
  count(in[n - 1], 0x80);
  double best_cost = cost();
  uint32_t best = 0;
  for (uint32_t s = 1; s <= 100 && s < n; s++) {
    double c = stride_cost(in, n, s, best_cost);
    double share = (s == 2 || s == 4) ? 0.95 : 0.9;
    if (c < share * best_cost || (best != 0 && c < best_cost)) {
      best = s;
      best_cost = c;
    }
  }
  if (best == 0) return 0;
  if (best == 2) {
    bool big = lane_cost(in, n, 2, 1) > lane_cost(in, n, 2, 0);
    return word16_cost(in, n, big) < best_cost ? (big ? 0x14 : 0x34) : 0x04;
  }
  if (best == 4) {
    double lane[4];
    for (uint32_t j = 0; j < 4; j++) lane[j] = lane_cost(in, n, 4, j);
    double c[4];
    uint32_t o[4];
    for (uint32_t j = 0; j < 4; j++) {  // insertion sort; ties keep the lower lane first
      uint32_t k = j;
      while (k > 0 && c[k - 1] > lane[j]) {
        c[k] = c[k - 1];
        o[k] = o[k - 1];
        k--;
      }
      c[k] = lane[j];
      o[k] = j;
    }
    if (c[3] <= 1.05 * c[0]) return 0x08;
    if (c[0] + c[2] + c[3] > 3 * c[1] && ((o[0] - o[1]) & 3) == 2) {
      bool big = lane[1] + lane[3] > lane[0] + lane[2];
      return record_cost(in, n, big, true) < best_cost ? (big ? 0x58 : 0x78) : 0x08;
    }
    double be = record_cost(in, n, true, false);
    double le = record_cost(in, n, false, false);
    if (be < best_cost && be < le) return 0x18;
    if (le < best_cost) return 0x38;
    return 0x08;
  }
  if (best <= 4) return uint8_t(2 * best);
  return uint8_t(0x80 + best);
}

// Deltas in place from the last position backwards, so each subtraction sees
// untransformed values. Transforms add 0x80 / 0x808080 (the estimates used
// 0x8080 / 0x80808080).
void apply_delta(uint8_t* in, uint64_t n, uint8_t format) {
  if (format >= 0x80 || (format & 0x10) == 0) {
    uint32_t s = format >= 0x80 ? format - 0x80u : format / 2u;
    for (uint64_t p = n; p-- > s;) in[p] = uint8_t(in[p] - in[p - s]);
    if (format >= 0x80)
      for (uint64_t p = std::min<uint64_t>(s, n); p-- > 1;) in[p] = uint8_t(in[p] - in[p - 1]);
    return;
  }
  bool big = (format & 0x20) == 0;
  int64_t m = int64_t(n);
  if (format == 0x14 || format == 0x34) {
    for (int64_t q = (m / 2 - 1) * 2; q >= 2; q -= 2)
      store(in + q, (load(in + q, 2, big) - load(in + q - 2, 2, big) + 0x80) & 0xFFFF, 2, big);
  } else if (format == 0x58 || format == 0x78) {
    for (int64_t q = (m / 2 - 1) * 2; q >= 4; q -= 2)
      store(in + q, (load(in + q, 2, big) - load(in + q - 4, 2, big) + 0x80) & 0xFFFF, 2, big);
  } else {
    for (int64_t q = (m / 4 - 1) * 4; q >= 4; q -= 4)
      store(in + q, load(in + q, 4, big) - load(in + q - 4, 4, big) + 0x808080u, 4, big);
  }
}

// Within each block, bytes at offsets 0 mod t first, then 1 mod t, ...
bool transpose(uint8_t* in, uint64_t n, uint32_t t) {
  uint8_t* scratch = static_cast<uint8_t*>(malloc(BLOCK));
  if (scratch == nullptr) return false;
  for (uint64_t start = 0; start < n; start += BLOCK) {
    uint8_t* b = in + start;
    uint64_t len = n - start < BLOCK ? n - start : BLOCK;
    uint64_t k = 0, g0 = 0;
    for (uint32_t j = 1; j < t; j++)
      for (uint64_t i = j; i < len; i += t) scratch[k++] = b[i];
    for (uint64_t i = 0; i < len; i += t) b[g0++] = b[i];
    memcpy(b + g0, scratch, k);
  }
  free(scratch);
  return true;
}

}  // namespace

namespace {
// x log2 x for the counts most estimates meet, made once per process.
constexpr uint32_t XLOGX_SIZE = 1u << 16;
const double* xlogx_table() {
  static double* table = [] {
    double* t = new double[XLOGX_SIZE];
    t[0] = 0;
    for (uint32_t x = 1; x < XLOGX_SIZE; x++) t[x] = double(x) * std::log2(double(x));
    return t;
  }();
  return table;
}
inline double xlogx(uint32_t x, const double* table) {
  return x < XLOGX_SIZE ? table[x] : double(x) * std::log2(double(x));
}
}  // namespace

double calculate_order_1_entropy(const uint32_t* totals, const uint32_t* pairs) {
  const double* table = xlogx_table();
  double bits = 0;
  uint32_t used = 0;
  for (uint32_t c = 0; c < 256; c++) {
    uint32_t T = totals[c];
    if (T == 0) continue;
    used++;
    double sum = xlogx(T, table);
    const uint32_t* row = pairs + c * 256;
    for (uint32_t x = 0; x < 256; x++)
      if (row[x]) sum -= xlogx(row[x], table);
    bits += sum;
  }
  if (used) bits += used * (std::log2(double(used)) + 11.0);
  return bits;
}

void clear_counts(uint32_t* totals, uint32_t* pairs) {
  memset(totals, 0, 256 * sizeof(uint32_t));
  memset(pairs, 0, 256 * 256 * sizeof(uint32_t));
}

uint8_t GLZAformat_as(uint8_t format, uint64_t n, uint8_t* in, uint64_t* outsize, uint8_t** outbuf) {
  uint8_t* out = static_cast<uint8_t*>(malloc(2 * n + 1));
  *outbuf = out;
  if (out == nullptr) return 0;
  uint8_t* end;
  out[0] = format;
  if (format == 0x01) {
    end = capital_encode(in, n, out + 1);
  } else {
    if (format) {
      apply_delta(in, n, format);
      uint32_t t = (format & 0x80) ? 0 : (format & 0x0E) == 4 ? 2 : (format & 0x0E) == 8 ? 4 : 0;
      if (t && !transpose(in, n, t)) {
        free(out);
        *outbuf = nullptr;
        return 0;
      }
    }
    end = out + 1;
    for (uint64_t i = 0; i < n; i++) end = put_escaped(end, in[i]);
  }
  uint64_t size = uint64_t(end - out);
  uint8_t* shrunk = static_cast<uint8_t*>(realloc(out, size));
  if (shrunk == nullptr) {
    fprintf(stderr, "ERROR - Compressed output buffer memory reallocation failed\n");
    free(out);
    *outbuf = nullptr;
    return 0;
  }
  *outbuf = shrunk;
  *outsize = size;
  return 1;
}

uint8_t GLZAformat(uint64_t n, uint8_t* in, uint64_t* outsize, uint8_t** outbuf) {
  uint8_t format = 0;
  if (n >= 5) format = looks_like_text(in, n) ? 0x01 : choose_format(in, n);
  return GLZAformat_as(format, n, in, outsize, outbuf);
}

}  // namespace glza
