/*
 * Turns symbol frequencies into code lengths inside a work area supplied by the caller. The used
 * symbols are packed into records, sorted by frequency, and the sorted records are then
 * overwritten step by step until their freq field holds a length. The symbol number travels in
 * each record, so the lengths can be written back in symbol order at the end.
 */
#include "lzham_huffman_codes.h"

#include <cstring>

namespace lzham {

namespace {

struct sym_freq {
  uint32_t freq;
  uint16_t left;  // symbol
  uint16_t right;
};

// Two record arrays of the radix sort and its two byte histograms.
struct huffman_work_tables {
  enum { cMaxInternalNodes = cHuffmanMaxSupportedSyms };
  sym_freq syms0[cHuffmanMaxSupportedSyms + 1 + cMaxInternalNodes];
  sym_freq syms1[cHuffmanMaxSupportedSyms + 1 + cMaxInternalNodes];
  uint32_t hist[256 * 2];
};
// Two arrays of 2049 records of 8 bytes take 32784 bytes, and 512 counters of 4 bytes add 2048.
static_assert(sizeof(huffman_work_tables) == 34832, "work area of generate_huffman_codes");

// Stable LSD radix sort by ascending frequency: the low byte, then the high
// byte unless every frequency is below 256.
sym_freq* radix_sort_syms(uint32_t num_syms, sym_freq* syms0, sym_freq* syms1, uint32_t* hist) {
  const uint32_t cMaxPasses = 2;
  std::memset(hist, 0, sizeof(uint32_t) * 256 * cMaxPasses);
  for (uint32_t i = 0; i < num_syms; ++i) {
    const uint32_t freq = syms0[i].freq;
    hist[freq & 0xFF]++;
    hist[256 + ((freq >> 8) & 0xFF)]++;
  }
  uint32_t num_passes = cMaxPasses;
  while (num_passes > 1 && hist[(num_passes - 1) * 256] == num_syms) --num_passes;

  sym_freq* cur = syms0;
  sym_freq* next = syms1;
  for (uint32_t pass = 0, shift = 0; pass < num_passes; ++pass, shift += 8) {
    const uint32_t* h = &hist[pass << 8];
    uint32_t offsets[256];
    uint32_t total = 0;
    for (uint32_t i = 0; i < 256; ++i) {
      offsets[i] = total;
      total += h[i];
    }
    // Reading in the current order and filling each bucket upwards keeps ties in order, which the
    // second pass relies on to preserve the low-byte order.
    for (uint32_t i = 0; i < num_syms; ++i) next[offsets[(cur[i].freq >> shift) & 0xFF]++] = cur[i];
    sym_freq* t = cur;
    cur = next;
    next = t;
  }
  // After one pass this is syms1, after two it is syms0 again, so the caller must use the returned
  // pointer.
  return cur;
}

// In-place minimum-redundancy code lengths (Moffat and Katajainen, 1995)
// over frequencies sorted ascending; afterwards a[i].freq holds the length
// of the i-th entry.
void calculate_minimum_redundancy(sym_freq* a, int n) {
  if (n == 0) return;
  if (n == 1) {
    a[0].freq = 1;
    return;
  }
  // First phase: the two lightest items are joined repeatedly. Slots from the front hold the
  // weights of internal nodes, and once a node is joined its slot holds its parent's index
  // instead.
  a[0].freq += a[1].freq;
  int root = 0, leaf = 2, next;
  for (next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root].freq < a[leaf].freq) {
      a[next].freq = a[root].freq;
      a[root++].freq = uint32_t(next);
    } else {
      a[next].freq = a[leaf++].freq;
    }
    // The first pick may have used the last finished internal node; root == next would then read
    // the node still being built.
    if (leaf >= n || (root < next && a[root].freq < a[leaf].freq)) {
      a[next].freq += a[root].freq;
      a[root++].freq = uint32_t(next);
    } else {
      a[next].freq += a[leaf++].freq;
    }
  }
  a[n - 2].freq = 0;
  // Second phase: parents lie at higher indices, so going down from the root at n - 2 finds each
  // parent's depth already set.
  for (next = n - 3; next >= 0; --next) a[next].freq = a[a[next].freq].freq + 1;
  int avbl = 1, used = 0, dpth = 0;
  root = n - 2;
  next = n - 1;
  // Third phase: of the avbl nodes at a depth, those not internal are leaves, and they are handed
  // out from the most frequent entry down. Frequencies 1, 1, 2, 4 end as lengths 3, 3, 2, 1.
  while (avbl > 0) {
    while (root >= 0 && int(a[root].freq) == dpth) {
      ++used;
      --root;
    }
    while (avbl > used) {
      a[next--].freq = uint32_t(dpth);
      --avbl;
    }
    avbl = 2 * used;
    ++dpth;
    used = 0;
  }
}

}  // namespace

uint32_t get_generate_huffman_codes_table_size() { return sizeof(huffman_work_tables); }

bool generate_huffman_codes(void* context, uint32_t num_syms, const uint16_t* freq, uint8_t* code_lengths,
                            uint32_t& max_code_length, uint32_t& total_freq) {
  if (num_syms == 0 || num_syms > cHuffmanMaxSupportedSyms) return false;
  huffman_work_tables& state = *static_cast<huffman_work_tables*>(context);

  uint32_t total = 0, used = 0;
  for (uint32_t i = 0; i < num_syms; ++i) {
    const uint32_t f = freq[i];
    if (!f) {
      code_lengths[i] = 0;
    } else {
      total += f;
      sym_freq& sf = state.syms0[used++];
      sf.freq = f;
      sf.left = uint16_t(i);
      sf.right = 0xFFFF;
    }
  }
  total_freq = total;

  if (used == 1) {
    code_lengths[state.syms0[0].left] = 1;
    return true;
  }
  if (used == 0) {
    max_code_length = 0;
    return true;
  }

  sym_freq* sorted = radix_sort_syms(used, state.syms0, state.syms1, state.hist);
  calculate_minimum_redundancy(sorted, int(used));

  uint32_t longest = 0;
  for (uint32_t i = 0; i < used; ++i) {
    const uint32_t len = sorted[i].freq;
    code_lengths[sorted[i].left] = uint8_t(len);
    if (len > longest) longest = len;
  }
  max_code_length = longest;
  return true;
}

}  // namespace lzham
