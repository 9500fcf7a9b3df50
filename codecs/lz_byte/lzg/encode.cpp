// LZG encoder: the four rarest byte values of the input become markers, so
// that escaping them as literals costs little. Matches are found through hash
// chains keyed by the first 2 (or, in fast mode, 3) bytes of each position,
// within a window and a chain length that the level sets.
#include <algorithm>
#include <cstring>

#include "common/mem.h"
#include "lzg_internal.h"
#include "platform/memory.h"

namespace {

struct tuning {
  uint32_t window;      // matches reach at most window - 1 bytes back
  uint32_t max_chain;   // candidates tried per position
  uint32_t length_limit;  // a match this long is taken without looking further
};

constexpr tuning kTuning[9] = {
    {2048, 30, 35},    {4096, 40, 48},    {8192, 50, 72},       {16384, 60, 72},     {32768, 70, 72},
    {65536, 80, 72},   {131072, 150, 128}, {262144, 250, 128}, {524288, 524288, 128},
};

// One histogram record: how often a byte value occurs.
struct hist_rec {
  uint32_t count;
  uint32_t symbol;
  uint32_t unused;
};
constexpr size_t kHistogramBytes = 256 * sizeof(hist_rec);
static_assert(kHistogramBytes == 3072);

// Rarest first; equal counts by byte value.
bool hist_rec_compare(const hist_rec& x, const hist_rec& y) {
  return x.count != y.count ? x.count < y.count : x.symbol < y.symbol;
}

constexpr size_t head_entries(bool fast) { return size_t(1) << (fast ? 24 : 16); }

int clamp_level(int level) { return std::clamp(level, 1, 9); }

LZG_EncoderConfig defaults() {
  LZG_EncoderConfig c;
  LZG_InitEncoderConfig(&c);
  return c;
}

size_t work_size(const LZG_EncoderConfig& c) {
  return size_t(kTuning[clamp_level(c.level) - 1].window) * sizeof(void*) + kHistogramBytes +
         head_entries(c.fast != 0) * sizeof(void*);
}

void write_header(unsigned char* out, uint32_t decoded, uint32_t encoded, uint8_t method) {
  out[0] = 'L';
  out[1] = 'Z';
  out[2] = 'G';
  mem::store_be32(out + lzg::kDecodedSizeOffset, decoded);
  mem::store_be32(out + lzg::kEncodedSizeOffset, encoded);
  mem::store_be32(out + lzg::kChecksumOffset, _LZG_CalcChecksum(out + kLzgHeaderSize, encoded));
  out[lzg::kMethodOffset] = method;
}

uint32_t store_block(const unsigned char* in, uint32_t insize, unsigned char* out) {
  std::memcpy(out + kLzgHeaderSize, in, insize);
  write_header(out, insize, insize, lzg::kMethodCopy);
  return insize + kLzgHeaderSize;
}

// The LZG1 stream after the markers; returns the block size, or 0 when the
// stream does not fit in outsize.
template <bool kFast>
uint32_t encode_lzg1(const unsigned char* in, uint32_t insize, unsigned char* out, uint32_t outsize,
                     const uint8_t markers[4], const bool is_marker[256], const tuning& tune,
                     const LZG_EncoderConfig& config, uint32_t* chain, const unsigned char** head) {
  constexpr uint32_t kKeyLength = kFast ? 3 : 2;
  const uint32_t window_mask = tune.window - 1;
  const unsigned char* const in_end = in + insize;
  unsigned char* op = out + kLzgHeaderSize + 4;
  const unsigned char* const out_end = out + outsize;

  auto key_of = [](const unsigned char* ip) -> uint32_t {
    return kFast ? uint32_t(ip[0]) << 16 | uint32_t(ip[1]) << 8 | ip[2] : mem::load_be16(ip);
  };
  // Links position ip into the chain of its key (only when its key bytes
  // exist). Every position passes here once, in order, so fetching the head
  // entry of a position a few bytes ahead hides the table's cache misses.
  constexpr ptrdiff_t kPrefetchAhead = 8;
  auto insert = [&](const unsigned char* ip) {
    if (in_end - ip > 2 + kPrefetchAhead) __builtin_prefetch(&head[key_of(ip + kPrefetchAhead)], 1);
    if (in_end - ip > 2) {
      const uint32_t key = key_of(ip);
      const unsigned char* previous = head[key];
      chain[uint32_t(ip - in) & window_mask] = previous ? uint32_t(previous - in) : 0;
      head[key] = ip;
    }
  };

  int32_t last_percent = -1;
  const unsigned char* ip = in;
  while (ip < in_end) {
    insert(ip);
    const uint32_t pos = uint32_t(ip - in);
    const unsigned char* const limit = pos < tune.window ? in : ip - tune.window;
    const unsigned char* const match_end = in_end - ip > lzg::kMaxMatchLength ? ip + lzg::kMaxMatchLength : in_end;
    // A marker byte costs two bytes as a literal, so replacing it gains one more.
    const uint32_t marker_bonus = is_marker[*ip] ? 1 : 0;

    // A gain is the bytes a copy saves over literals; a short copy with a
    // long distance code costs more than it replaces, so gains are signed.
    uint32_t best_len = 2, best_dist = 0;
    int32_t best_gain = 0;
    const unsigned char* c = in + chain[pos & window_mask];
    for (uint32_t n = tune.max_chain; n && c > limit; --n, c = in + chain[uint32_t(c - in) & window_mask]) {
      if (c[best_len] != ip[best_len]) continue;
      const uint32_t raw = kKeyLength + uint32_t(mem::common_prefix(ip + kKeyLength, c + kKeyLength, match_end));
      const uint32_t len = _LZG_LENGTH_QUANT_LUT[raw];
      if (len <= best_len) continue;
      const uint32_t dist = uint32_t(ip - c);
      const int32_t code_bytes = (dist <= 8 || (len <= 6 && dist <= 71)) ? 2 : dist <= 2055 ? 3 : 4;
      const int32_t gain = int32_t(len) - code_bytes + int32_t(marker_bonus);
      if (gain <= best_gain) continue;
      best_dist = dist;
      best_gain = gain;
      best_len = len;
      if (ip + raw == match_end || len >= tune.length_limit) break;
    }

    if (best_gain > 0) {
      const uint32_t len = best_len, d = best_dist;
      const uint32_t code = _LZG_LENGTH_ENCODE_LUT[len] - 2u;
      if (d <= 8) {
        if (out_end - op < 2) return 0;
        op[0] = markers[3];
        op[1] = uint8_t(code | (d - 1) << 5);
        op += 2;
      } else if (len <= 6 && d <= 71) {
        if (out_end - op < 2) return 0;
        op[0] = markers[2];
        op[1] = uint8_t((len - 3) << 6 | (d - 8));
        op += 2;
      } else if (d <= 2055) {
        if (out_end - op < 3) return 0;
        op[0] = markers[1];
        op[1] = uint8_t(code | ((d - 8) >> 8) << 5);
        op[2] = uint8_t(d - 8);
        op += 3;
      } else {
        if (out_end - op < 4) return 0;
        const uint32_t e = d - 2056;
        op[0] = markers[0];
        op[1] = uint8_t(code | (e >> 16) << 5);
        op[2] = uint8_t(e >> 8);
        op[3] = uint8_t(e);
        op += 4;
      }
      for (uint32_t i = 1; i < len; ++i) insert(ip + i);
      ip += len;
    } else {
      const unsigned char x = *ip++;
      if (marker_bonus) {
        if (out_end - op < 2) return 0;
        op[0] = x;
        op[1] = 0;
        op += 2;
      } else {
        if (out_end - op < 1) return 0;
        *op++ = x;
      }
    }

    if (config.progressfun) {
      const int32_t percent = int32_t(uint64_t(ip - in) * 100 / insize);
      if (percent != last_percent) {
        config.progressfun(percent, config.userdata);
        last_percent = percent;
      }
    }
  }
  if (config.progressfun) config.progressfun(100, config.userdata);

  const uint32_t size = uint32_t(op - out);
  write_header(out, insize, size - kLzgHeaderSize, lzg::kMethodLzg1);
  return size;
}

}  // namespace

