#include "tor_huffman.h"

#include <cstring>

namespace {

int by_cnt_and_index(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

constexpr int kBuckets = 250;

}  // namespace

void HuffmanTree::init(CodecDirection dir, int symbols) {
  if (symbols > kMaxSymbols)
    tor_fatal(TOR_ERROR_METHOD, "Fatal error: HuffmanTree::n=%d is larger than maximum allowed value %d", symbols,
              kMaxSymbols);
  if (symbols == 0) return;
  direction = dir;
  n = symbols;
  for (int s = 0; s < n; ++s) counts[s] = 1;
  build_tree(0);
}

void HuffmanTree::build_tree(int type) {
  // 1. Symbols by count, then symbol number: small counts by a counting
  //    sort, larger ones packed as count x 2048 + symbol and sorted after.
  uint32_t order[kMaxSymbols];
  {
    if (direction == Decoder)
      for (int s = 0; s < n; ++s)
        if (counts[s] >= kMaxCount) throw tor_fatal_error{TOR_ERROR_DATA};
    int start[kBuckets + 1] = {};
    int big = 0;
    for (int s = 0; s < n; ++s) {
      if (counts[s] < kBuckets) start[counts[s] + 1]++;
      else codes[big++] = counts[s] * kMaxSymbols + uint32_t(s);
    }
    for (int c = 0; c < kBuckets; ++c) start[c + 1] += start[c];
    for (int s = 0; s < n; ++s)
      if (counts[s] < kBuckets) order[start[counts[s]]++] = uint32_t(s);
    if (big) {
      std::qsort(codes, size_t(big), sizeof codes[0], by_cnt_and_index);
      const int small = n - big;
      for (int i = 0; i < big; ++i) order[small + i] = codes[i] % kMaxSymbols;
    }
  }

  // 2. Two-queue merge: the sorted leaves and the internal nodes in order of
  //    creation. A child index below n is a leaf (position in `order`), else
  //    internal node (index - n).
  constexpr uint32_t kNone = 0x7FFFFFFF;
  uint32_t weight[kMaxSymbols];     // internal node weights
  uint32_t child[kMaxSymbols][2];
  int l = 0, i = 0, created = 0;
  auto leaf_w = [&](int k) { return k < n ? counts[order[k]] : kNone; };
  auto node_w = [&](int k) { return k < created ? weight[k] : kNone; };
  for (; created < n - 1; ++created) {
    if (leaf_w(l + 1) < node_w(i)) {
      child[created][0] = uint32_t(l), child[created][1] = uint32_t(l + 1);
      weight[created] = leaf_w(l) + leaf_w(l + 1);
      l += 2;
    } else if (node_w(i + 1) < leaf_w(l)) {
      child[created][0] = uint32_t(n + i), child[created][1] = uint32_t(n + i + 1);
      weight[created] = node_w(i) + node_w(i + 1);
      i += 2;
    } else {
      child[created][0] = uint32_t(l), child[created][1] = uint32_t(n + i);
      weight[created] = leaf_w(l) + node_w(i);
      ++l, ++i;
    }
  }

  // 3. Depths and codes from the root (the last node) down; the second
  //    child adds 2^depth.
  uint32_t node_depth[kMaxSymbols];
  uint64_t node_code[kMaxSymbols];
  uint32_t leaf_depth[kMaxSymbols];
  uint64_t leaf_code[kMaxSymbols];
  node_depth[n - 2] = 0;
  node_code[n - 2] = 0;
  uint32_t deepest = 0;
  for (int k = n - 2; k >= 0; --k) {
    const uint32_t d = node_depth[k] + 1;
    const uint64_t bit = d - 1 < 64 ? uint64_t(1) << (d - 1) : 0;
    for (int c = 0; c < 2; ++c) {
      const uint32_t x = child[k][c];
      const uint64_t code = node_code[k] + (c ? bit : 0);
      if (x < uint32_t(n)) {
        leaf_depth[x] = d;
        leaf_code[x] = code;
        if (d > deepest) deepest = d;
      } else {
        node_depth[x - n] = d;
        node_code[x - n] = code;
      }
    }
  }

  if (direction == Encoder) {
    // 4. The encoder's counts stay small (rebuilt every 5,000 symbols and
    //    aged): its codes fit 32 bits.
    for (int k = 0; k < n; ++k) {
      lengths[order[k]] = uint8_t(leaf_depth[k]);
      codes[order[k]] = uint32_t(leaf_code[k]);
    }
  } else {
    // 5. Lookup tables: codes up to 11 bits fill every first-level entry
    //    they prefix; longer ones mark theirs -1 and fill the second level
    //    of 2^(longest code) entries.
    if (deepest > uint32_t(kMaxCodeBits)) throw tor_fatal_error{TOR_ERROR_DATA};
    max_bits = deepest;
    if (max_bits > kFirstBits && max_bits > second_bits) {
      void* grown = std::realloc(second, sizeof(int16_t) * (size_t(1) << max_bits));
      if (!grown) throw tor_fatal_error{TOR_ERROR_MEMORY};
      second = static_cast<int16_t*>(grown);
      second_bits = max_bits;
    }
    for (int k = 0; k < n; ++k) {
      const int s = int(order[k]);
      const uint32_t e = leaf_depth[k];
      const uint64_t g = leaf_code[k];
      lengths[s] = uint8_t(e);
      if (e <= uint32_t(kFirstBits)) {
        for (uint64_t x = g; x < (uint64_t(1) << kFirstBits); x += uint64_t(1) << e) first[x] = s;
      } else {
        first[g & ((1u << kFirstBits) - 1)] = -1;
        for (uint64_t x = g; x < (uint64_t(1) << max_bits); x += uint64_t(1) << e) second[x] = int16_t(s);
      }
    }
  }

  // 6. Ageing.
  static constexpr uint32_t kDivisor[8] = {2, 3, 4, 6, 8, 10, 12, 16};
  if (type >= 0 && type < 8) {
    const uint32_t d = kDivisor[type];
    for (int s = 0; s < n; ++s)
      if (counts[s] >= 2) counts[s] -= counts[s] / d > 1 ? counts[s] / d : 1;
  }
}
