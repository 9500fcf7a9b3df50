// The optimal-parse LZSSE compressor, one algorithm for the three variants.
// A binary search tree over the 64 KiB window (hashed roots, one node pair per
// window slot) offers one best match per position; a single forward pass keeps,
// for every position, the cheapest estimated path (in bits) that reaches it,
// and the cheapest path to the end is written out.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "match_length.h"
#include "platform/memory.h"
#include "stream_writer.h"

namespace lzsse {

// Cheapest way found so far to have encoded everything before a position.
struct CostNode {
  uint64_t cost;    // bits
  int32_t from;     // where the last step of that path begins (-1: none)
  int32_t to;       // forward pass: how far this position's best match reaches;
                    // back-trace: where the next step of the chosen path ends
  uint16_t offset;  // 0: the last step is a literal run; else its match offset
};

constexpr size_t kHashEntries = size_t(1) << 20;
constexpr size_t kWindowSlots = size_t(1) << 16;

struct optimal_state {
  int32_t roots[kHashEntries];    // newest position per hash, -1 = none
  int32_t tree[kWindowSlots][2];  // children of the node of position q at q mod 64 KiB: smaller, greater
  CostNode* nodes;                // one per input position from the head on
  uint64_t buffer_size;           // longest input accepted
};

// Roots, tree and nodes are left unset: every call writes what it reads. The
// nodes span the whole input (24 bytes per input byte): left to fault in, a
// first call takes a page fault every 170 input bytes, so a long input timed
// in one call would be measured mostly in the kernel's page clearing. Both
// blocks are therefore made to exist here, in 2 MiB pages where the system
// offers them, and no compress call takes a page fault.
inline optimal_state* make_optimal_state(uint64_t buffer_size) {
  buffer_size = std::min(buffer_size, kMaxInput);  // longer inputs cannot be represented anyway
  const size_t node_bytes = size_t(std::max<uint64_t>(buffer_size, 1)) * sizeof(CostNode);
  auto* s = static_cast<optimal_state*>(platform::map_zeroed(sizeof(optimal_state)));
  if (!s) return nullptr;
  s->nodes = static_cast<CostNode*>(platform::map_zeroed(node_bytes));
  if (!s->nodes) {
    platform::unmap_zeroed(s, sizeof(optimal_state));
    return nullptr;
  }
  s->buffer_size = buffer_size;
  const auto touch = [](void* block, size_t size) {
    for (size_t i = 0; i < size; i += 4096) static_cast<volatile uint8_t*>(block)[i] = 0;
  };
  touch(s, sizeof(optimal_state));
  touch(s->nodes, node_bytes);
  return s;
}

inline void free_optimal_state(optimal_state* s) {
  if (!s) return;
  platform::unmap_zeroed(s->nodes, size_t(std::max<uint64_t>(s->buffer_size, 1)) * sizeof(CostNode));
  platform::unmap_zeroed(s, sizeof(optimal_state));
}

template <class V>
class match_finder {
 public:
  struct match {
    int32_t length;  // 0: none
    uint32_t offset;
  };

  match_finder(const uint8_t* in, int32_t end, optimal_state* s, uint32_t depth)
      : in_(in), end_(end), roots_(s->roots), tree_(s->tree), depth_(depth) {}

  // Inserts position p into the tree and returns its best match: among the
  // candidates visited, the longest usable one (ties to the later), then the
  // fixed probe at offset 32.
  match find(int32_t p) {
    const int32_t rem = end_ - p;
    const int32_t min_pos = std::max(0, p - int32_t(kMaxOffset));
    const uint32_t h = V::hash(in_ + p);
    int32_t candidate = roots_[h];
    roots_[h] = p;
    // p's node is rebuilt: candidates smaller than p's string hang on the
    // left, greater ones on the right, each side carrying the prefix length
    // it is known to share with p so comparisons resume there.
    int32_t* smaller = &tree_[p & 0xFFFF][0];
    int32_t* greater = &tree_[p & 0xFFFF][1];
    int32_t smaller_len = 0, greater_len = 0;
    match best{int32_t(kMinMatch<V>), 0};
    for (uint32_t visited = 0;; ++visited) {
      if (candidate < min_pos || visited >= depth_) {
        *smaller = -1;
        *greater = -1;
        break;
      }
      const uint32_t offset = uint32_t(p - candidate);
      // A match at a short offset may not read what it writes itself.
      const int32_t limit = offset <= 16 ? std::min(rem, int32_t(offset)) : rem;
      const int32_t start = std::min(smaller_len, greater_len);
      const int32_t common = start + common_prefix16(in_ + p + start, in_ + candidate + start, rem - start);
      const int32_t usable = std::min(common, limit);
      if (usable >= best.length && offset >= V::kMinOffset) best = {usable, offset};
      int32_t* children = tree_[candidate & 0xFFFF];
      if (common == rem) {  // p takes the candidate's place
        *smaller = children[0];
        *greater = children[1];
        break;
      }
      if (in_[candidate + common] < in_[p + common]) {
        *smaller = candidate;
        smaller = &children[1];
        smaller_len = common;
        candidate = children[1];
      } else {
        *greater = candidate;
        greater = &children[0];
        greater_len = common;
        candidate = children[0];
      }
    }
    // Data with period 32 is found even when the tree holds no candidate.
    if (p >= 32) {
      const int32_t length = common_prefix16(in_ + p, in_ + p - 32, rem);
      if (length >= best.length) best = {length, 32};
    }
    if (!best.offset) best.length = 0;
    return best;
  }