void LZG_InitEncoderConfig(LZG_EncoderConfig* config) {
  config->level = 5;
  config->fast = 1;
  config->progressfun = nullptr;
  config->userdata = nullptr;
}

lzg_uint32_t LZG_WorkMemSize(const LZG_EncoderConfig* config) {
  return lzg_uint32_t(work_size(config ? *config : defaults()));
}

lzg_uint32_t LZG_MaxEncodedSize(lzg_uint32_t insize) { return insize + kLzgHeaderSize; }

lzg_uint32_t LZG_Encode(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize,
                        const LZG_EncoderConfig* config) {
  return LZG_EncodeFull(in, insize, out, outsize, config, nullptr);
}

lzg_uint32_t LZG_EncodeFull(const unsigned char* in, lzg_uint32_t insize, unsigned char* out, lzg_uint32_t outsize,
                            const LZG_EncoderConfig* config, void* workmem) {
  if (!in || !out || uint64_t(outsize) < uint64_t(insize) + kLzgHeaderSize) return 0;
  const LZG_EncoderConfig cfg = config ? *config : defaults();
  const tuning& tune = kTuning[clamp_level(cfg.level) - 1];
  const bool fast = cfg.fast != 0;

  // Work memory: histogram, chain array (one link per window position) and
  // head table (one pointer per key), allocated and cleared on every call.
  // A fresh mapping is already clear and is supplied only where keys land;
  // caller memory is cleared here.
  const size_t size = work_size(cfg);
  const bool own = workmem == nullptr;
  unsigned char* wm = static_cast<unsigned char*>(own ? platform::map_zeroed(size) : workmem);
  if (!wm) return 0;
  // The chain keeps its links as 32-bit input offsets (0, position 0, is
  // never a candidate and so serves as the end), which halves the memory the
  // search walks; its part of the block keeps the size of a pointer array.
  hist_rec* hist = reinterpret_cast<hist_rec*>(wm);
  uint32_t* chain = reinterpret_cast<uint32_t*>(wm + kHistogramBytes);
  const unsigned char** head =
      reinterpret_cast<const unsigned char**>(wm + kHistogramBytes + size_t(tune.window) * sizeof(void*));
  if (!own) std::memset(wm + kHistogramBytes, 0, size - kHistogramBytes);

  // The four rarest byte values become the markers m1 to m4.
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= insize; i += 4) {
    ++counts[0][in[i]];
    ++counts[1][in[i + 1]];
    ++counts[2][in[i + 2]];
    ++counts[3][in[i + 3]];
  }
  for (; i < insize; ++i) ++counts[0][in[i]];
  for (uint32_t v = 0; v < 256; ++v) hist[v] = {counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v], v, 0};
  std::sort(hist, hist + 256, hist_rec_compare);
  uint8_t markers[4];
  bool is_marker[256] = {};
  for (int k = 0; k < 4; ++k) {
    markers[k] = uint8_t(hist[k].symbol);
    is_marker[markers[k]] = true;
  }

  uint32_t result = 0;
  if (outsize >= kLzgHeaderSize + 4) {
    std::memcpy(out + kLzgHeaderSize, markers, 4);
    result = fast ? encode_lzg1<true>(in, insize, out, outsize, markers, is_marker, tune, cfg, chain, head)
                  : encode_lzg1<false>(in, insize, out, outsize, markers, is_marker, tune, cfg, chain, head);
  }
  if (!result) result = store_block(in, insize, out);

  if (own) platform::unmap_zeroed(wm, size);
  return result;
}
