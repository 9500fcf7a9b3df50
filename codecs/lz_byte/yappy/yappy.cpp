// Yappy compressor and decoder.
//
// Stream (no header, no end marker):
//   0..31    literal run: c + 1 bytes follow
//   32..255  match: length and distance high byte from yappy_infos[c], then
//            the distance's low byte. A match is never longer than its
//            distance, so the decoder can move whole 16-byte blocks.
#include "yappy.h"

#include <cstdlib>
#include <cstring>

#include "common/mem.h"

uint64_t yappy_infos[256];
uint8_t yappy_maps[32][16];

namespace {

constexpr int kRows = 29;  // lengths 4 to 32
constexpr int64_t kWindow = 4094;
constexpr int kChain = 4096;

inline uint32_t slot_of(const uint8_t* p) { return uint32_t((uint64_t(mem::load32(p)) * 912367421u) >> 24) & 4095; }

}  // namespace

void YappyFillTables() {
  // Lengths per distance high byte: every length for column 0, then a
  // geometric selection whose ratio grows column by column.
  bool flagged[kRows][16] = {};
  uint64_t step = 65536;
  for (int j = 0; j < 16; ++j) {
    step = (step * 67537) >> 16;
    uint64_t v = 65535;
    for (;;) {
      flagged[v >> 16][j] = true;
      if (v * step > 0x1CFFFFFFFFull) break;
      v = (v * step) >> 16;
    }
  }
  std::memset(yappy_maps, 0, sizeof yappy_maps);
  std::memset(yappy_infos, 0, sizeof yappy_infos);
  int count = 0;
  for (int k = 0; k < kRows; ++k) {
    for (int j = 0; j < 16; ++j) {
      if (flagged[k][j]) {
        if (32 + count > 255) std::exit(0);
        yappy_infos[32 + count] = uint64_t(k + 4) | uint64_t(j) << 8;
        yappy_maps[k][j] = uint8_t(32 + count);
        ++count;
      } else {
        if (k == 0) std::exit(0);
        yappy_maps[k][j] = yappy_maps[k - 1][j];
      }
    }
  }
  if (count != 224) std::exit(0);
}

uint8_t* YappyCompress(const uint8_t* data, uint8_t* out, int64_t len, int level) {
  int64_t heads[kChain];
  int64_t links[kChain];
  for (int64_t& h : heads) h = -1;
  uint8_t* run = nullptr;  // count byte of the open literal run
  // The last three positions have fewer than four bytes: they are never
  // hashed (they cannot start a match, and no later search can reach them).
  const int64_t last_hashed = len - 4;
  auto enter = [&](int64_t i) {
    uint32_t slot = slot_of(data + i);
    int64_t cand = heads[slot];
    heads[slot] = i;
    links[i & (kChain - 1)] = cand;
    return cand;
  };

  int64_t i = 0;
  while (i < len) {
    int best = 3;
    int code = 0;
    int64_t dist = 0;
    if (i <= last_hashed) {
      int64_t cand = enter(i);
      int64_t d = i - cand;
      // A negative candidate is the empty marker, not a position.
      if (cand >= 0 && level >= 0 && d <= kWindow) {
        int hits = 0;
        const uint32_t head4 = mem::load32(data + i);
        for (;;) {
          bool hit = false;
          if (mem::load32(data + cand) == head4) {
            int64_t limit = d;
            if (len - i < limit) limit = len - i;
            if (limit > 32) limit = 32;
            int64_t length = limit;
            if (limit > 4)
              length = 4 + int64_t(mem::common_prefix(data + i + 4, data + cand + 4, data + i + limit));
            if (length > best) {
              int c = yappy_maps[length - 4][d >> 8];
              int e = int(yappy_infos[c] & 0xFF);
              if (e > best) {
                best = e;
                code = c;
                dist = d;
              }
              if (e == 32) break;
            }
            hit = length >= 4;
          }
          int64_t g = links[cand & (kChain - 1)];
          if (g < 0 || g >= cand) break;
          hits += hit;
          if (hits > level) break;
          d = i - g;
          if (d > kWindow) break;
          cand = g;
        }
      }
    }
    if (best > 3) {
      *out++ = uint8_t(code);
      *out++ = uint8_t(dist & 255);
      int64_t end = i + best;
      for (int64_t p = i + 1; p < end && p <= last_hashed; ++p) enter(p);
      run = nullptr;
      i = end;
    } else {
      if (!run || *run == 31) {
        run = out;
        *out++ = 0;
      } else {
        ++*run;
      }
      *out++ = data[i++];
    }
  }
  return out;
}

uint8_t* YappyUnCompress(const uint8_t* data, const uint8_t* end, uint8_t* out) {
  // Literal runs and matches alternate unpredictably, and the next code
  // byte's address lies on the loop's critical path: both are decoded as one
  // block move (16 bytes, 32 when more than 16 are needed) whose source,
  // length and input step are chosen by conditional moves. Code bytes below
  // 32 have zero `infos`; their second byte is their first literal.
  while (data < end) {
    const size_t c = data[0];
    const uint64_t info = yappy_infos[c];
    const size_t distance = (info >> 8 & 0xFF) << 8 | data[1];
    const uint8_t* const from = mem::select_below<const uint8_t*>(c, 32, data + 1, out - distance);
    const size_t length = mem::select_below<size_t>(c, 32, c + 1, info & 0xFF);
    data += mem::select_below<size_t>(c, 32, c + 2, 2);
    mem::move16(out, from);
    if (length > 16) mem::move16(out + 16, from + 16);
    out += length;
  }
  return out;
}
