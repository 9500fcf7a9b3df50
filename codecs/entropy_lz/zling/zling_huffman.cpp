/*
 * Turns symbol frequencies into length-limited Huffman codes and lookup tables for a bit stream
 * read from the least significant end. Encoder and decoder both derive the codes from the lengths
 * alone, so the assignment order is part of the stream format. Decode tables need the codes built
 * first from the same lengths.
 */
#include "zling_huffman.h"

#include <algorithm>
#include <cstring>

namespace zling::huffman {

namespace {

// Sizes the stack arrays, so symbols must not exceed it; n leaves make 2n - 1 nodes, hence the
// doubled arrays.
constexpr int kMaxSymbols = 1024;

struct heap_node {
  uint64_t weight;
  int id;
};

// Min-heap on weight through the standard heap operations.
bool heavier(const heap_node& a, const heap_node& b) { return a.weight > b.weight; }

}  // namespace

void ZlingMakeLengthTable(const uint32_t* freq, uint32_t* lengths, int symbols, int max_len) {
  heap_node heap[kMaxSymbols];
  int parent[2 * kMaxSymbols];
  int leaf_of[kMaxSymbols];   // node id -> symbol, for the leaves
  uint32_t depth[2 * kMaxSymbols];

  for (int shift = 0;; ++shift) {
    std::fill(lengths, lengths + symbols, 0u);
    int leaves = 0;
    for (int s = 0; s < symbols; ++s) {
      if (freq[s] == 0) continue;
      // Rounding up keeps used symbols at weight 1 or more: at shift 2, frequency 5 becomes 2 and
      // 1 stays 1. Each retry flattens the weights, and so the tree, until max_len holds.
      const uint64_t w = (uint64_t(freq[s]) + (uint64_t(1) << shift) - 1) >> shift;
      heap[leaves] = {w, leaves};
      leaf_of[leaves++] = s;
    }
    if (leaves == 0) return;
    if (leaves == 1) {
      // A lone symbol would sit at depth 0, which means unused.
      lengths[leaf_of[0]] = 1;
      return;
    }

    int size = leaves, nodes = leaves;
    std::make_heap(heap, heap + size, heavier);
    while (size > 1) {
      std::pop_heap(heap, heap + size, heavier);
      const heap_node left = heap[--size];
      std::pop_heap(heap, heap + size, heavier);
      const heap_node right = heap[--size];
      parent[left.id] = nodes;
      parent[right.id] = nodes;
      heap[size++] = {left.weight + right.weight, nodes++};
      std::push_heap(heap, heap + size, heavier);
    }

    // Parents are made after their children: walk down from the root.
    const int root = nodes - 1;
    depth[root] = 0;
    uint32_t longest = 0;
    for (int n = root - 1; n >= 0; --n) {
      depth[n] = depth[parent[n]] + 1;
      if (n < leaves) {
        lengths[leaf_of[n]] = depth[n];
        longest = std::max(longest, depth[n]);
      }
    }
    if (longest <= uint32_t(max_len)) return;
  }
}

void ZlingMakeEncodeTable(const uint32_t* lengths, uint16_t* codes, int symbols, int max_len) {
  std::memset(codes, 0, sizeof(uint16_t) * size_t(symbols));
  uint32_t code = 0;
  for (int len = 1; len <= max_len; ++len) {
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] != uint32_t(len)) continue;
      // Reverse the low `len` bits; an over-subscribed set of lengths (a
      // corrupt stream) wraps instead of growing past `len` bits.
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= (code >> b & 1) << (len - 1 - b);
      // Lengths 1, 2, 2 give codes 0, 10, 11, stored reversed as 0, 1, 3.
      codes[s] = uint16_t(reversed);
      ++code;
    }
    code <<= 1;
  }
}

void ZlingMakeDecodeTable(const uint32_t* lengths, const uint16_t* codes, uint16_t* table, int symbols, int bits) {
  const uint32_t size = 1u << bits;
  std::fill(table, table + size, kNoCode);
  for (int s = 0; s < symbols; ++s) {
    const uint32_t len = lengths[s];
    // Slots of longer codes stay kNoCode, which sends the decoder to its full-width table.
    if (len == 0 || len > uint32_t(bits)) continue;
    // The bits above the code are arbitrary: with 3 index bits, code 1 of length 2 fills slots 1
    // and 5.
    for (uint32_t c = codes[s]; c < size; c += 1u << len) table[c] = uint16_t(s);
  }
}

}  // namespace zling::huffman
