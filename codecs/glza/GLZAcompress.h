// GLZA grammar construction: formatted bytes in, grammar buffer out.
#pragma once
#include <cstdint>
#include <vector>

#include "glza.h"

namespace glza {

// outbuf receives a malloc'd grammar buffer that the caller frees with free().
// Returns 1 on success, 0 on failure.
uint8_t GLZAcompress(uint64_t in_size, uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t** outbuf,
                     GLZA_params* params);

// Test switch: run every stage's ranges and slices in order on the calling
// thread (the output is the same).
extern bool GLZAcompress_single_thread;

// Test hooks of the substitution: arrays of at least this many symbols are
// parsed in slices by finder threads (1,000,000 normally), and the number of
// slices that began inside the previous slice's last match (carries) and of
// those whose parse had to be redone (restarts).
extern uint32_t GLZAcompress_finder_threshold;
extern uint64_t GLZAcompress_finder_carries;
extern uint64_t GLZAcompress_finder_restarts;

// Test hook: when k > 0, the k-th thread start from now on fails (as when the
// system refuses a thread); the call then returns 0 after joining the rest.
extern uint32_t GLZAcompress_failing_thread_start;

// Test view of the suffix tree: builds it over symbols (values below
// num_symbols start suffixes; values with the top bit set are markers) and
// lists every node's string with its instance count, its length, the index
// of its last symbol in its most recent counted occurrence, and that last
// symbol as the tree holds it (a cut string ends in a value no suffix has).
// Without strings only the other fields are filled, for deep trees.
struct GLZAcompress_tree_node {
  std::vector<uint32_t> string;
  uint32_t instances;
  uint32_t length;
  uint32_t end;
  uint32_t last;
};
std::vector<GLZAcompress_tree_node> GLZAcompress_suffix_tree(const std::vector<uint32_t>& symbols,
                                                             uint32_t num_symbols, bool with_strings = true);

// Test view of one builder: builds the trees of the first symbols min_symbol
// to max_symbol over symbols, as range 0's scan (first_range) or as a
// building thread does, in the node range 1 to limit of a node area that goes
// on past the limit. Returns the highest node number written (0 for none).
uint32_t GLZAcompress_build_range(const std::vector<uint32_t>& symbols, uint32_t num_symbols, uint32_t min_symbol,
                                  uint32_t max_symbol, uint32_t limit, bool first_range);

// Test view of scoring: builds the tree over symbols as a pass does (counts
// and entropies from the symbols themselves), scores it with the given profit
// ratio power, capital and UTF-8 rules, production cost and min_score, and
// lists every string written for ranking with its score.
struct GLZAcompress_scored {
  std::vector<uint32_t> string;
  double score;
};
std::vector<GLZAcompress_scored> GLZAcompress_scores(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                                     double power, bool capital, bool utf8, double production_cost,
                                                     double min_score);

// Test view of ranking and the conflict checks: each entry (score, the ends
// of its string's last two occurrences, length) is ranked into a list of at
// most max_scores; then the prefix, containment and data-overlap checks run
// over symbols. Returns the list in rank order; min_score is updated.
struct GLZAcompress_entry {
  double score;
  uint32_t end1, end2;
  uint16_t length;
};
struct GLZAcompress_ranked {
  float score;
  uint32_t end;
  uint16_t length;
  bool bad;
};
std::vector<GLZAcompress_ranked> GLZAcompress_rank(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                                   uint32_t max_scores, double& min_score,
                                                   const std::vector<GLZAcompress_entry>& entries);

// Test view of the substitution: ranks the entries and runs the conflict
// checks as above, then replaces the surviving candidates' occurrences in
// symbols (the k-th survivor in rank order by num_symbols + k) and returns
// the compacted symbols.
std::vector<uint32_t> GLZAcompress_substitute(const std::vector<uint32_t>& symbols, uint32_t num_symbols,
                                              const std::vector<GLZAcompress_entry>& entries);

}  // namespace glza
