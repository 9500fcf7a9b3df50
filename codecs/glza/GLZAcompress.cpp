// GLZA grammar construction. The formatted bytes become a symbol array; each
// pass builds suffix trees over a window of it (thirteen ranges of first
// symbols, fixed node ranges), scores every repeated string by the bits a rule
// for it would save, keeps the best in a ranked candidate list, drops the
// candidates that conflict with better ones, and replaces the occurrences of
// the survivors by new rule symbols in one left-to-right parse. Passes go on
// until no string pays. The decomposition into ranges and slices is fixed, so
// the grammar does not depend on how many threads run it.
#include "GLZAcompress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/memory.h"
#include "platform/system.h"

namespace glza {

bool GLZAcompress_single_thread = false;
uint32_t GLZAcompress_finder_threshold = 1000000;
uint64_t GLZAcompress_finder_carries = 0;
uint64_t GLZAcompress_finder_restarts = 0;
uint32_t GLZAcompress_failing_thread_start = 0;

namespace {

constexpr uint32_t START_MY_SYMBOLS = 0x80000;
constexpr uint32_t MAX_SYMBOLS_DEFINED = 0x900000;
constexpr uint32_t MAX_SCORES = 30000;
constexpr uint32_t MAX_MATCH_LENGTH = 8000;
constexpr uint32_t NUM_PRECALCULATED_INSTANCE_LOGS = 10000;
constexpr uint32_t NUM_PRECALCULATED_MATCH_RATIO_LOGS = 2000;
constexpr uint32_t BASE_NODES_CHILD_ARRAY_SIZE = 16;
constexpr uint32_t END_MARKER = 0xFFFFFFFEu;
constexpr uint32_t MARKER_BIT = 0x80000000u;
constexpr uint64_t COUNT_ARRAY_ENTRIES = 0x1200000;
constexpr uint32_t MIN_STRING_NODES = 1000;

struct string_node {
  uint32_t symbol;
  uint32_t last_match_index;
  uint32_t sibling_node_num[2];
  uint32_t child_node_num;
  uint32_t num_extra_symbols;
  uint32_t instances;
};
static_assert(sizeof(string_node) == 28, "string nodes are 28 bytes");

struct score_entry {
  uint32_t node;
  double score;
  uint16_t num_symbols;
  uint16_t num_extra_symbols;
};

struct candidate {
  float score;
  uint32_t last_match_index_1;
  uint32_t last_match_index_2;
  uint16_t num_symbols;
};

struct stack_entry {
  uint32_t node;
  double entropy;
  uint16_t num_symbols;
  uint8_t next_link;
};

// ---- module state of one call ----
uint32_t* A;  // the symbol array (start of the work block)
uint64_t block_size;
uint32_t N;   // entries before the end marker
uint32_t* symbol_count;
uint32_t num_simple_symbols;
uint32_t num_rules;
uint8_t UTF8_input;
uint8_t cap_input;
double profit_ratio_power;
double production_cost;
// Written by the ranking thread, read by the scorer: a stale value only lets
// through entries that the ranking then skips, so relaxed order suffices.
struct relaxed_double {
  std::atomic<double> value{0.0};
  operator double() const { return value.load(std::memory_order_relaxed); }
  relaxed_double& operator=(double x) {
    value.store(x, std::memory_order_relaxed);
    return *this;
  }
};
relaxed_double min_score;
uint32_t max_scores;
double log2_instances[NUM_PRECALCULATED_INSTANCE_LOGS];
double new_symbol_cost[NUM_PRECALCULATED_MATCH_RATIO_LOGS];
double log2_num_symbols_plus_substitution_cost;
double* symbol_entropy;
uint32_t* base_child;  // BASE_NODES_CHILD_ARRAY_SIZE slots per first symbol
string_node* nodes;
uint32_t num_nodes;

candidate candidates[MAX_SCORES];
uint16_t candidates_index[MAX_SCORES];
uint32_t num_candidates;
uint8_t candidate_bad[MAX_SCORES];
uint32_t new_symbol_number[MAX_SCORES];

std::vector<stack_entry> node_data;

// Every thread of a call starts here (on the thread running GLZAcompress);
// the test hook makes the chosen start fail as a refused one would.
template <typename F>
void start_thread(std::thread& t, F&& job) {
  if (GLZAcompress_failing_thread_start != 0 && --GLZAcompress_failing_thread_start == 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  t = std::thread(std::forward<F>(job));
}

// Worker threads of one stage. Without threads (the test switch) each job
// runs on the calling thread when it is started; a thread that cannot start
// fails the call, after every started one has been joined.
struct workers {
  std::vector<std::thread> threads;
  bool failed = false;
  template <typename F>
  size_t start(F&& job) {
    if (GLZAcompress_single_thread || failed) {
      if (!failed) job();
      threads.emplace_back();
      return threads.size() - 1;
    }
    threads.emplace_back();
    try {
      start_thread(threads.back(), std::forward<F>(job));
    } catch (...) {
      failed = true;
    }
    return threads.size() - 1;
  }
  void join(size_t k) {
    if (threads[k].joinable()) threads[k].join();
  }
  ~workers() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

inline uint32_t new_node(uint32_t& next, uint32_t sym, uint32_t last) {
  if (next >= num_nodes) next = num_nodes - 1;  // never past the node area
  nodes[next] = {sym, last, {0, 0}, 0, 0, 1};
  return next++;
}

// Offset of the first difference between a node's edge (extra symbols after
// p) and the new suffix at q = A + j, or extra + 1 when the whole edge agrees.
inline uint32_t edge_match(const uint32_t* p, const uint32_t* q, uint32_t extra, uint32_t j) {
  uint32_t k = 1;
  // Eight symbols at a time while both stay inside the edge and the array.
  while (k + 7 <= extra && j + k + 7 <= N && memcmp(p + k, q + k, 32) == 0) k += 8;
  while (k <= extra && p[k] == q[k]) k++;
  return k;
}

// Offset of the first difference between the rest of a leaf's suffix (from
// l) and the new suffix (from j, starting at i), cut where the new string
// would reach MAX_MATCH_LENGTH symbols.
inline uint32_t leaf_match(uint32_t l, uint32_t j, uint32_t i) {
  uint32_t m = 1;
  while (j + m + 7 <= N && j + m + 7 - i < MAX_MATCH_LENGTH && memcmp(A + l + m, A + j + m, 32) == 0) m += 8;
  while (A[l + m] == A[j + m] && j + m - i < MAX_MATCH_LENGTH) m++;
  return m;
}

// Splits node nn where the new occurrence (suffix at i, this edge at j)
// starts to overlap the node's last counted one: the part before i gains the
// instance, the rest becomes a new lower node.
uint32_t split_node_for_overlap(uint32_t nn, uint32_t i, uint32_t j, uint32_t& next) {
  const uint32_t d = i - nodes[nn].last_match_index;
  const uint32_t o = new_node(next, A[i], i);
  string_node& n = nodes[nn];
  nodes[o].child_node_num = n.child_node_num;
  nodes[o].num_extra_symbols = n.num_extra_symbols - d;
  nodes[o].instances = n.instances;
  n.num_extra_symbols = d - 1;
  n.instances++;
  n.last_match_index = j;
  n.child_node_num = o;
  return o;
}

void add_suffix(uint32_t i, uint32_t& next) {
  const uint32_t x = A[i + 1];
  if (x & MARKER_BIT) return;
  uint32_t* link = &base_child[size_t(A[i]) * BASE_NODES_CHILD_ARRAY_SIZE + (x & 15)];
  uint32_t shift = 4;
  while (*link && nodes[*link].symbol != x) link = &nodes[*link].sibling_node_num[(x >> shift++) & 1];
  if (*link == 0) {
    *link = new_node(next, x, i + 1);
    return;
  }
  uint32_t nn = *link;
  uint32_t j = i + 1;
  while (nodes[nn].child_node_num) {
    // The walk is a chain of dependent loads: fetch the child while this
    // node's edge is compared.
    __builtin_prefetch(&nodes[nodes[nn].child_node_num]);
    const uint32_t extra = nodes[nn].num_extra_symbols;
    const uint32_t* p = A + nodes[nn].last_match_index;
    const uint32_t* q = A + j;
    const uint32_t k = edge_match(p, q, extra, j);
    if (k <= extra) {
      const uint32_t last = nodes[nn].last_match_index;
      const uint32_t m = new_node(next, p[k], last + k);
      nodes[m].child_node_num = nodes[nn].child_node_num;
      nodes[m].num_extra_symbols = extra - k;
      nodes[m].instances = nodes[nn].instances;
      nodes[nn].num_extra_symbols = k - 1;
      nodes[nn].child_node_num = m;
      const uint32_t leaf = new_node(next, q[k], j + k);
      nodes[m].sibling_node_num[q[k] & 1] = leaf;
      if (last + k <= i) {
        nodes[nn].instances++;
        nodes[nn].last_match_index = j;
      } else if (last < i) {
        split_node_for_overlap(nn, i, j, next);
      }
      return;
    }
    const uint32_t last = nodes[nn].last_match_index;
    if (last + extra < i) {
      nodes[nn].instances++;
      nodes[nn].last_match_index = j;
    } else if (last < i) {
      const uint32_t d = i - last;
      nn = split_node_for_overlap(nn, i, j, next);
      j += d;
    }
    j += nodes[nn].num_extra_symbols + 1;
    const uint32_t sx = (j - i < MAX_MATCH_LENGTH) ? A[j] : 0xF0000000u - i;
    link = &nodes[nn].child_node_num;
    shift = 0;
    while (*link && nodes[*link].symbol != sx) link = &nodes[*link].sibling_node_num[(sx >> shift++) & 1];
    if (*link == 0) {
      *link = new_node(next, sx, j);
      return;
    }
    nn = *link;
  }
  // A leaf: its edge becomes explicit up to where the two suffixes differ.
  const uint32_t l = nodes[nn].last_match_index;
  const uint32_t m = leaf_match(l, j, i);
  nodes[nn].num_extra_symbols = m - 1;
  uint32_t parent = nn;
  if (l + m > i) {
    if (l < i) parent = split_node_for_overlap(nn, i, j, next);
  } else {
    nodes[nn].instances++;
    nodes[nn].last_match_index = j;
  }
  const uint32_t s1 = A[l + m];
  const uint32_t s2 = (j + m - i >= MAX_MATCH_LENGTH) ? 0xF0000000u - i : A[j + m];
  const uint32_t c1 = new_node(next, s1, l + m);
  const uint32_t c2 = new_node(next, s2, j + m);
  nodes[parent].child_node_num = c1;
  nodes[c1].sibling_node_num[s2 & 1] = c2;
}

// Most nodes that one add_suffix call creates. Each node whose whole edge the
// walk passes adds at most one (its split for overlap), and the walk's end at
// most three (an edge split, a leaf and a split for overlap; or a leaf's two
// children and a split for overlap). A node split for overlap has an extra
// symbol, so the walk's next node lies at least two symbols deeper, and every
// node passed whole starts less than MAX_MATCH_LENGTH symbols into the suffix.
constexpr uint32_t MAX_SUFFIX_NODES = MAX_MATCH_LENGTH / 2 + 3;

// The number of nodes add_suffix(i) would create, found by the same walk
// without changing the tree. A split for overlap leaves the walk where it
// would have gone without it: among the split node's former children, past
// its whole edge.
uint32_t suffix_nodes_needed(uint32_t i) {
  const uint32_t x = A[i + 1];
  if (x & MARKER_BIT) return 0;
  uint32_t nn = base_child[size_t(A[i]) * BASE_NODES_CHILD_ARRAY_SIZE + (x & 15)];
  uint32_t shift = 4;
  while (nn && nodes[nn].symbol != x) nn = nodes[nn].sibling_node_num[(x >> shift++) & 1];
  if (nn == 0) return 1;
  uint32_t j = i + 1;
  uint32_t need = 0;
  while (nodes[nn].child_node_num) {
    const uint32_t extra = nodes[nn].num_extra_symbols;
    const uint32_t last = nodes[nn].last_match_index;
    const uint32_t k = edge_match(A + last, A + j, extra, j);
    if (k <= extra) return need + 2 + (last + k > i && last < i);
    need += last + extra >= i && last < i;
    j += extra + 1;
    const uint32_t sx = (j - i < MAX_MATCH_LENGTH) ? A[j] : 0xF0000000u - i;
    nn = nodes[nn].child_node_num;
    shift = 0;
    while (nn && nodes[nn].symbol != sx) nn = nodes[nn].sibling_node_num[(sx >> shift++) & 1];
    if (nn == 0) return need + 1;
  }
  const uint32_t l = nodes[nn].last_match_index;
  return need + 2 + (l + leaf_match(l, j, i) > i && l < i);
}

// Whether the nodes from next up to limit (next < limit) hold the suffix at
// p. Far from the limit every suffix fits; near it the suffix's nodes are
// counted first, so a range that runs short stops before a suffix that would
// spill into the next range's nodes, and nowhere else.
inline bool room_for_suffix(uint32_t p, uint32_t next, uint32_t limit) {
  return limit - next >= MAX_SUFFIX_NODES || suffix_nodes_needed(p) <= limit - next;
}

struct lcp_thread_data {
  uint32_t min_symbol;
  uint32_t max_symbol;
  uint32_t string_nodes_limit;
  uint32_t first_string_node_num;
};

// Scan handover: the thread running the pass publishes how far it has
// scanned (after each symbol of range 0), and where the scan stopped; until
// then the stop is NO_STOP. The stop is published before the last scan
// position, so a builder that reads the scan position after the stop sees it.
constexpr uint32_t NO_STOP = UINT32_MAX;
std::atomic<uint32_t> scan_symbol_index;
std::atomic<uint32_t> max_symbol_index;

// Builder of one range: adds the suffixes from start up to the published scan
// position whose first symbol lies in the range, following the scan until it
// stops or the node range is nearly full or cannot hold the next suffix.
void build_lcp_thread(const lcp_thread_data& t, uint32_t start) {
  uint32_t next = t.first_string_node_num;
  if (next + 3 >= t.string_nodes_limit || t.min_symbol > t.max_symbol) return;
  const uint32_t span = t.max_symbol - t.min_symbol;
  uint32_t idle = 0;
  for (uint32_t p = start;;) {
    const uint32_t stop = max_symbol_index.load(std::memory_order_acquire);
    const uint32_t q = scan_symbol_index.load(std::memory_order_acquire);
    if (q == p) {
      if (stop == p) return;
      // Yield briefly, then nap: the scan may stay put for a long time
      // while range 0's own suffixes are slow to add.
      if (++idle < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    idle = 0;
    for (; p < q; p++) {
      if (A[p] - t.min_symbol > span) continue;
      if (!room_for_suffix(p, next, t.string_nodes_limit)) return;
      add_suffix(p, next);
      if (next >= t.string_nodes_limit - 3) return;
    }
  }
}

// The scan of range 0 by the thread running the pass: adds the suffixes of
// the range from the window start on, publishing each position for the
// builders, until the end marker or until the node range is nearly full or
// cannot hold the next suffix. Publishes and returns where the scan stopped:
// the end marker's position, or the position after the last suffix added.
uint32_t scan_first_range(const lcp_thread_data& t, uint32_t window) {
  uint32_t stop = window;
  uint32_t next = t.first_string_node_num;
  uint32_t p = window;
  for (; p < N; p++) {
    const uint32_t s = A[p];
    if (s >= t.min_symbol && s <= t.max_symbol && t.min_symbol <= t.max_symbol) {
      if (next + 3 >= t.string_nodes_limit || !room_for_suffix(p, next, t.string_nodes_limit)) break;
      scan_symbol_index.store(p + 1, std::memory_order_release);
      add_suffix(p, next);
      stop = p + 1;
      if (next >= t.string_nodes_limit - 3) break;
    }
  }
  if (p >= N) stop = N;
  max_symbol_index.store(stop, std::memory_order_release);
  scan_symbol_index.store(stop, std::memory_order_release);
  return stop;
}

// ---- waiting ----

// Waits for a condition that another thread makes true: spins briefly, then
// yields the processor between tries.
template <typename P>
void wait_until(P&& ready) {
  for (uint32_t k = 0; !ready(); k++) {
    if (k < 128)
      platform::cpu_relax();
    else
      std::this_thread::yield();
  }
}

// Waits until ready(value of a) holds: spins briefly, yields a few times,
// then sleeps until a changes. The one thread that stores a wakes sleepers
// every 256 steps, whenever it has caught up with its own input and before it
// waits itself, so a sleeper is never left waiting on work that is ready.
template <typename P>
uint32_t wait_value(const std::atomic<uint32_t>& a, P&& ready) {
  uint32_t v = a.load(std::memory_order_acquire);
  for (uint32_t k = 0; !ready(v); k++) {
    if (k < 128)
      platform::cpu_relax();
    else if (k < 144)
      std::this_thread::yield();
    else
      a.wait(v, std::memory_order_acquire);
    v = a.load(std::memory_order_acquire);
  }
  return v;
}

inline void publish(std::atomic<uint32_t>& a, uint32_t v, bool wake) {
  a.store(v, std::memory_order_release);
  if (wake || (v & 255) == 0) a.notify_all();
}

// ---- scoring and ranking ----

// Occurrences [end - len + 1, end] of two strings share a position.
inline bool overlaps(uint32_t end_a, uint32_t len_a, uint32_t end_b, uint32_t len_b) {
  return int64_t(end_a) - len_a < int64_t(end_b) && int64_t(end_b) - len_b < int64_t(end_a);
}

// Where the occurrences of the listed candidates lie, so that a new string's
// conflicts are found without scanning the list: the array is cut into
// buckets of 2^shift symbols and every candidate is linked into each bucket
// its occurrences touch. The list is ordered by score, best first, and among
// equal scores by insertion, so a candidate's place follows from its score
// and insertion number.
struct occurrence_index {
  struct link {
    uint32_t next;  // + 1; 0 ends a bucket's chain
    uint32_t record;
  };
  uint32_t shift = 4;
  std::vector<uint32_t> head;  // per bucket: its first link + 1
  std::vector<link> links;
  uint32_t free_links = 0;  // chain of unused links, + 1
  uint32_t seq[MAX_SCORES];
  uint32_t seen[MAX_SCORES];
  uint32_t next_seq = 0, stamp = 0;

  void reset(uint32_t n) {
    shift = 4;
    while ((n >> shift) > (1u << 22)) shift++;
    head.assign((n >> shift) + 1, 0);
    links.clear();
    free_links = 0;
    next_seq = 0;
    stamp = 0;
    memset(seen, 0, sizeof(seen));
  }
  // Calls f for every bucket the occurrences of c touch, once each.
  template <typename F>
  void for_buckets(const candidate& c, F&& f) const {
    const uint32_t e1 = c.last_match_index_1 >> shift, e2 = c.last_match_index_2 >> shift;
    for (uint32_t b = (c.last_match_index_1 + 1 - c.num_symbols) >> shift; b <= e1; b++) f(b);
    for (uint32_t b = std::max((c.last_match_index_2 + 1 - c.num_symbols) >> shift, e1 + 1); b <= e2; b++) f(b);
  }
  void add(uint32_t record) {
    seq[record] = next_seq++;
    for_buckets(candidates[record], [&](uint32_t b) {
      uint32_t l = free_links;
      if (l != 0) {
        free_links = links[l - 1].next;
      } else {
        links.push_back({});
        l = uint32_t(links.size());
      }
      links[l - 1] = {head[b], record};
      head[b] = l;
    });
  }
  void remove(uint32_t record) {
    for_buckets(candidates[record], [&](uint32_t b) {
      uint32_t* at = &head[b];
      while (links[*at - 1].record != record) at = &links[*at - 1].next;
      const uint32_t l = *at;
      *at = links[l - 1].next;
      links[l - 1].next = free_links;
      free_links = l;
    });
  }
  // Rank position of a listed record.
  uint32_t position(uint32_t record) const {
    const float score = candidates[record].score;
    const uint32_t sq = seq[record];
    uint32_t lo = 0, hi = num_candidates;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      const uint32_t r = candidates_index[mid];
      if (candidates[r].score > score || (candidates[r].score == score && seq[r] < sq))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};
occurrence_index occurrences;

// Inserts a string ending at lmi1 and lmi2 (its last two occurrences) into
// the ranked list: equal scores stay ahead, a conflicting lower candidate is
// replaced, a full list drops its last and raises min_score.
void rank_candidate(double entry_score, uint32_t lmi1, uint32_t lmi2, uint32_t len) {
  if (entry_score < min_score) return;
  const float score = float(entry_score);
  // First position whose candidate scores below the new string.
  uint32_t lo = 0, hi = num_candidates;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (candidates[candidates_index[mid]].score < score)
      hi = mid;
    else
      lo = mid + 1;
  }
  const uint32_t pos = lo;
  // A full list whose last scores the same keeps it: the newcomer would rank
  // after it and fall off.
  if (pos == max_scores) return;
  auto conflicts = [&](const candidate& c) {
    return overlaps(lmi1, len, c.last_match_index_1, c.num_symbols) ||
           overlaps(lmi1, len, c.last_match_index_2, c.num_symbols) ||
           overlaps(lmi2, len, c.last_match_index_1, c.num_symbols) ||
           overlaps(lmi2, len, c.last_match_index_2, c.num_symbols);
  };
  // Candidates ahead of the position score at least as much: overlapping one
  // of them drops the string. Of those behind it, the first that overlaps
  // (best score, then earliest inserted) gives up its place.
  const candidate probe{score, lmi1, lmi2, uint16_t(len)};
  occurrence_index& oi = occurrences;
  if (++oi.stamp == 0) {
    memset(oi.seen, 0, sizeof(oi.seen));
    oi.stamp = 1;
  }
  uint32_t from_record = UINT32_MAX;
  bool dropped = false;
  oi.for_buckets(probe, [&](uint32_t b) {
    for (uint32_t l = oi.head[b]; l != 0 && !dropped; l = oi.links[l - 1].next) {
      const uint32_t r = oi.links[l - 1].record;
      if (oi.seen[r] == oi.stamp) continue;
      oi.seen[r] = oi.stamp;
      const candidate& c = candidates[r];
      if (!conflicts(c)) continue;
      if (c.score >= score) {
        dropped = true;
      } else if (from_record == UINT32_MAX || c.score > candidates[from_record].score ||
                 (c.score == candidates[from_record].score && oi.seq[r] < oi.seq[from_record])) {
        from_record = r;
      }
    }
  });
  if (dropped) return;
  uint32_t rec;
  if (from_record != UINT32_MAX) {
    const uint32_t from = oi.position(from_record);
    rec = from_record;
    memmove(&candidates_index[from], &candidates_index[from + 1], sizeof(uint16_t) * (num_candidates - 1 - from));
    num_candidates--;
    oi.remove(rec);
  } else if (num_candidates == max_scores) {
    rec = candidates_index[--num_candidates];
    oi.remove(rec);
  } else {
    rec = num_candidates;
  }
  memmove(&candidates_index[pos + 1], &candidates_index[pos], sizeof(uint16_t) * (num_candidates - pos));
  candidates_index[pos] = uint16_t(rec);
  num_candidates++;
  candidates[rec] = probe;
  oi.add(rec);
  if (num_candidates == max_scores) min_score = candidates[candidates_index[num_candidates - 1]].score;
}

void rank_score_entry(const score_entry& e) {
  if (e.score < min_score) return;
  const string_node& n = nodes[e.node];
  const uint32_t s = n.num_extra_symbols - e.num_extra_symbols;
  const uint32_t len = uint32_t(e.num_symbols) + e.num_extra_symbols;
  const uint32_t end1 = n.last_match_index + e.num_extra_symbols;
  uint32_t end2 = end1;
  if (n.child_node_num) {
    const string_node& c = nodes[n.child_node_num];
    end2 = c.last_match_index - 1 - s;
    if (end2 == end1) {
      const uint32_t sib = c.sibling_node_num[0] ? c.sibling_node_num[0] : c.sibling_node_num[1];
      end2 = sib ? nodes[sib].last_match_index - 1 - s : end1;
    }
  }
  rank_candidate(e.score, std::min(end1, end2), std::max(end1, end2), len);
}

// The ranking ring: the scorer writes entries, the ranking thread ranks them
// in order while scoring goes on. Indexes wrap at 65,536; an entry with node 0
// ends the ranking.
constexpr uint32_t RANK_RING_SIZE = 0x10000;
score_entry rank_scores_buffer[RANK_RING_SIZE];
uint16_t node_ptrs_num;  // the scorer's write counter
std::atomic<uint32_t> rank_scores_write_index, rank_scores_read_index;  // 16-bit values
bool ranking_in_thread;  // false: entries are ranked as they are scored

void rank_entry(const score_entry& e) {
  if (!ranking_in_thread) {
    rank_score_entry(e);
    return;
  }
  const uint16_t w = node_ptrs_num;
  // At each 4,096-entry block, wait until the ranking has left it.
  if ((w & 0xFFF) == 0 && uint16_t(w - rank_scores_read_index.load(std::memory_order_acquire)) > 0xEFFF) {
    rank_scores_write_index.notify_all();
    wait_value(rank_scores_read_index, [w](uint32_t r) { return uint16_t(w - r) <= 0xEFFF; });
  }
  rank_scores_buffer[w] = e;
  publish(rank_scores_write_index, ++node_ptrs_num, false);
}

void rank_scores_thread() {
  uint16_t r = 0;
  while (true) {
    const uint16_t w = uint16_t(wait_value(rank_scores_write_index, [r](uint32_t v) { return v != r; }));
    for (; r != w; r++) {
      const score_entry e = rank_scores_buffer[r];
      if (e.node == 0) {
        publish(rank_scores_read_index, uint16_t(r + 1), true);
        return;
      }
      rank_score_entry(e);
      publish(rank_scores_read_index, uint16_t(r + 1), uint16_t(r + 1) == w);
    }
  }
}

// Waits until the ranking has taken in every entry written so far.
void wait_for_ranking() {
  if (ranking_in_thread) {
    rank_scores_write_index.notify_all();
    wait_value(rank_scores_read_index, [](uint32_t r) { return r == node_ptrs_num; });
  }
}

// Starts the ranking of one pass; false when its thread cannot start.
bool start_ranking(std::thread& ranking) {
  node_ptrs_num = 0;
  rank_scores_write_index.store(0, std::memory_order_relaxed);
  rank_scores_read_index.store(0, std::memory_order_relaxed);
  ranking_in_thread = !GLZAcompress_single_thread;
  if (!ranking_in_thread) return true;
  try {
    start_thread(ranking, rank_scores_thread);
  } catch (...) {
    ranking_in_thread = false;
    return false;
  }
  return true;
}

// Ends the ranking: the end entry goes in once the ring is empty, and the
// thread is joined once it has read it.
void end_ranking(std::thread& ranking) {
  if (!ranking.joinable()) return;
  wait_for_ranking();
  rank_scores_buffer[node_ptrs_num] = score_entry{};
  publish(rank_scores_write_index, ++node_ptrs_num, true);
  wait_for_ranking();
  ranking.join();
  ranking_in_thread = false;
}

// Scoring comes in variants by profit ratio power: 0 to 3 by multiplication,
// any other (POWER_OTHER) through the power function.
constexpr int POWER_OTHER = -1;

template <int P>
inline double power_of(double ratio) {
  if constexpr (P == 0) return 1.0;
  if constexpr (P == 1) return ratio;
  if constexpr (P == 2) return ratio * ratio;
  if constexpr (P == 3) return ratio * ratio * ratio;
  if constexpr (P == POWER_OTHER) return std::pow(ratio, profit_ratio_power);
}

inline double saved_per_instance(double x, uint32_t n) {
  return n < NUM_PRECALCULATED_MATCH_RATIO_LOGS ? x - new_symbol_cost[n]
                                                 : x - log2_num_symbols_plus_substitution_cost + std::log2(double(n - 1));
}

// Weight of a string ending in a space: strings should end before spaces.
inline double space_weight(uint32_t before) { return before == 0x20 ? 0.5 : before < START_MY_SYMBOLS ? 0.03 : 0.1; }

// Scored strings go to ranking, or to the test view of scoring.
std::vector<score_entry>* score_capture = nullptr;
inline void write_entry(const score_entry& e) {
  if (score_capture != nullptr)
    score_capture->push_back(e);
  else
    rank_entry(e);
}

template <int P, bool CAP>
void score_node(uint32_t nn, double x_front, double x, uint16_t a) {
  const string_node& n = nodes[nn];
  const uint32_t e = n.num_extra_symbols;
  const uint32_t inst = n.instances;
  const double f = saved_per_instance(x, inst);
  double score = -1;
  if (f >= 0) {
    const double d = double(inst - 1) * f - production_cost;
    if (d > 0) score = d * power_of<P>(f / x);
  }
  const uint32_t last = A[n.last_match_index + e];
  const uint32_t before = A[n.last_match_index + e - 1];
  if constexpr (!CAP) {
    if (score < 0) return;
    if (UTF8_input && last == 0x20) score *= space_weight(before);
    if (score >= min_score) write_entry({nn, score, a, uint16_t(e)});
    return;
  }
  // Capital-encoded text: also the string that ends before the edge's last space.
  bool have_short = false;
  score_entry short_entry{};
  for (uint32_t k = e; k >= 1; k--) {
    if (A[n.last_match_index + k] != 0x20) continue;
    double xs = x_front + symbol_entropy[n.symbol];
    for (uint32_t t = 1; t < k; t++) xs += symbol_entropy[A[n.last_match_index + t]];
    const double fs = saved_per_instance(xs, inst);
    const double ds = double(inst - 1) * fs - production_cost;
    if (fs >= 0 && ds > 0) {
      const double ss = 0.5 * ds * power_of<P>(fs / x);
      if (ss >= min_score) {
        have_short = true;
        short_entry = {nn, ss, a, uint16_t(k - 1)};
      }
    }
    break;
  }
  if (score >= 0) {
    if (last == 0x20)
      score *= space_weight(before);
    else if ((last & 0xF2) != 0x42)
      score *= 0.5;
    if (score >= min_score) {
      if (have_short) {
        if (score > short_entry.score) {
          short_entry.score = score;
          short_entry.num_extra_symbols = uint16_t(e);
        }
      } else {
        write_entry({nn, score, a, uint16_t(e)});
      }
    }
  }
  if (have_short) write_entry(short_entry);
}

template <int P, bool CAP>
void score_base_node_tree(uint32_t first, double entropy) {
  node_data.clear();
  uint32_t nn = first;
  double x = entropy;
  uint16_t a = 2;
  while (true) {
    while (nn) {
      const string_node& n = nodes[nn];
      // Nodes are far apart: start fetching every node this one leads to
      // (child first, then its siblings), so their misses overlap.
      __builtin_prefetch(&nodes[n.child_node_num]);
      __builtin_prefetch(&nodes[n.sibling_node_num[0]]);
      __builtin_prefetch(&nodes[n.sibling_node_num[1]]);
      if (n.instances < 2) {
        if (n.sibling_node_num[0]) {
          if (n.sibling_node_num[1]) node_data.push_back({nn, x, a, 1});
          nn = n.sibling_node_num[0];
        } else {
          nn = n.sibling_node_num[1];
        }
        continue;
      }
      if (n.sibling_node_num[0] | n.sibling_node_num[1])
        node_data.push_back({nn, x, a, uint8_t(n.sibling_node_num[0] ? 0 : 1)});
      double xs = x + symbol_entropy[n.symbol];
      for (uint32_t k = 1; k <= n.num_extra_symbols; k++) xs += symbol_entropy[A[n.last_match_index + k]];
      score_node<P, CAP>(nn, x, xs, a);
      x = xs;
      a = uint16_t(a + n.num_extra_symbols + 1);
      nn = n.child_node_num;
    }
    if (node_data.empty()) return;
    stack_entry& top = node_data.back();
    const string_node& n = nodes[top.node];
    x = top.entropy;
    a = top.num_symbols;
    if (top.next_link == 0) {
      nn = n.sibling_node_num[0];
      if (n.sibling_node_num[1])
        top.next_link = 1;
      else
        node_data.pop_back();
    } else {
      nn = n.sibling_node_num[1];
      node_data.pop_back();
    }
  }
}

using score_tree_fn = void (*)(uint32_t, double);

template <bool CAP>
score_tree_fn score_variant_for_power() {
  if (profit_ratio_power == 3.0) return score_base_node_tree<3, CAP>;
  if (profit_ratio_power == 2.0) return score_base_node_tree<2, CAP>;
  if (profit_ratio_power == 1.0) return score_base_node_tree<1, CAP>;
  if (profit_ratio_power == 0.0) return score_base_node_tree<0, CAP>;
  return score_base_node_tree<POWER_OTHER, CAP>;
}

void score_symbol_tree(uint32_t min_symbol, uint32_t max_symbol) {
  const score_tree_fn score_base_node_tree =
      cap_input ? score_variant_for_power<true>() : score_variant_for_power<false>();
  for (uint32_t f = min_symbol; f <= max_symbol && min_symbol <= max_symbol; f++) {
    if (symbol_count[f] == 0) continue;
    for (uint32_t s = 0; s < BASE_NODES_CHILD_ARRAY_SIZE; s++) {
      const uint32_t first = base_child[size_t(f) * BASE_NODES_CHILD_ARRAY_SIZE + s];
      if (first) score_base_node_tree(first, symbol_entropy[f]);
    }
  }
}

// ---- candidate automaton ----

struct match_node {
  uint32_t symbol;
  uint32_t num_symbols;
  uint32_t score_number;
  uint32_t child;
  uint32_t sibling[16];
  uint32_t miss;
  uint32_t hit;
};

struct automaton {
  std::vector<match_node> pool{match_node{}};  // node 0: none
  std::vector<uint32_t> first_level;            // per symbol value

  uint32_t make(uint32_t sym, uint32_t depth, uint32_t rank) {
    match_node m{};
    m.symbol = sym;
    m.num_symbols = depth;
    m.score_number = rank;
    pool.push_back(m);
    return uint32_t(pool.size() - 1);
  }
  // The node for sym in the sibling list starting at c (a 16-way trie: one
  // 4-bit digit of the symbol per step); 0 when absent.
  uint32_t find_in_list(uint32_t c, uint32_t sym) const {
    uint32_t shift = 0;
    while (c && pool[c].symbol != sym) {
      c = pool[c].sibling[(sym >> shift) & 15];
      shift += 4;
    }
    return c;
  }
  uint32_t child(uint32_t p, uint32_t sym) const { return find_in_list(pool[p].child, sym); }
  // The state after reading sym in state: the longest partial match that
  // sym extends, searched among the children of the state and then of ever
  // shorter suffixes through the miss links; else sym's first-level node
  // (0 when no candidate starts with it).
  uint32_t step(uint32_t state, uint32_t sym) const {
    for (uint32_t list = state ? pool[state].child : 0; list; list = pool[list].miss)
      if (const uint32_t next = find_in_list(list, sym)) return next;
    return first_level[sym];
  }
  uint32_t child_with_make(uint32_t p, uint32_t sym, uint32_t depth, uint32_t rank) {
    uint32_t c = pool[p].child;
    if (c == 0) {
      const uint32_t n = make(sym, depth, rank);
      pool[p].child = n;
      return n;
    }
    for (uint32_t shift = 0;; shift += 4) {
      if (pool[c].symbol == sym) return c;
      const uint32_t slot = (sym >> shift) & 15;
      const uint32_t nx = pool[c].sibling[slot];
      if (nx == 0) {
        const uint32_t n = make(sym, depth, rank);
        pool[c].sibling[slot] = n;
        return n;
      }
      c = nx;
    }
  }
  void write_siblings_miss(uint32_t c, uint32_t target) {
    if (!c) return;
    pool[c].miss = target;
    for (uint32_t s : pool[c].sibling) write_siblings_miss(s, target);
  }
};

const uint32_t* candidate_start(uint32_t rank) {
  const candidate& c = candidates[candidates_index[rank]];
  return A + c.last_match_index_1 + 1 - c.num_symbols;
}

void build_automaton(automaton& am, uint32_t num_values) {
  am.pool.assign(1, match_node{});
  am.first_level.assign(num_values, 0);
  // The node of every prefix of every candidate, candidate after candidate.
  std::vector<uint32_t> path_at(num_candidates, 0);
  std::vector<uint32_t> paths;
  for (uint32_t r = 0; r < num_candidates; r++) {
    if (candidate_bad[r]) continue;
    const uint32_t* s = candidate_start(r);
    const uint32_t len = candidates[candidates_index[r]].num_symbols;
    uint32_t& fl = am.first_level[s[0]];
    if (fl == 0) fl = am.make(s[0], 1, r);
    uint32_t p = fl;
    path_at[r] = uint32_t(paths.size());
    paths.push_back(p);
    for (uint32_t k = 1; k < len; k++) {
      p = am.child_with_make(p, s[k], k + 1, r);
      paths.push_back(p);
    }
    am.pool[p].score_number = r;
  }
  // Miss and hit links: each to the longest proper suffix in the automaton.
  for (uint32_t r = 0; r < num_candidates; r++) {
    if (candidate_bad[r]) continue;
    const uint32_t* s = candidate_start(r);
    const uint32_t len = candidates[candidates_index[r]].num_symbols;
    for (uint32_t k = 1; k < len; k++) {
      uint32_t P = paths[path_at[r] + k];
      uint32_t Q = am.first_level[s[k]];
      uint32_t t = k;
      while (Q) {
        if (am.pool[P].child == 0) {
          if (am.pool[P].hit == 0) am.pool[P].hit = Q;
        } else if (am.pool[am.pool[P].child].miss == 0) {
          am.write_siblings_miss(am.pool[P].child, am.pool[Q].child);
        }
        if (++t >= len) break;
        P = paths[path_at[r] + t];
        Q = am.child(Q, s[t]);
      }
    }
  }
}

// Runs the automaton over [start, stop) calling on_match(end, rank) for each
// complete candidate; with restart, matching starts afresh after each match.
template <typename F>
void run_automaton(const automaton& am, uint32_t start, uint32_t stop, bool restart, F&& on_match) {
  uint32_t state = 0;  // node of the partial match (0: none)
  for (uint32_t p = start; p < stop; p++) {
    const uint32_t s = A[p];
    if (s & MARKER_BIT) {
      state = 0;
      continue;
    }
    state = am.step(state, s);
    if (!state || am.pool[state].child) continue;
    // A leaf: candidate complete at p.
    if (!on_match(p, am.pool[state].score_number)) return;
    if (restart) {
      state = 0;
    } else {
      uint32_t h = am.pool[state].hit;
      while (h && am.pool[h].child == 0) {
        if (!on_match(p, am.pool[h].score_number)) return;
        h = am.pool[h].hit;
      }
      state = h;
    }
  }
}


// ---- conflict checks ----

// Prefix trie of the candidates in rank order: a candidate that runs into an
// earlier one's end, or ends inside an existing path, is flagged.
void check_prefixes_and_containment(uint32_t num_values) {
  automaton trie;
  trie.first_level.assign(0, 0);
  std::vector<uint32_t> end_rank;  // per trie node: rank of the candidate ending there + 1
  end_rank.push_back(0);
  for (uint32_t r = 0; r < num_candidates; r++) {
    const uint32_t* s = candidate_start(r);
    const uint32_t len = candidates[candidates_index[r]].num_symbols;
    uint32_t p = 0;
    bool created = false, bad = false;
    for (uint32_t k = 0; k < len; k++) {
      uint32_t c = trie.child(p, s[k]);
      if (c == 0) {
        c = trie.child_with_make(p, s[k], k + 1, r);
        end_rank.resize(trie.pool.size(), 0);
        created = true;
      } else if (end_rank[c] != 0 && k + 1 < len) {
        bad = true;  // an earlier candidate is a prefix of this one
        break;
      }
      p = c;
    }
    if (!bad && !created) bad = true;  // a prefix of an earlier candidate
    if (bad)
      candidate_bad[r] = 1;
    else
      end_rank[p] = r + 1;
  }
  (void)num_values;
  // Containment: from every inner position of each candidate's occurrence,
  // walk the trie along the array; a complete candidate found there conflicts.
  for (uint32_t r = 0; r < num_candidates; r++) {
    const candidate& c = candidates[candidates_index[r]];
    const uint32_t start = c.last_match_index_1 + 1 - c.num_symbols;
    for (uint32_t k = 1; k < c.num_symbols; k++) {
      uint32_t p = 0;
      for (uint32_t q = start + k; q < N; q++) {
        const uint32_t nx = trie.child(p, A[q]);
        if (nx == 0) break;
        p = nx;
        if (end_rank[p]) {
          const uint32_t other = end_rank[p] - 1;
          if (other > r)
            candidate_bad[other] = 1;
          else if (other != r)
            candidate_bad[r] = 1;
          break;
        }
      }
    }
  }
}

struct active_match {
  uint32_t end;
  uint32_t rank;
};

// Flags the worse of two candidates whose occurrences overlap in the data, on
// eight fixed slices (each but the last reaching 8,000 symbols into the next).
bool check_data_overlaps(const automaton& am) {
  const uint32_t n = N;
  const uint32_t slice = n / 8;
  auto check = [&am, n, slice](uint32_t t) {
    const uint32_t start = t * slice;
    const uint32_t stop = t == 7 ? n : std::min(n, (t + 1) * slice + MAX_MATCH_LENGTH);
    std::vector<active_match> active;
    run_automaton(am, start, stop, false, [&](uint32_t end, uint32_t rank) {
      const uint32_t len = candidates[candidates_index[rank]].num_symbols;
      const uint32_t first = end + 1 - len;
      bool self = false;
      size_t keep = 0;
      for (size_t k = 0; k < active.size(); k++) {
        const active_match m = active[k];
        if (m.end >= first) {
          if (m.rank == rank)
            self = true;
          else  // flags are only ever set while the checkers run
            std::atomic_ref<uint8_t>(candidate_bad[std::max(m.rank, rank)]).store(1, std::memory_order_relaxed);
          active[keep++] = m;
        }
      }
      active.resize(keep);
      if (!self) active.push_back({end, rank});
      return true;
    });
  };
  workers checkers;
  for (uint32_t t = 1; t < 8; t++) checkers.start([&check, t] { check(t); });
  check(0);
  for (size_t k = 0; k < checkers.threads.size(); k++) checkers.join(k);
  return !checkers.failed;
}

// ---- substitution ----

// Entries of the substitution rings: 1 to 0x7FFFFFFF copies that many
// symbols; ENTRY_MATCH + L replaces the next L symbols by the rule symbol in
// the entry after it; ENTRY_END ends the substitution.
constexpr uint32_t ENTRY_MATCH = 0x80000000u;
constexpr uint32_t ENTRY_END = 0xFFFFFFFFu;
constexpr uint32_t SUBSTITUTE_RING_SIZE = 0x10000;
constexpr uint32_t FINDER_RING_SIZE = 0x40000;
constexpr uint32_t NUM_FINDERS = 6;

// Parses [start, stop): the automaton runs from start, symbols in no match
// become literal runs, each match a pair, and matching begins afresh after a
// match. A match belongs to the slice it starts in and may run past stop;
// parsing ends once the next match could only start at or after stop.
// Returns how far the last match ran past stop.
template <typename Out>
uint32_t parse_slice(const automaton& am, uint32_t start, uint32_t stop, uint32_t literal_limit, Out&& out) {
  uint32_t state = 0, depth = 0;  // the partial match: its node and length
  uint32_t lit_from = start;      // first symbol of the pending literal run
  uint32_t p = start;
  while (p - depth < stop && p < N) {
    const uint32_t s = A[p++];
    if (s & MARKER_BIT) {
      state = 0;
      depth = 0;
    } else {
      const uint32_t next = am.step(state, s);
      state = next;
      depth = next ? am.pool[next].num_symbols : 0;
      if (next && am.pool[next].child == 0) {
        const uint32_t first = p - depth;
        if (first > lit_from) out(first - lit_from);
        out(ENTRY_MATCH + depth);
        out(num_simple_symbols + new_symbol_number[am.pool[next].score_number]);
        lit_from = p;
        state = 0;
        depth = 0;
        continue;
      }
    }
    // Long literal runs go out in parts; where a run is split changes nothing.
    if (p - depth - lit_from > literal_limit) {
      out(p - depth - lit_from);
      lit_from = p - depth;
    }
  }
  if (lit_from < stop) out(stop - lit_from);
  return lit_from > stop ? lit_from - stop : 0;
}

// Applies entries to the symbol array in place: literal runs move down, a
// match becomes its rule symbol, which is counted. The destination never
// passes the source.
struct compactor {
  uint32_t src = 0, dst = 0, match_length = 0;
  bool apply(uint32_t v) {  // false at the end entry
    if (match_length != 0) {
      A[dst++] = v;
      symbol_count[v]++;
      src += match_length;
      match_length = 0;
    } else if (v == ENTRY_END) {
      return false;
    } else if (v & ENTRY_MATCH) {
      match_length = v - ENTRY_MATCH;
    } else {
      if (dst != src) memmove(A + dst, A + src, sizeof(uint32_t) * v);
      dst += v;
      src += v;
    }
    return true;
  }
};

// The merged parse: one writer (the thread running GLZAcompress), one reader
// (substitute_thread), or applied at once without threads.
struct substitute_ring {
  std::unique_ptr<uint32_t[]> data;  // left uninitialised: every entry is written before it is read
  std::atomic<uint32_t> write_index{0}, read_index{0};
  uint32_t written = 0, read_seen = 0;  // the writer's own view
  bool apply_at_once = false;
  compactor c;

  void put(uint32_t v) {
    if (apply_at_once) {
      c.apply(v);
      return;
    }
    if (written - read_seen == SUBSTITUTE_RING_SIZE) {
      write_index.notify_all();
      read_seen = wait_value(read_index, [this](uint32_t r) { return written - r < SUBSTITUTE_RING_SIZE; });
    }
    data[written & (SUBSTITUTE_RING_SIZE - 1)] = v;
    publish(write_index, ++written, v == ENTRY_END);
  }
  // Before the writer waits for anything else.
  void wake() {
    if (!apply_at_once) write_index.notify_all();
  }
};

void substitute_thread(substitute_ring& ring) {
  uint32_t next = 0;
  while (true) {
    const uint32_t avail = wait_value(ring.write_index, [next](uint32_t w) { return w != next; });
    for (; next != avail; next++) {
      if (!ring.c.apply(ring.data[next & (SUBSTITUTE_RING_SIZE - 1)])) {
        publish(ring.read_index, next + 1, true);
        return;
      }
    }
    publish(ring.read_index, next, true);
  }
}

// One slice parsed by its own thread into a ring read by the merge (without
// threads, parsed whole into a growing buffer when the merge reaches it).
struct finder {
  uint32_t start = 0, stop = 0;
  std::unique_ptr<uint32_t[]> ring;  // threads: FINDER_RING_SIZE entries, uninitialised
  std::vector<uint32_t> whole;       // without threads: the whole parse
  std::atomic<uint32_t> write_index{0}, read_index{0}, carry{0};
  std::atomic<bool> done{false};
  bool growable = false;
  std::thread thread;

  void run(const automaton& am) {
    uint32_t w = 0, read_seen = 0;
    const uint32_t c = parse_slice(am, start, stop, 100000, [&](uint32_t v) {
      if (growable) {
        whole.push_back(v);
      } else {
        if (w - read_seen >= FINDER_RING_SIZE - 1)
          read_seen = wait_value(read_index, [w](uint32_t r) { return w - r < FINDER_RING_SIZE - 1; });
        ring[w & (FINDER_RING_SIZE - 1)] = v;
      }
      write_index.store(++w, std::memory_order_release);
    });
    carry.store(c, std::memory_order_release);
    done.store(true, std::memory_order_release);
  }
  uint32_t at(uint32_t k) const { return growable ? whole[k] : ring[k & (FINDER_RING_SIZE - 1)]; }
  // Starts (or, without threads, runs) the parse of [start, stop).
  bool launch(const automaton& am) {
    write_index.store(0, std::memory_order_relaxed);
    read_index.store(0, std::memory_order_relaxed);
    carry.store(0, std::memory_order_relaxed);
    done.store(false, std::memory_order_relaxed);
    if (GLZAcompress_single_thread) {
      growable = true;
      whole.clear();
      run(am);
      return true;
    }
    try {
      if (!ring) ring.reset(new uint32_t[FINDER_RING_SIZE]);
      start_thread(thread, [this, &am] { run(am); });
    } catch (...) {
      return false;
    }
    return true;
  }
  // Waits for entry k or the end; false when the parse ended before entry k.
  bool wait_entry(uint32_t k) {
    bool have = false;
    wait_until([&] {
      const bool finished = done.load(std::memory_order_acquire);
      have = write_index.load(std::memory_order_acquire) != k;
      return have || finished;
    });
    return have;
  }
  // Drops everything the parse writes until it ends, then joins it.
  void discard() {
    if (thread.joinable()) {
      wait_until([&] {
        const bool finished = done.load(std::memory_order_acquire);
        publish(read_index, write_index.load(std::memory_order_acquire), true);
        return finished;
      });
      thread.join();
    }
  }
};

// Replaces the matches of the automaton by their rule symbols, as one
// left-to-right parse would: large arrays are parsed in seven slices at once
// and merged. The array is compacted in place. Returns the new number of
// entries, or UINT32_MAX when a thread could not start.
uint32_t substitute(const automaton& am) {
  const bool single = GLZAcompress_single_thread;
  substitute_ring ring;
  ring.apply_at_once = single;
  std::thread applier;
  if (!single) {
    try {
      ring.data.reset(new uint32_t[SUBSTITUTE_RING_SIZE]);
      start_thread(applier, [&ring] { substitute_thread(ring); });
    } catch (...) {
      return UINT32_MAX;
    }
  }
  auto put = [&ring](uint32_t v) { ring.put(v); };

  const uint32_t n = N;
  finder finders[NUM_FINDERS];
  uint32_t num_finders = 0;
  uint32_t first_stop = n;
  bool failed = false;
  if (n >= GLZAcompress_finder_threshold) {
    num_finders = NUM_FINDERS;
    first_stop = n / 8;
    uint32_t at = first_stop;
    for (uint32_t k = 0; k < NUM_FINDERS; k++) {
      finders[k].start = at;
      finders[k].stop = k + 1 == NUM_FINDERS ? n : at + n / 7;
      at = finders[k].stop;
      if (!single && !failed) failed = !finders[k].launch(am);
    }
  }
  uint32_t carry = parse_slice(am, 0, first_stop, 99999, put);
  for (uint32_t k = 0; k < num_finders && !failed; k++) {
    finder& f = finders[k];
    if (single) f.launch(am);
    uint32_t r = 0;
    if (carry != 0) {
      // The previous slice's last match covers the first carry symbols of
      // this one. A parse whose first entry does not cover them is redone
      // from the end of that match.
      ring.wake();
      const bool have = f.wait_entry(0);
      const int32_t first = have ? int32_t(f.at(0)) : 0;
      if (first < int32_t(carry)) {
        f.discard();
        f.start += carry;
        GLZAcompress_finder_restarts++;
        if (!f.launch(am)) {
          failed = true;
          break;
        }
      } else {
        if (uint32_t(first) != carry) put(uint32_t(first) - carry);
        r = 1;
        publish(f.read_index, r, true);
      }
      GLZAcompress_finder_carries++;
    }
    while ((ring.wake(), f.wait_entry(r))) {
      const uint32_t w = f.write_index.load(std::memory_order_acquire);
      while (r != w) {
        put(f.at(r++));
        if ((r & 4095) == 0) publish(f.read_index, r, true);
      }
      publish(f.read_index, r, true);
    }
    if (f.thread.joinable()) f.thread.join();
    carry = f.carry.load(std::memory_order_acquire);
  }
  for (finder& f : finders) f.discard();
  put(ENTRY_END);
  if (applier.joinable()) applier.join();
  return failed ? UINT32_MAX : ring.c.dst;
}

// ---- one call ----

uint8_t utf8_scan(const uint8_t* in, uint64_t n, uint8_t format) {
  // Delta data and overlong forms are bytes: their code points would come back
  // re-encoded differently.
  if (format >= 2) return 0;
  for (uint64_t i = 1; i < n;) {
    const uint8_t b = in[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    if (b >= 0xFE) {
      if (i + 1 < n && in[i + 1] == 0xFF) return 0;
      if (i + 4 > n) return 0;
      i += 4;
      continue;
    }
    uint32_t need;
    if (b >= 0xC2 && b < 0xE0)
      need = 1;
    else if (b >= 0xE0 && b < 0xF0)
      need = 2;
    else if (b == 0xF0 || b == 0xF1)
      need = 3;
    else
      return 0;
    if (i + need >= n) return 0;
    for (uint32_t k = 1; k <= need; k++)
      if ((in[i + k] & 0xC0) != 0x80) return 0;
    if ((b == 0xE0 && in[i + 1] < 0xA0) || (b == 0xF0 && in[i + 1] < 0x90)) return 0;
    i += need + 1;
  }
  return 1;
}

void write_token(uint8_t*& o, uint8_t kind, uint32_t r) {
  *o++ = kind;
  *o++ = uint8_t(r >> 16);
  *o++ = uint8_t(r >> 8);
  *o++ = uint8_t(r);
}

// The suffix tree of the test views: the symbols with the end marker, their
// base children and a node area, set as the pass's arrays for the view's
// lifetime, with every suffix of a symbol below num_symbols added.
struct view_tree {
  std::vector<uint32_t> array;
  std::vector<uint32_t> children;
  std::vector<string_node> area;
  view_tree(const std::vector<uint32_t>& symbols, uint32_t num_symbols, size_t area_nodes = 0)
      : array(symbols), children(size_t(num_symbols) * BASE_NODES_CHILD_ARRAY_SIZE, 0) {
    array.push_back(END_MARKER);
    area.resize(area_nodes ? area_nodes : 4 * array.size() + 16);
    A = array.data();
    N = uint32_t(symbols.size());
    base_child = children.data();
    nodes = area.data();
    num_nodes = uint32_t(area.size());
  }
  void add_suffixes(uint32_t num_symbols) {
    uint32_t next = 1;
    for (uint32_t p = 0; p < N; p++)
      if (A[p] < num_symbols) add_suffix(p, next);
  }
  ~view_tree() {
    A = nullptr;
    base_child = nullptr;
    nodes = nullptr;
  }
};

}  // namespace

std::vector<GLZAcompress_tree_node> GLZAcompress_suffix_tree(const std::vector<uint32_t>& symbols,
                                                             uint32_t num_symbols, bool with_strings) {
  view_tree tree(symbols, num_symbols);
  tree.add_suffixes(num_symbols);
  std::vector<GLZAcompress_tree_node> out;
  // Iterative walk: trees of long repeats are thousands of nodes deep.
  struct visit {
    uint32_t node;
    uint32_t depth;               // symbols in front of the node's edge
    std::vector<uint32_t> front;  // those symbols, when strings are listed
  };
  for (uint32_t s = 0; s < num_symbols; s++) {
    for (uint32_t k = 0; k < BASE_NODES_CHILD_ARRAY_SIZE; k++) {
      std::vector<visit> todo;
      const uint32_t first = base_child[size_t(s) * BASE_NODES_CHILD_ARRAY_SIZE + k];
      if (first) todo.push_back({first, 1, with_strings ? std::vector<uint32_t>{s} : std::vector<uint32_t>{}});
      while (!todo.empty()) {
        visit v = std::move(todo.back());
        todo.pop_back();
        const string_node n = nodes[v.node];
        const uint32_t length = v.depth + 1 + n.num_extra_symbols;
        GLZAcompress_tree_node t{{}, n.instances, length, n.last_match_index + n.num_extra_symbols,
                                 n.num_extra_symbols ? A[n.last_match_index + n.num_extra_symbols] : n.symbol};
        if (with_strings) {
          t.string = v.front;
          t.string.push_back(n.symbol);
          for (uint32_t e = 1; e <= n.num_extra_symbols; e++) t.string.push_back(A[n.last_match_index + e]);
        }
        if (n.sibling_node_num[1]) todo.push_back({n.sibling_node_num[1], v.depth, v.front});
        if (n.sibling_node_num[0]) todo.push_back({n.sibling_node_num[0], v.depth, v.front});
        if (n.child_node_num) todo.push_back({n.child_node_num, length, t.string});
        out.push_back(std::move(t));
      }
    }
  }
  return out;
}

uint32_t GLZAcompress_build_range(const std::vector<uint32_t>& symbols, uint32_t num_symbols, uint32_t min_symbol,
                                  uint32_t max_symbol, uint32_t limit, bool first_range) {
  view_tree tree(symbols, num_symbols, size_t(limit) + MAX_SUFFIX_NODES);
  // A node that any write changes: a new node has one instance and no links.
  memset(static_cast<void*>(tree.area.data()), 0xFF, tree.area.size() * sizeof(string_node));
  const lcp_thread_data t{min_symbol, max_symbol, limit, 1};
  if (first_range) {
    scan_first_range(t, 0);
  } else {
    max_symbol_index.store(N, std::memory_order_relaxed);
    scan_symbol_index.store(N, std::memory_order_relaxed);
    build_lcp_thread(t, 0);
  }
  string_node guard;
  memset(static_cast<void*>(&guard), 0xFF, sizeof guard);
  uint32_t highest = uint32_t(tree.area.size());
  while (--highest != 0 && memcmp(&tree.area[highest], &guard, sizeof guard) == 0) {
  }
  return highest;
}

std::vector<GLZAcompress_scored> GLZAcompress_scores(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                                     double power, bool capital, bool utf8, double cost, double min) {
  view_tree tree(symbols, num_symbols);
  std::vector<uint32_t> counts(num_symbols, 0);
  for (uint32_t v : symbols)
    if (!(v & MARKER_BIT)) counts[v]++;
  std::vector<double> entropy(num_symbols, 0.0);
  symbol_count = counts.data();
  symbol_entropy = entropy.data();
  profit_ratio_power = power;
  cap_input = capital;
  UTF8_input = utf8;
  production_cost = cost;
  min_score = min;
  for (uint32_t k = 1; k < NUM_PRECALCULATED_INSTANCE_LOGS; k++) log2_instances[k] = std::log2(double(k));
  const double log2_n = std::log2(double(N));
  for (uint32_t v = 0; v < num_symbols; v++)
    if (counts[v])
      entropy[v] = log2_n - (counts[v] < NUM_PRECALCULATED_INSTANCE_LOGS ? log2_instances[counts[v]]
                                                                         : std::log2(double(counts[v])));
  log2_num_symbols_plus_substitution_cost = log2_n + 1.4;
  for (uint32_t k = 2; k < NUM_PRECALCULATED_MATCH_RATIO_LOGS; k++)
    new_symbol_cost[k] = log2_num_symbols_plus_substitution_cost - std::log2(double(k - 1));
  tree.add_suffixes(num_symbols);
  std::vector<score_entry> entries;
  score_capture = &entries;
  score_symbol_tree(0, num_symbols - 1);
  score_capture = nullptr;
  std::vector<GLZAcompress_scored> out;
  for (const score_entry& e : entries) {
    const string_node& n = nodes[e.node];
    const uint32_t end = n.last_match_index + e.num_extra_symbols;
    const uint32_t length = uint32_t(e.num_symbols) + e.num_extra_symbols;
    out.push_back({std::vector<uint32_t>(A + end + 1 - length, A + end + 1), e.score});
  }
  symbol_count = nullptr;
  symbol_entropy = nullptr;
  cap_input = UTF8_input = 0;
  return out;
}

std::vector<GLZAcompress_ranked> GLZAcompress_rank(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                                   uint32_t max, double& min, const std::vector<GLZAcompress_entry>& entries) {
  std::vector<uint32_t> array(symbols);
  array.push_back(END_MARKER);
  A = array.data();
  N = uint32_t(symbols.size());
  max_scores = std::min(max, MAX_SCORES);
  min_score = min;
  num_candidates = 0;
  occurrences.reset(N);
  for (const auto& e : entries) rank_candidate(e.score, std::min(e.end1, e.end2), std::max(e.end1, e.end2), e.length);
  min = min_score;
  memset(candidate_bad, 0, sizeof(candidate_bad));
  check_prefixes_and_containment(num_symbols);
  automaton am;
  build_automaton(am, num_symbols);
  check_data_overlaps(am);
  std::vector<GLZAcompress_ranked> out;
  for (uint32_t r = 0; r < num_candidates; r++) {
    const candidate& c = candidates[candidates_index[r]];
    out.push_back({c.score, c.last_match_index_1, c.num_symbols, candidate_bad[r] != 0});
  }
  memset(candidate_bad, 0, sizeof(candidate_bad));
  num_candidates = 0;
  A = nullptr;
  return out;
}

std::vector<uint32_t> GLZAcompress_substitute(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                              const std::vector<GLZAcompress_entry>& entries) {
  std::vector<uint32_t> array(symbols);
  array.push_back(END_MARKER);
  std::vector<uint32_t> counts(size_t(num_symbols) + MAX_SCORES, 0);
  A = array.data();
  N = uint32_t(symbols.size());
  symbol_count = counts.data();
  num_simple_symbols = num_symbols;
  max_scores = MAX_SCORES;
  min_score = 0.0;
  num_candidates = 0;
  occurrences.reset(N);
  for (const auto& e : entries) rank_candidate(e.score, std::min(e.end1, e.end2), std::max(e.end1, e.end2), e.length);
  memset(candidate_bad, 0, sizeof(candidate_bad));
  check_prefixes_and_containment(num_symbols);
  automaton am;
  build_automaton(am, num_symbols);
  check_data_overlaps(am);
  uint32_t rules = 0;
  for (uint32_t r = 0; r < num_candidates; r++)
    if (!candidate_bad[r]) new_symbol_number[r] = rules++;
  build_automaton(am, num_symbols);
  const uint32_t n = substitute(am);
  array.resize(n == UINT32_MAX ? 0 : n);
  memset(candidate_bad, 0, sizeof(candidate_bad));
  num_candidates = 0;
  A = nullptr;
  symbol_count = nullptr;
  return array;
}

uint8_t GLZAcompress(uint64_t in_size, uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t** outbuf,
                     GLZA_params* params) {
  memset(candidate_bad, 0, sizeof(candidate_bad));
  if (in_size == 0) return 0;
  symbol_count = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * COUNT_ARRAY_ENTRIES));
  if (symbol_count == nullptr) {
    fprintf(stderr, "ERROR - count array allocation error\n");
    return 0;
  }
  struct release {
    ~release() {
      free(symbol_count);
      free(A);
      symbol_count = nullptr;
      A = nullptr;
    }
  } owned;

  // Work block.
  if (params != nullptr && params->RAM_size_given) {
    double mb = params->RAM_size_MB * 1000000.0;
    block_size = mb >= double(0x800000000ull) ? 0x800000000ull : mb > 0 ? uint64_t(mb) : 0;
    A = static_cast<uint32_t*>(malloc(block_size ? block_size : 1));
    if (A == nullptr) {
      fprintf(stderr, "ERROR - Insufficient RAM to compress - unable to allocate %" PRIu64 " bytes\n", block_size);
      return 0;
    }
    if (block_size < 5 * in_size) {
      fprintf(stderr, "ERROR - Insufficient RAM to compress - program requires at least %" PRIu64 " MB\n",
              (5 * in_size + 999999) / 1000000);
      return 0;
    }
  } else {
    double want = std::min(250.0 * double(in_size) + 60000000.0, double(0x800000000ull));
    block_size = uint64_t(want);
    block_size = std::min<uint64_t>(block_size, 8 * in_size + 3000000000ull);
    while (true) {
      A = static_cast<uint32_t*>(malloc(block_size));
      if (A != nullptr) {
        if (block_size >= 5 * in_size) break;
        fprintf(stderr, "ERROR - Insufficient RAM to compress - unable to allocate %" PRIu64 " bytes\n",
                block_size * 10 / 9);
        return 0;
      }
      block_size = (block_size / 10) * 9;
      if (block_size <= 1500000000ull) {
        fprintf(stderr, "ERROR - Insufficient RAM to compress - unable to allocate %" PRIu64 " bytes\n",
                block_size * 10 / 9);
        return 0;
      }
    }
  }

  // Suffix insertion walks nodes spread over the whole block: 2 MiB pages
  // spare it most TLB misses.
  platform::advise_huge_pages(A, block_size);

  const uint8_t format = inbuf[0];
  cap_input = format == 1;
  UTF8_input = utf8_scan(inbuf, in_size, format);
  num_simple_symbols = UTF8_input ? START_MY_SYMBOLS : 256;
  if (params != nullptr && params->profit_ratio_power_given)
    profit_ratio_power = params->profit_ratio_power;
  else
    profit_ratio_power = (cap_input || UTF8_input) ? 2.0 : format == 0 ? 1.0 : 0.0;

  // Tokens to symbols.
  num_rules = 0;
  uint32_t n = 0;
  for (uint64_t i = 1; i < in_size;) {
    const uint8_t b = inbuf[i];
    uint32_t v;
    if (b >= 0xFE) {
      if (i + 1 < in_size && inbuf[i + 1] == 0xFF) {
        v = b;
        i += 2;
      } else {
        if (i + 4 > in_size) return 0;
        const uint32_t r = (uint32_t(inbuf[i + 1]) << 16) | (uint32_t(inbuf[i + 2]) << 8) | inbuf[i + 3];
        v = b == 0xFF ? MARKER_BIT + num_simple_symbols + num_rules++ : num_simple_symbols + r;
        i += 4;
      }
    } else if (UTF8_input && b >= 0x80) {
      const uint32_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      v = b & (0x3F >> need);
      for (uint32_t k = 1; k <= need; k++) v = (v << 6) | (inbuf[i + k] & 0x3F);
      i += need + 1;
    } else {
      v = b;
      i++;
    }
    A[n++] = v;
  }
  A[n] = END_MARKER;
  N = n;
  if (num_simple_symbols + num_rules >= MAX_SYMBOLS_DEFINED) return 0;
  for (uint32_t k = 0; k < n; k++)
    if (!(A[k] & MARKER_BIT) && A[k] >= num_simple_symbols + num_rules) return 0;  // undefined rule
  memset(symbol_count, 0, sizeof(uint32_t) * (num_simple_symbols + num_rules));
  for (uint32_t k = 0; k < n; k++)
    if (!(A[k] & MARKER_BIT)) symbol_count[A[k]]++;
  for (uint32_t k = 1; k < NUM_PRECALCULATED_INSTANCE_LOGS; k++) log2_instances[k] = std::log2(double(k));
  uint32_t num_simple_used = 0;
  for (uint32_t s = 0; s < num_simple_symbols; s++)
    if (symbol_count[s]) num_simple_used++;
  max_scores = 2500;
  min_score = 10.0;
  const bool cost_given = params != nullptr && params->production_cost_given;
  if (cost_given) production_cost = params->production_cost;

  float S = 0.0f, C = 1.0f;
  automaton am;  // the candidate automaton, rebuilt in each pass
  uint32_t L = N;
  const uint64_t block_entries = block_size / 4;
  while (true) {
    A[N] = END_MARKER;
    const uint32_t num_values = num_simple_symbols + num_rules;
    // Layout: symbols, entropies, base slots, then string nodes to the block's end.
    const uint64_t entropy_at = ((uint64_t(N) + 1) * 4 + 7) & ~uint64_t(7);
    const uint64_t base_at = entropy_at + 8 * uint64_t(num_values);
    const uint64_t nodes_at = base_at + 64 * uint64_t(num_values);
    if (nodes_at + 28 * uint64_t(MIN_STRING_NODES) > block_size) break;  // no room for a pass
    (void)block_entries;
    symbol_entropy = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(A) + entropy_at);
    base_child = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(A) + base_at);
    nodes = reinterpret_cast<string_node*>(reinterpret_cast<uint8_t*>(A) + nodes_at);
    num_nodes = uint32_t(std::min<uint64_t>((block_size - nodes_at) / 28, 0xFFFFFFF0u));

    if (!cost_given) production_cost = std::log2(double(N) / double(num_rules + num_simple_used)) + 1.5;
    const double log2_n = std::log2(double(N));
    for (uint32_t s = 0; s < num_values; s++) {
      const uint32_t c = symbol_count[s];
      if (c) symbol_entropy[s] = log2_n - (c < NUM_PRECALCULATED_INSTANCE_LOGS ? log2_instances[c] : std::log2(double(c)));
    }
    log2_num_symbols_plus_substitution_cost = log2_n + 1.4;
    for (uint32_t k = 2; k < NUM_PRECALCULATED_MATCH_RATIO_LOGS; k++)
      new_symbol_cost[k] = log2_num_symbols_plus_substitution_cost - std::log2(double(k - 1));
    // Only symbols present in the array get base slots this pass; the slots of
    // absent ones are neither written nor read.
    for (uint32_t s = 0; s < num_values; s++)
      if (symbol_count[s]) memset(base_child + size_t(s) * BASE_NODES_CHILD_ARRAY_SIZE, 0, 64);

    // Scan window.
    if (S == 0.0f) {
      if (N > L) S = C > 0.5f ? 1.0f - 0.99f * C : C;
    } else {
      if (C >= 0.99f || N <= L || C - S >= 1.5f * (1.0f - C))
        S = 0.0f;
      else if (L <= uint32_t((1.0f - C) * float(N)))
        S = C;
      else
        S = (S - C) * 0.97f + 1.0f;
    }
    const uint32_t window = uint32_t(float(N) * S);

    // First-symbol ranges by cumulative count.
    static const uint32_t t_k[12] = {7, 15, 23, 32, 42, 53, 65, 69, 76, 83, 89, 95};
    lcp_thread_data ranges[13];
    {
      const uint64_t unit = (N - num_rules) / 100;
      const uint32_t max_sym = num_values - 1;
      uint64_t sum = 0;
      uint32_t v = 0;
      for (uint32_t k = 0; k < 12; k++) {
        ranges[k].min_symbol = v;
        if (k == 0 || v < max_sym) sum += symbol_count[v++];
        while (v <= max_sym && sum < t_k[k] * unit) sum += symbol_count[v++];
        ranges[k].max_symbol = v - 1;
      }
      ranges[12].min_symbol = v;
      ranges[12].max_symbol = max_sym;
    }
    const uint32_t q = num_nodes / 100;
    const uint32_t from[13] = {1, 9 * q, 22 * q, 35 * q, 49 * q, 65 * q, 82 * q, 1, 9 * q, 22 * q, 35 * q, 49 * q, 65 * q};
    const uint32_t to[13] = {9 * q, 22 * q, 35 * q, 49 * q, 65 * q, 82 * q, num_nodes,
                             9 * q, 22 * q, 35 * q, 49 * q, 65 * q, 82 * q};
    for (uint32_t k = 0; k < 13; k++) {
      ranges[k].first_string_node_num = from[k];
      ranges[k].string_nodes_limit = to[k];
    }

    // Range 0 decides where the window's scan stops; builders of ranges 1
    // to 6 follow its scan (in single-thread runs they start after it), and
    // each of ranges 7 to 12 reuses the node range of a range scored before.
    num_candidates = 0;
    occurrences.reset(N);
    bool stage_failed = false;
    std::thread ranking;
    if (!start_ranking(ranking)) return 0;
    {
      // Each range's entries are all ranked before its node range is reused.
      auto score_range = [](const lcp_thread_data& t) {
        score_symbol_tree(t.min_symbol, t.max_symbol);
        wait_for_ranking();
      };
      workers builders;
      size_t id[12];
      auto start_first_set = [&] {
        for (uint32_t k = 0; k < 6; k++) {
          const lcp_thread_data t = ranges[k + 1];
          id[k] = builders.start([t, window] { build_lcp_thread(t, window); });
        }
      };
      max_symbol_index.store(NO_STOP, std::memory_order_relaxed);
      scan_symbol_index.store(window, std::memory_order_release);
      if (!GLZAcompress_single_thread) start_first_set();
      const uint32_t stop = scan_first_range(ranges[0], window);
      L = stop - window;
      C = float(stop) / float(N);
      if (GLZAcompress_single_thread) start_first_set();

      score_range(ranges[0]);
      for (uint32_t k = 0; k < 6; k++) {
        builders.join(id[k]);
        const lcp_thread_data t = ranges[k + 7];
        id[k + 6] = builders.start([t, window] { build_lcp_thread(t, window); });
        score_range(ranges[k + 1]);
      }
      for (uint32_t k = 6; k < 12; k++) {
        builders.join(id[k]);
        score_range(ranges[k + 1]);
      }
      stage_failed = builders.failed;
    }
    end_ranking(ranking);
    if (stage_failed) return 0;

    uint32_t created = 0;
    if (num_candidates != 0) {
      // Cut: keep candidates down to a tenth of the best score.
      const double threshold = double(candidates[candidates_index[0]].score) * 0.1 - 1.0;
      uint32_t keep = 1;
      while (keep < num_candidates && candidates[candidates_index[keep]].score >= threshold) keep++;
      num_candidates = keep;

      check_prefixes_and_containment(num_values);
      build_automaton(am, num_values);
      if (!check_data_overlaps(am)) return 0;

      // Numbering, the saved strings and the new automaton.
      std::vector<uint32_t> strings;
      std::vector<uint32_t> string_at(num_candidates);
      for (uint32_t r = 0; r < num_candidates; r++) {
        if (candidate_bad[r]) continue;
        new_symbol_number[r] = num_rules + created;
        symbol_count[num_simple_symbols + num_rules + created] = 0;
        created++;
        const uint32_t* s = candidate_start(r);
        string_at[r] = uint32_t(strings.size());
        strings.insert(strings.end(), s, s + candidates[candidates_index[r]].num_symbols);
      }
      build_automaton(am, num_values);
      const uint32_t compacted = substitute(am);
      if (compacted == UINT32_MAX) return 0;
      N = compacted;
      // Definitions after the compacted array.
      uint64_t need = uint64_t(N) + created + strings.size() + 1;
      if (need * 4 > block_size) return 0;
      for (uint32_t r = 0; r < num_candidates; r++) {
        if (candidate_bad[r]) continue;
        const uint32_t rule = new_symbol_number[r];
        const uint32_t new_sym = num_simple_symbols + rule;
        A[N++] = MARKER_BIT + new_sym;
        const uint32_t len = candidates[candidates_index[r]].num_symbols;
        for (uint32_t k = 0; k < len; k++) {
          const uint32_t s = strings[string_at[r] + k];
          A[N++] = s;
          symbol_count[s] += 1 - symbol_count[new_sym];
        }
      }
      memset(candidate_bad, 0, num_candidates);
      num_rules += created;
      min_score = std::max(0.75 * min_score - 0.0001, 1e-9);
    } else {
      if (min_score > 1e-9)
        min_score = 1e-9;
      else
        break;
    }
    max_scores = std::min<uint32_t>(MAX_SCORES, (max_scores + 5000 + 2 * created) / 3);
    if (num_simple_symbols + num_rules + 30000 > 0x8FFFFF) break;
  }
  A[N] = END_MARKER;

  // Output: the format byte, then every symbol as its tokens.
  uint8_t* out = static_cast<uint8_t*>(malloc(4 * uint64_t(N) + 1));
  if (out == nullptr) {
    fprintf(stderr, "ERROR - Compressed output buffer memory allocation failed\n");
    return 0;
  }
  uint8_t* o = out;
  *o++ = format;
  for (uint32_t k = 0; k < N; k++) {
    const uint32_t s = A[k];
    if (s & MARKER_BIT) {
      write_token(o, 0xFF, s - MARKER_BIT - num_simple_symbols);
    } else if (s >= num_simple_symbols) {
      write_token(o, 0xFE, s - num_simple_symbols);
    } else if (UTF8_input) {
      if (s < 0x80) {
        *o++ = uint8_t(s);
      } else if (s < 0x800) {
        *o++ = uint8_t(0xC0 | (s >> 6));
        *o++ = uint8_t(0x80 | (s & 0x3F));
      } else if (s < 0x10000) {
        *o++ = uint8_t(0xE0 | (s >> 12));
        *o++ = uint8_t(0x80 | ((s >> 6) & 0x3F));
        *o++ = uint8_t(0x80 | (s & 0x3F));
      } else {
        *o++ = uint8_t(0xF0 | (s >> 18));
        *o++ = uint8_t(0x80 | ((s >> 12) & 0x3F));
        *o++ = uint8_t(0x80 | ((s >> 6) & 0x3F));
        *o++ = uint8_t(0x80 | (s & 0x3F));
      }
    } else {
      *o++ = uint8_t(s);
      if (s >= 0xFE) *o++ = 0xFF;
    }
  }
  const uint64_t length = uint64_t(o - out);
  uint8_t* trimmed = static_cast<uint8_t*>(realloc(out, length ? length : 1));
  if (trimmed == nullptr) {
    free(out);
    fprintf(stderr, "ERROR - Compressed output buffer memory reallocation failed\n");
    return 0;
  }
  *outbuf = trimmed;
  *outsize_ptr = length;
  return 1;
}

}  // namespace glza