 private:
  const uint8_t* in_;
  int32_t end_;
  int32_t* roots_;
  int32_t (*tree_)[2];
  uint32_t depth_;
};

// Compresses `in` into `out`; returns the stream size, `in_len` for the
// stored form, 0 when the output is smaller than the input or the input
// longer than the state accepts. The search visits 2^(level mod 32)
// candidates; levels up to 16 skip ahead after a match longer than 128 bytes.
//
// Prune (always on but in tests) skips offers that cannot win: when the cost
// of p itself is an offer of the match from h, every position that h's match
// reaches already costs less than p can offer it (the cost of two matches is
// always more than the cost of one match as long as both), so p's offers start
// past the reach of h. The result is the same stream, without the quadratic
// work that long runs cause when every position is searched.
template <class V, bool Prune = true>
size_t compress_optimal(optimal_state* s, const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap,
                        uint32_t level) {
  if (out_cap < in_len || in_len > s->buffer_size) return 0;
  if (in_len < kMinCompressed) return store(in, in_len, out);
  std::memset(s->roots, 0xFF, sizeof s->roots);  // all -1
  const int32_t head = int32_t(V::kHead);
  const int32_t end = int32_t(in_len - kTail);  // matches never reach into the tail
  match_finder<V> finder(in, end, s, uint32_t(1) << (level & 31));
  for (int32_t p = 0; p < head; ++p) finder.find(p);

  CostNode* const nodes = s->nodes;
  auto node = [nodes](int32_t p) -> CostNode& { return nodes[p - int32_t(V::kHead)]; };
  node(head) = {8 * uint64_t(head), -1, head, 0};
  int32_t watermark = head;  // nodes past it hold stale values from earlier calls
  auto offer = [&](int32_t q, uint64_t cost, int32_t from, uint16_t offset) {
    CostNode& n = node(q);
    if (q > watermark) {
      watermark = q;
      n = {cost, from, q, offset};
    } else if (n.cost > cost) {
      n.cost = cost;
      n.from = from;
      n.offset = offset;
    }
  };

  for (int32_t p = head; p < end;) {
    const CostNode here = node(p);
    const int32_t rem = end - p;
    for (int32_t k = 1; k <= std::min(rem, int32_t(kMaxLiteralRun<V>)); ++k)
      offer(p + k, here.cost + literal_cost(uint64_t(k)), p, 0);
    const auto m = finder.find(p);
    node(p).to = p + m.length;
    if (m.length) {
      int32_t first = int32_t(kMinMatch<V>);
      if (Prune && here.offset) first = std::max(first, node(here.from).to - p + 1);
      for (int32_t l = first; l <= m.length; ++l)
        offer(p + l, here.cost + match_cost<V>(uint64_t(l)), p, uint16_t(m.offset));
    }
    p += (level <= 16 && m.length > 128) ? m.length - int32_t(V::kSkipBack) : 1;
  }

  // The raw tail (128 bits) and the spare nibbles of the last block (under
  // 128 bits) are not in the cost: a stream that passes is shorter than the input.
  if (8 * uint64_t(in_len) < node(end).cost + 256) return store(in, in_len, out);
  for (int32_t q = end; q != head;) {
    const int32_t from = node(q).from;
    node(from).to = q;
    q = from;
  }
  stream_writer<V> w(in, out, out_cap - kTail);
  for (int32_t p = head; p != end;) {
    const int32_t next = node(p).to;
    const CostNode& step = node(next);
    const bool ok = step.offset ? w.match(size_t(next - p), step.offset) : w.literals(size_t(p), size_t(next - p));
    if (!ok) return store(in, in_len, out);  // cannot happen: the size test keeps every block inside
    p = next;
  }
  return w.finish(in_len);
}

}  // namespace lzsse
