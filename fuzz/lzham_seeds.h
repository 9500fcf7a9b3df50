// Seed streams for the LZHAM decoder targets: the format's small vectors,
// streams written from a sample piece by a greedy parse with the test-only
// item writer, and the compressor's own streams of the piece.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lzham_lzcomp.h"
#include "tests/codecs/lzham/lzham_items.h"

namespace lzham_fuzz {

// Pairs a stream with the decoded length that the decoder targets write into a seed's capacity
// word.
struct seed_stream {
  fuzz::bytes stream;
  size_t size;  // decoded length
};

inline seed_stream greedy_stream(const fuzz::bytes& piece, uint32_t log2) {
  using namespace lzham_items;
  stream_writer w(log2);
  // Holds the latest position per 12-bit hash; UINT32_MAX marks a slot not yet filled. Only
  // positions where an item starts are entered, since a match skips over the bytes it covers.
  std::vector<uint32_t> last(1 << 12, UINT32_MAX);
  std::vector<item> items;
  size_t i = 0;
  while (i < piece.size()) {
    uint32_t len = 0, dist = 0;
    if (i + 3 <= piece.size()) {
      const uint32_t h = (uint32_t(piece[i]) * 506832829u ^ uint32_t(piece[i + 1]) << 8 ^ piece[i + 2]) >> 20 & 0xFFF;
      const uint32_t cand = last[h];
      last[h] = uint32_t(i);
      // Keeps the distance below the dictionary size, at most 32767 for log2 15. The slot only
      // proposes a candidate, so bytes are compared from the first one. The source may run into
      // the bytes being matched: six equal bytes become one literal and match(5, 1).
      if (cand != UINT32_MAX && i - cand < (1u << log2)) {
        while (i + len < piece.size() && len < 5000 && piece[cand + len] == piece[i + len]) ++len;
        dist = uint32_t(i - cand);
      }
    }
    if (len >= 3) {
      items.push_back(match(len, dist));
      i += len;
    } else {
      items.push_back(lit(piece[i]));
      ++i;
    }
    if (items.size() == 700) {
      w.comp_block(items, i % 3 == 0 ? 1 : 0);
      items.clear();
    }
  }
  // Writes the items left since the last full 700; the list is empty for an empty piece.
  w.comp_block(items);
  w.end_block();
  return {w.stream, w.out.size()};
}

// The compressor's streams of the piece at levels 0 and 4 (level 4 and the
// extreme parser only on small pieces, for the seeding time).
inline std::vector<seed_stream> compressor_streams(const fuzz::bytes& piece, uint32_t log2) {
  std::vector<seed_stream> v;
  for (const auto& [level, flags] : {std::pair<uint32_t, uint32_t>{0, 0}, {4, 0}, {4, lzham_comp_flag_extreme_parsing}}) {
    if (level == 4 && piece.size() > 4000) continue;
    lzham_compress_params p{};
    p.struct_size = sizeof(p);
    p.dict_size_log2 = log2;
    p.level = level;
    p.compress_flags = flags;
    // Allows 5 bytes per 4096 of input, the raw block size of the smallest dictionary (2^15 / 8),
    // plus 64: 10000 bytes get 10074.
    fuzz::bytes stream(piece.size() + piece.size() / 4096 * 5 + 64);
    size_t len = stream.size();
    // A failed level is skipped, so callers may get fewer streams. On success len has changed from
    // the capacity to the stream's size.
    if (lzham::lzham_lib_compress_memory(&p, stream.data(), &len, piece.data(), piece.size(), nullptr) !=
        lzham_comp_status_success)
      continue;
    stream.resize(len);
    v.push_back({stream, piece.size()});
  }
  return v;
}

// Callers store only the low 16 bits of these sizes, so each decoded length must stay below 65536.
inline std::vector<seed_stream> vector_streams() {
  using namespace lzham_items;
  std::vector<seed_stream> v = {
      {{0xC0, 0x00, 0x00, 0x00, 0x01}, 0},
      {{0x80, 0x00, 0x00, 0x80, 0x80, 0x61, 0x62, 0x63, 0xC0, 0x02, 0x4D, 0x01, 0x27}, 3},
      {{0x30, 0x00, 0x00, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00, 0x01}, 0},
      {{0x50, 0x80, 0x00, 0x00, 0x06, 0x12, 0xC0, 0xC0, 0x00, 0x62, 0x00, 0x62}, 1},
  };
  stream_writer w(15);
  std::vector<item> items = lits("item writer");
  // Lengths 2 and 5634 lie outside the 3 to 5000 that greedy_stream emits.
  for (uint32_t len : {2u, 9u, 258u, 514u, 1538u, 5634u}) {
    items.push_back(match(len, 3));
    items.push_back(rep(1, 4));
    items.push_back(rep(0, 1));
    items.push_back(lit('z'));
    items.push_back(rep(3, 5));
  }
  items.push_back(partial_reset());
  items.push_back(lit('!'));
  w.comp_block(items);
  w.raw_block({1, 2, 3});
  w.sync_block(1);
  w.comp_block(lits("again"), 2);
  w.end_block();
  v.push_back({w.stream, w.out.size()});
  return v;
}

}  // namespace lzham_fuzz
