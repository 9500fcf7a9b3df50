// The block compressor and its parsers. The parsers decide how one piece of a
// block is cut into literals and matches; prices come from the coding state
// frozen at the piece start, and only the LZ state and rep distances
// (state_base) follow each candidate path.
#include <algorithm>
#include <cstring>

#include "lzham_lzcomp_internal.h"
#include "lzham_assert.h"
#include "lzham_checksum.h"
#include "common/mem.h"

namespace lzham {

namespace {

using lzdecision = lzcompressor::lzdecision;
using path_entry = lzcompressor::path_entry;

// Complexity, the tie-breaker between equally priced paths: a rough count of
// the coding effort along the path.
constexpr uint32_t kLitComplexity = 1;
constexpr uint32_t kRepComplexity = 2;  // plus the rep index
constexpr uint32_t kLen2Complexity = 7;
constexpr uint32_t kShortMatchComplexity = 7;  // full matches below length 9
constexpr uint32_t kLongMatchComplexity = 6;

inline uint32_t full_match_complexity(uint32_t len) {
  return len < 9 ? kShortMatchComplexity : kLongMatchComplexity;
}

// Both tests are strict, so on a full tie the stored path stays and the result depends on the
// order in which candidates are offered. For example, cost 500 with complexity 3 replaces 500 with
// 7, but not 500 with 3.
inline bool better_path(uint64_t cost, uint32_t complexity, uint64_t stored_cost, uint32_t stored_complexity) {
  return cost < stored_cost || (cost == stored_cost && complexity < stored_complexity);
}

}  // namespace

// Counts how many bytes at ring position pos equal those dist bytes earlier, up to max_len. The
// caller must check first that dist reaches only bytes the dictionary holds; nothing here tests
// it.
uint32_t lzcompressor::match_len_at(uint32_t pos, uint32_t dist, uint32_t max_len) const {
  const uint8_t* d = m_accel.get_dict();
  const uint32_t mask = m_accel.get_max_dict_size_mask();
  // The mirror after the ring lets both runs be read without masking.
  const uint8_t* p = d + (pos & mask);
  const uint8_t* q = d + ((pos - dist) & mask);
  uint32_t len = 0;
  while (len + 8 <= max_len) {
    const uint64_t x = mem::load64(p + len) ^ mem::load64(q + len);
    // The lowest set bit of the XOR lies in the first differing byte, and dividing its index by 8
    // gives that byte's number. If bytes 0 to 2 agree and byte 3 differs, the bit index is 24 to
    // 31 and the result is len + 3.
    if (x) return len + (mem::ctz64(x) >> 3);
    len += 8;
  }
  while (len < max_len && p[len] == q[len]) ++len;
  return len;
}

// Offers one more way to reach this node. The paths stay sorted from best to worst, no two with
// the same coding state. parent_state is the state before lzdec, and the entry stores the state
// after it, so extreme_parse can use m_state_at as it is. optimal_parse stores the state before
// the decision in the same field, so the two layouts must not be mixed.
void lzcompressor::node::add_state(int parent_index, int parent_state_index, const lzdecision& lzdec,
                                   const state_base& parent_state, uint64_t total_cost,
                                   uint32_t total_complexity) {
  state_base trial = parent_state;
  trial.partial_advance(lzdec);

  for (int i = int(m_path_count) - 1; i >= 0; --i) {
    path_entry& p = m_paths[i];
    // Two paths that arrive in the same coding state face the same prices from here on, so only
    // the better one is worth a slot. Dropping this test would let near copies of one path push
    // out different ones.
    if (!p.m_state_at.same_coding_state(trial)) continue;
    if (better_path(total_cost, total_complexity, p.m_cost, p.m_complexity)) {
      p.m_parent = int16_t(parent_index);
      p.m_parent_path = uint8_t(parent_state_index);
      p.m_decision = lzdec;
      p.m_cost = total_cost;
      p.m_complexity = total_complexity;
      // The entry has just become cheaper, so it can only move towards the front. Moving it step
      // by step restores the order that the insertion below and the final choice of path 0 rely
      // on.
      while (i > 0 && better_path(m_paths[i].m_cost, m_paths[i].m_complexity, m_paths[i - 1].m_cost,
                                  m_paths[i - 1].m_complexity)) {
        std::swap(m_paths[i], m_paths[i - 1]);
        --i;
      }
    }
    return;
  }

  uint32_t at = 0;
  // Finds the slot behind every path that is better or equal, so an earlier path keeps its rank on
  // a tie. If this runs past the last slot, the node is full of paths at least as good and the new
  // one is dropped.
  while (at < m_path_count && (m_paths[at].m_cost < total_cost ||
                               (m_paths[at].m_cost == total_cost && m_paths[at].m_complexity <= total_complexity)))
    ++at;
  if (at == cMaxStatesPerNode) return;

  // Opens a gap at the insert position, and a full node loses its worst path. With four slots all
  // in use and at = 1, entry 2 moves to 3 and entry 1 to 2, and the old entry 3 is gone.
  for (uint32_t j = std::min<uint32_t>(m_path_count, cMaxStatesPerNode - 1); j > at; --j) m_paths[j] = m_paths[j - 1];
  path_entry& p = m_paths[at];
  p.m_decision = lzdec;
  p.m_state_at = trial;
  p.m_cost = total_cost;
  p.m_complexity = total_complexity;
  p.m_parent = int16_t(parent_index);
  p.m_parent_path = uint8_t(parent_state_index);
  m_path_count = std::min<uint32_t>(m_path_count + 1, cMaxStatesPerNode);
}

// Finds a cheapest path by going forward through the piece: each position offers its literal and
// matches to the positions they reach, and each lattice entry keeps only the best arrival. Tracing
// the parents back from the end gives the decisions in reverse order. It returns false only when
// memory runs out, and the piece must hold at least one byte.
bool lzcompressor::optimal_parse(parse_thread_state& ps) {
  ps.m_failed = false;
  ps.m_chosen_reversed = true;
  if (!ps.ensure_lattice()) {
    ps.m_failed = true;
    return false;
  }
  const uint32_t piece_len = ps.m_piece_len;
  // The node lattice is reused as a flat array of path entries, one per byte position plus one for
  // the end. Nothing in it survives from one parse to the next.
  path_entry* const lattice = reinterpret_cast<path_entry*>(ps.m_lattice.data());
  lattice[0].m_cost = 0;
  lattice[0].m_complexity = 0;
  lattice[0].m_parent = -1;
  // Every later entry starts at the highest cost and complexity.
  std::memset(static_cast<void*>(lattice + 1), 0xFF, sizeof(path_entry) * piece_len);

  state& st = ps.m_work_state;
  const uint32_t fast_bytes = m_settings.m_fast_bytes;
  // Pieces use ring positions while the match finder wants offsets from the lookahead start. The
  // plain subtraction further down works because a block does not cross the end of the ring, so p
  // is not below this value.
  const uint32_t lookahead_ring = m_accel.get_lookahead_pos() & m_accel.get_max_dict_size_mask();
  uint64_t costs[cMaxMatchLen + 1];

  // Records a decision that ends at position to if it beats what is stored there. The state kept
  // is the one before the decision; it is advanced once, when the position is visited, and not for
  // each offer.
  auto offer = [&](uint32_t to, const lzdecision& dec, uint64_t cost, uint32_t complexity, uint32_t from,
                   const state_base& at) {
    path_entry& e = lattice[to];
    if (!better_path(cost, complexity, e.m_cost, e.m_complexity)) return;
    e.m_decision = dec;
    e.m_state_at = at;
    e.m_cost = cost;
    e.m_complexity = complexity;
    e.m_parent = int16_t(from);
  };

  uint32_t i = 0;
  while (i < piece_len) {
    const path_entry& cur = lattice[i];
    if (i) {
      // Rebuilds the state at this position from the state before the winning decision plus that
      // decision. Position 0 skips this because the caller has already loaded the live state into
      // the work state.
      static_cast<state_base&>(st) = cur.m_state_at;
      st.partial_advance(cur.m_decision);
    }
    const state_base here = st;
    const uint64_t cur_cost = cur.m_cost;
    const uint32_t cur_complexity = cur.m_complexity;
    const uint32_t p = ps.m_piece_start + i;
    const uint32_t max_len = std::min<uint32_t>(cMaxMatchLen, piece_len - i);
    const uint32_t pred = st.get_pred_char(m_accel, int32_t(p), 1);
    const uint32_t lookahead_ofs = p - lookahead_ring;
    // The furthest distance a match at p may use: the dictionary's present size plus the lookahead
    // bytes before p. With 1000 bytes in the dictionary and p five bytes into the lookahead,
    // distances up to 1005 are usable.
    const uint32_t usable = lookahead_ofs + m_accel.get_cur_dict_size();

    uint32_t max_rep_len = 0;
    for (uint32_t r = 0; r < cMatchHistSize; ++r) {
      const uint32_t d = st.m_rep_dist[r];
      // Rep distances can point before the first byte held, for instance early in a stream, and
      // must then be left out.
      if (d > usable) continue;
      const uint32_t len = match_len_at(p, d, max_len);
      // Only rep 0 may code a single byte; the other reps start at length 2.
      const uint32_t min_len = r ? 2 : 1;
      if (len < min_len) continue;
      st.get_rep_match_costs(p, costs, r, int32_t(min_len), int32_t(len), st.m_lz_state);
      // Every shorter cut of the match is offered too, since stopping early can lead to a cheaper
      // continuation.
      for (uint32_t k = min_len; k <= len; ++k)
        offer(i + k, lzdecision(int32_t(p), int32_t(k), -1 - int32_t(r)), cur_cost + costs[k],
              cur_complexity + kRepComplexity + r, i, here);
      max_rep_len = std::max(max_rep_len, len);
    }
    // A rep match this long is accepted without looking further, which saves time on repetitive
    // data. The jump lands on an entry that the loop above has just filled. The positions skipped
    // are not expanded, so the final path cannot pass through them.
    if (max_rep_len >= fast_bytes) {
      i += max_rep_len;
      continue;
    }

    if (max_len > 1) {
      uint32_t longest = max_rep_len;
      if (max_rep_len < 2) {
        const uint32_t d2 = m_accel.get_len2_match(lookahead_ofs);
        if (d2) {
          const uint64_t c = st.get_len2_match_cost(*this, p, d2, st.m_lz_state);
          offer(i + 2, lzdecision(int32_t(p), 2, int32_t(d2)), cur_cost + c, cur_complexity + kLen2Complexity, i,
                here);
        }
      }
      // Length 2 belongs to the separate length-2 lookup or to a rep, so matches from the finder
      // are priced from length 3 here, even when neither was found.
      longest = std::max<uint32_t>(longest, 2);
      if (const accel_match* m = m_accel.find_matches(lookahead_ofs, true)) {
        for (;;) {
          const uint32_t dist = m->dist & 0x7FFFFFFFu;
          const uint32_t len = std::min<uint32_t>(m->len_minus_2 + 2u, max_len);
          // Each match prices only the lengths that nothing before it covered. With longest at 3
          // and matches of 5 and 9 bytes, the first offers 4 and 5 and the second 6 to 9, so a
          // length keeps the first distance that reached it.
          if (len > longest) {
            st.get_full_match_costs(*this, p, costs, dist, int32_t(longest + 1), int32_t(len), st.m_lz_state);
            for (uint32_t k = longest + 1; k <= len; ++k)
              offer(i + k, lzdecision(int32_t(p), int32_t(k), int32_t(dist)), cur_cost + costs[k],
                    cur_complexity + full_match_complexity(k), i, here);
            longest = len;
          }
          // The top bit of dist marks the last entry of the list. That entry is a real match
          // itself, so the test must come after it has been used.
          if (m->dist & 0x80000000u) break;
          ++m;
        }
      }
      if (longest >= fast_bytes) {
        i += longest;
        continue;
      }
    }

    const uint64_t lit_cost = st.get_lit_cost(*this, m_accel, p, pred, st.m_lz_state);
    offer(i + 1, lzdecision(int32_t(p), 0, 0), cur_cost + lit_cost, cur_complexity + kLitComplexity, i, here);
    ++i;
  }

  // The longest result is one literal per byte, so with this much room the push_backs in the trace
  // below cannot run out of space.
  if (!ps.m_chosen.try_reserve(piece_len)) {
    ps.m_failed = true;
    return false;
  }
  ps.m_chosen.clear_no_destruction();
  int32_t at = int32_t(piece_len);
  for (;;) {
    ps.m_chosen.try_push_back(lattice[at].m_decision);
    const int32_t parent = lattice[at].m_parent;
    // Parent 0 is the start of the piece. Its entry holds no decision, so the walk stops before
    // reaching it.
    if (parent <= 0) break;
    at = parent;
  }
  return true;
}

// Works like optimal_parse but keeps several paths with different coding states at each position
// and expands all of them. It has no shortcut for long matches, so every position is visited.
// Choices that cost more now but leave better rep distances can survive and win later.
bool lzcompressor::extreme_parse(parse_thread_state& ps) {
  ps.m_failed = false;
  ps.m_chosen_reversed = true;
  if (!ps.ensure_lattice()) {
    ps.m_failed = true;
    return false;
  }
  const uint32_t piece_len = ps.m_piece_len;
  node* const nodes = ps.m_lattice.data();
  // Resetting the counts is enough, because entries at or beyond m_path_count are not read. The
  // range includes node piece_len, which is the end of the piece.
  for (uint32_t i = 0; i <= piece_len; ++i) nodes[i].m_path_count = 0;

  state& st = ps.m_work_state;
  {
    path_entry& root = nodes[0].m_paths[0];
    root.m_state_at = st;
    root.m_cost = 0;
    root.m_complexity = 0;
    root.m_parent = -1;
    root.m_parent_path = 255;
    root.m_decision = lzdecision();
    nodes[0].m_path_count = 1;
  }

  const uint32_t lookahead_ring = m_accel.get_lookahead_pos() & m_accel.get_max_dict_size_mask();
  uint64_t costs[cMaxMatchLen + 1];
  uint32_t match_dist[cMaxMatchLen + 1];
  uint32_t match_len[cMaxMatchLen + 1];

  for (uint32_t i = 0; i < piece_len; ++i) {
    node& cur_node = nodes[i];
    const uint32_t p = ps.m_piece_start + i;
    const uint32_t max_len = std::min<uint32_t>(cMaxMatchLen, piece_len - i);
    const uint32_t pred = st.get_pred_char(m_accel, int32_t(p), 1);
    const uint32_t lookahead_ofs = p - lookahead_ring;
    const uint32_t usable = lookahead_ofs + m_accel.get_cur_dict_size();

    // The match list depends only on the position, so it is fetched once here and shared by all
    // paths; only the prices differ from path to path.
    uint32_t num_matches = 0;
    uint32_t len2_dist = 0;
    if (max_len > 1) {
      if (const accel_match* m = m_accel.find_matches(lookahead_ofs, true)) {
        uint32_t prev = 0;
        for (;;) {
          const uint32_t len = std::min<uint32_t>(m->len_minus_2 + 2u, max_len);
          // Lengths are clipped to the piece, so several matches can end up equal and only the
          // first is kept. With 10 bytes left, lengths 8, 12 and 20 become 8, 10 and 10, and the
          // third is dropped. Strictly rising lengths also keep the count within the arrays.
          if (len > prev) {
            match_dist[num_matches] = m->dist & 0x7FFFFFFFu;
            match_len[num_matches++] = len;
            prev = len;
          }
          if (m->dist & 0x80000000u) break;
          ++m;
        }
      }
      len2_dist = m_accel.get_len2_match(lookahead_ofs);
    }

    // A decision covers at least one byte, so add_state writes only to later nodes. This node's
    // paths are therefore complete and do not move while the loop reads them.
    for (uint32_t s = 0; s < cur_node.m_path_count; ++s) {
      const path_entry& path = cur_node.m_paths[s];
      static_cast<state_base&>(st) = path.m_state_at;
      const state_base here = st;
      const uint64_t base_cost = path.m_cost;
      const uint32_t base_complexity = path.m_complexity;

      uint32_t longest = 0;
      for (uint32_t r = 0; r < cMatchHistSize; ++r) {
        const uint32_t d = st.m_rep_dist[r];
        if (d > usable) continue;
        const uint32_t len = match_len_at(p, d, max_len);
        const uint32_t min_len = r ? 2 : 1;
        if (len < min_len) continue;
        st.get_rep_match_costs(p, costs, r, int32_t(min_len), int32_t(len), st.m_lz_state);
        for (uint32_t k = min_len; k <= len; ++k)
          nodes[i + k].add_state(int(i), int(s), lzdecision(int32_t(p), int32_t(k), -1 - int32_t(r)), here,
                                 base_cost + costs[k], base_complexity + kRepComplexity + r);
        longest = std::max(longest, len);
      }

      if (len2_dist) {
        const lzdecision dec(int32_t(p), 2, int32_t(len2_dist));
        nodes[i + 2].add_state(int(i), int(s), dec, here, base_cost + st.get_cost(*this, m_accel, dec),
                               base_complexity + kLen2Complexity);
        longest = std::max<uint32_t>(longest, 2);
      }

      // Lengths already covered by a rep or the length-2 match are not priced again for the
      // finder's matches. If neither reached length 2, pricing starts at 2, unlike in
      // optimal_parse, which starts at 3.
      uint32_t start = std::max<uint32_t>(longest, 1) + 1;
      for (uint32_t m = 0; m < num_matches; ++m) {
        const uint32_t len = match_len[m];
        if (len <= longest) continue;
        st.get_full_match_costs(*this, p, costs, match_dist[m], int32_t(start), int32_t(len), st.m_lz_state);
        for (uint32_t k = start; k <= len; ++k)
          nodes[i + k].add_state(int(i), int(s), lzdecision(int32_t(p), int32_t(k), int32_t(match_dist[m])), here,
                                 base_cost + costs[k], base_complexity + full_match_complexity(k));
        start = len + 1;
      }

      const uint64_t lit_cost = st.get_lit_cost(*this, m_accel, p, pred, st.m_lz_state);
      // Every path also offers its literal, so each following node receives at least one path and
      // the trace from the last node finds a valid entry.
      nodes[i + 1].add_state(int(i), int(s), lzdecision(int32_t(p), 0, 0), here, base_cost + lit_cost,
                             base_complexity + kLitComplexity);
    }
  }

  if (!ps.m_chosen.try_reserve(piece_len)) {
    ps.m_failed = true;
    return false;
  }
  ps.m_chosen.clear_no_destruction();
  int32_t at = int32_t(piece_len);
  // Paths are sorted, so index 0 at the last node is the best path overall. From there on, each
  // step needs both the parent node and the path number within it.
  uint32_t path_index = 0;
  for (;;) {
    const path_entry& p = nodes[at].m_paths[path_index];
    ps.m_chosen.try_push_back(p.m_decision);
    if (p.m_parent <= 0) break;
    at = p.m_parent;
    path_index = p.m_parent_path;
  }
  return true;
}

// Lists the literal, the rep matches and the finder's matches at ofs with their prices, and
// returns the index of the preferred one. It returns -1 if the list cannot grow, or if nothing
// qualifies; the latter cannot happen when min_match_len is 1 or less, as the literal is then
// always listed.
int32_t lzcompressor::enumerate_lz_decisions(uint32_t ofs, const state& cur_state,
                                             vector<lzpriced_decision>& decisions, uint32_t min_match_len,
                                             uint32_t max_match_len) {
  decisions.clear_no_destruction();
  int32_t best = -1;
  uint32_t best_len = 0;
  uint64_t best_cost = 0;
  auto consider = [&](const lzdecision& dec, uint32_t len) -> bool {
    const uint64_t cost = cur_state.get_cost(*this, m_accel, dec);
    if (!decisions.try_push_back(lzpriced_decision(dec.m_pos, dec.m_len, dec.m_dist, cost))) return false;
    // The longest wins, then the cheapest, then the first.
    if (best < 0 || len > best_len || (len == best_len && cost < best_cost)) {
      best = int32_t(decisions.size() - 1);
      best_len = len;
      best_cost = cost;
    }
    return true;
  };

  // The literal has a stored length of 0 but is ranked as length 1, so it competes on price with a
  // one-byte rep 0 match and loses to anything longer.
  if (min_match_len <= 1 && !consider(lzdecision(int32_t(ofs), 0, 0), 1)) return -1;

  const uint32_t lookahead_ofs = ofs - (m_accel.get_lookahead_pos() & m_accel.get_max_dict_size_mask());
  const uint32_t usable = lookahead_ofs + m_accel.get_cur_dict_size();
  uint32_t max_rep_len = 0;
  for (uint32_t r = 0; r < cMatchHistSize; ++r) {
    const uint32_t d = cur_state.m_rep_dist[r];
    if (d > usable || !max_match_len) continue;
    const uint32_t len = match_len_at(ofs, d, max_match_len);
    if (len < min_match_len || (len == 1 && r)) continue;
    if (!len) continue;
    if (!consider(lzdecision(int32_t(ofs), int32_t(len), -1 - int32_t(r)), len)) return -1;
    max_rep_len = std::max(max_rep_len, len);
  }

  // A long enough rep match makes the finder's result unnecessary, so it is not asked at all.
  if (max_match_len > 1 && max_rep_len < m_settings.m_fast_bytes) {
    if (const accel_match* m = m_accel.find_matches(lookahead_ofs, true)) {
      for (;;) {
        const uint32_t dist = m->dist & 0x7FFFFFFFu;
        uint32_t len = std::min<uint32_t>(m->len_minus_2 + 2u, max_match_len);
        // A full match no longer than the best rep is left out, even if it would be cheaper.
        if (len >= min_match_len && len > max_rep_len) {
          // The finder stops at its longest length; greedy matches go on.
          if (max_match_len > cMaxMatchLen && len == cMaxMatchLen)
            len = cMaxMatchLen + match_len_at(ofs + cMaxMatchLen, dist, max_match_len - cMaxMatchLen);
          if (!consider(lzdecision(int32_t(ofs), int32_t(len), int32_t(dist)), len)) return -1;
        }
        if (m->dist & 0x80000000u) break;
        ++m;
      }
    }
  }
  return best;
}

// Takes the preferred decision at each position and moves on, with no look back. There are three
// outcomes: true when the piece is covered, false with m_greedy_gave_up set when the decision
// limit is reached, and false without it when memory runs out. The caller relies on that flag to
// tell the last two apart.
bool lzcompressor::greedy_parse(parse_thread_state& ps) {
  ps.m_failed = true;
  ps.m_chosen_reversed = false;
  if (!ps.m_candidates.try_reserve(cGreedyParseMinBytes)) return false;
  ps.m_chosen.clear_no_destruction();

  state& st = ps.m_work_state;
  uint32_t covered = 0;
  while (covered < ps.m_piece_len) {
    const uint32_t pos = ps.m_piece_start + covered;
    const uint32_t max_len = std::min<uint32_t>(ps.m_piece_len - covered, cMaxGreedyPieceLen);
    const int32_t best = enumerate_lz_decisions(pos, st, ps.m_candidates, 1, max_len);
    if (best < 0) return false;
    const lzdecision dec = ps.m_candidates[uint32_t(best)];
    if (!ps.m_chosen.try_push_back(dec)) return false;
    st.partial_advance(dec);
    covered += dec.get_len();
    // The limit is tested before the loop condition, so a piece whose last byte is covered by
    // exactly the limit-th decision still counts as given up. The decisions made so far stay in
    // m_chosen for the caller.
    if (ps.m_chosen.size() == ps.m_greedy_limit) {
      ps.m_greedy_bytes_coded = covered;
      ps.m_greedy_gave_up = true;
      return false;
    }
  }
  ps.m_greedy_bytes_coded = covered;
  ps.m_failed = false;
  return true;
}

// Runs the parser on the slot numbered data. Extreme parsing needs both its flag and level 4; at
// lower levels the flag has no effect. The parsers' return values are dropped, so the caller must
// look at m_failed.
void lzcompressor::parse_job_callback(uint64_t data, void*) {
  parse_thread_state& ps = m_parse_slots[data];
  if ((m_params.m_compress_flags & lzham_comp_flag_extreme_parsing) && m_params.m_compression_level == 4)
    extreme_parse(ps);
  else
    optimal_parse(ps);
  m_jobs_remaining.fetch_sub(1, std::memory_order_relaxed);
}


// ---- Block compressor ---------------------------------------------------------

const lzcompressor::level_settings lzcompressor::s_level_settings[5] = {
    {8, 1, 2}, {24, 6, 12}, {32, 0xFFFFFFFFu, 16}, {48, 0xFFFFFFFFu, 32}, {64, 0xFFFFFFFFu, 128},
};

lzcompressor::lzcompressor() {
  if (reinterpret_cast<uintptr_t>(this) & (alignof(lzcompressor) - 1))
    lzham_assert("((uint32_ptr)this & (LZHAM_GET_ALIGNMENT(lzcompressor) - 1)) == 0", "lzham/lzham_lzcomp_internal", 77);
  m_stats.clear();
}

void lzcompressor::clear() {
  m_codec.clear();
  // A negative size means not initialised. reset and compress_block_internal refuse to work in
  // that state, and init sets it to 0 only as its last step, so a failed init leaves the object
  // unusable.
  m_src_size = -1;
  m_src_adler32 = cInitAdler32;
  m_input_block.clear();
  m_output_buf.clear();
  m_finished = false;
  m_use_task_pool = false;
  m_decision_count = 0;
  m_block_start_ofs = 0;
  m_block_count = 0;
  m_state.clear();
  m_start_of_block_state.clear();
  for (parse_thread_state& ps : m_parse_slots) {
    ps.m_piece_start = 0;
    ps.m_piece_len = 0;
    ps.m_work_state.clear();
    ps.m_lattice.release();
    ps.m_chosen.clear();
    ps.m_candidates.clear();
    ps.m_chosen_reversed = false;
    ps.m_greedy_limit = 0;
    ps.m_greedy_bytes_coded = 0;
    ps.m_greedy_gave_up = false;
    ps.m_needs_partial_reset = false;
    ps.m_failed = false;
  }
  m_history_size = 0;
  m_history_next = 0;
}

bool lzcompressor::init(const init_params& params) {
  clear();
  if (params.m_dict_size_log2 < cMinDictSizeLog2 || params.m_dict_size_log2 > cMaxDictSizeLog2) return false;
  if (params.m_compression_level > 4) return false;
  m_params = params;
  m_params.m_max_helper_threads = 0;
  m_settings = s_level_settings[params.m_compression_level];
  const uint32_t dict_size = 1u << params.m_dict_size_log2;
  if (params.m_num_seed_bytes && (!params.m_pSeed_bytes || params.m_num_seed_bytes > dict_size)) return false;
  // A block is at most an eighth of the dictionary: with dict_size_log2 of 15 that is 32768 / 8 =
  // 4096 bytes.
  m_params.m_block_size = std::min(m_params.m_block_size, dict_size / 8);

  m_num_parse_jobs = 1;
  init_position_slots(params.m_dict_size_log2);
  init_slot_tabs();
  // A stream known to be shorter than the dictionary gets a window of its
  // own length (at least one byte; 0 tells the finder nothing is known).
  uint64_t stream_bytes = 0;
  if (m_params.m_total_input_size != init_params::cUnknownSize)
    stream_bytes = std::max<uint64_t>(1, m_params.m_total_input_size + m_params.m_num_seed_bytes);
  if (!m_accel.init(this, nullptr, 0, dict_size, m_settings.m_max_matches_per_probe, false, m_settings.m_max_probes,
                    stream_bytes))
    return false;
  const uint32_t iv = m_params.m_table_max_update_interval, rate = m_params.m_table_update_interval_slow_rate;
  if (!m_state.init(*this, iv, rate)) return false;
  if (!m_input_block.try_reserve(m_params.m_block_size)) return false;
  if (!m_output_buf.try_reserve(uint64_t(m_params.m_block_size) * 2)) return false;
  if (!m_parse_slots[cParseSlot].m_work_state.init(*this, iv, rate)) return false;

  m_history_size = 0;
  m_history_next = 0;
  if (m_params.m_num_seed_bytes && !init_seed_bytes()) return false;
  if (!send_zlib_header()) return false;
  m_src_size = 0;
  return true;
}

// Puts the seed bytes into the dictionary without coding them, in chunks of at most one block, so
// that later matches can refer to them. They count neither towards m_src_size nor towards the
// Adler-32 of the input. Only the pointer is kept and reset reads through it again, so the
// caller's buffer must live as long as the compressor may be reset.
bool lzcompressor::init_seed_bytes() {
  const uint8_t* p = static_cast<const uint8_t*>(m_params.m_pSeed_bytes);
  uint32_t left = m_params.m_num_seed_bytes;
  while (left) {
    const uint32_t n = std::min(left, m_params.m_block_size);
    if (!m_accel.add_bytes_begin(n, p)) return false;
    m_accel.add_bytes_end();
    m_accel.advance_bytes(n);
    p += n;
    left -= n;
  }
  return true;
}

bool lzcompressor::send_zlib_header() {
  if (!(m_params.m_compress_flags & lzham_comp_flag_write_zlib_header)) return true;
  // The high four bits hold the dictionary size above the minimum. Sizes from 15 to 29 give 0 to
  // 14, which fits; a size of 26 gives 11.
  const uint32_t cmf = ((m_params.m_dict_size_log2 - cMinDictSizeLog2) << 4) | cZlibMethod;
  static const uint8_t level_bits[5] = {0, 64, 128, 128, 192};
  uint32_t flg = level_bits[m_params.m_compression_level];
  if (m_params.m_pSeed_bytes) flg |= cZlibFlagDict;
  // CMF * 256 + FLG must be a multiple of 31.
  const uint32_t r = (cmf * 256 + flg) % 31;
  // Adds what is missing to the next multiple of 31: a remainder of 7 adds 24. The sum is at most
  // 30, so it fits in the low five bits, which the level bits leave free.
  if (r) flg += 31 - r;
  uint8_t header[6] = {uint8_t(cmf), uint8_t(flg)};
  uint32_t n = 2;
  if (m_params.m_pSeed_bytes) {
    const uint32_t a = adler32(m_params.m_pSeed_bytes, m_params.m_num_seed_bytes, cInitAdler32);
    // The seed's Adler-32 goes out with the high byte first, as in zlib, so a decoder can check
    // that it was given the same seed.
    header[2] = uint8_t(a >> 24);
    header[3] = uint8_t(a >> 16);
    header[4] = uint8_t(a >> 8);
    header[5] = uint8_t(a);
    n = 6;
  }
  return m_output_buf.append(header, n);
}

// Starts a new stream with the same settings and without a new init. The seed bytes are loaded and
// the header is written again, since both belong to the start of each stream.
bool lzcompressor::reset() {
  if (m_src_size < 0) return false;
  m_accel.reset();
  m_codec.reset();
  m_stats.clear();
  m_input_block.clear_no_destruction();
  m_output_buf.clear_no_destruction();
  m_src_size = 0;
  m_src_adler32 = cInitAdler32;
  m_finished = false;
  m_decision_count = 0;
  m_block_start_ofs = 0;
  m_block_count = 0;
  m_state.reset();
  m_history_size = 0;
  m_history_next = 0;
  if (m_params.m_num_seed_bytes && !init_seed_bytes()) return false;
  return send_zlib_header();
}

bool lzcompressor::put_bytes(const void* pBuf, uint32_t buf_len) {
  if (m_finished) return false;
  // A null buffer means the end of the input: the pending bytes are coded, then the final block.
  // After that put_bytes and flush return false until reset or init, also when this last step
  // failed.
  if (!pBuf) {
    bool ok = true;
    if (m_input_block.size()) {
      ok = compress_block(m_input_block.get_ptr(), m_input_block.size());
      m_input_block.clear_no_destruction();
    }
    if (ok) ok = send_final_block();
    m_finished = true;
    return ok;
  }
  const uint8_t* p = static_cast<const uint8_t*>(pBuf);
  const uint32_t block_size = m_params.m_block_size;
  while (buf_len) {
    // Tops up the pending block first. With 4096-byte blocks, 1000 bytes pending and 10000
    // arriving, 3096 are copied to fill the block, 4096 are compressed in place and 2808 stay
    // pending.
    const uint32_t n = std::min(buf_len, block_size - m_input_block.size());
    bool ok = true;
    if (m_input_block.empty() && n == block_size) {
      // Whole blocks are compressed straight from the caller's memory.
      ok = compress_block(p, n);
    } else {
      if (!m_input_block.append(p, n)) return false;
      if (m_input_block.size() == block_size) {
        ok = compress_block(m_input_block.get_ptr(), block_size);
        m_input_block.clear_no_destruction();
      }
    }
    if (!ok) {
      m_input_block.clear_no_destruction();
      return false;
    }
    p += n;
    buf_len -= n;
  }
  return true;
}

bool lzcompressor::flush(lzham_flush_t flush_type) {
  if (m_finished) return false;
  // Pending input must be coded before the sync block, so that everything given so far lies ahead
  // of the flush point in the stream.
  if (m_input_block.size()) {
    const bool ok = compress_block(m_input_block.get_ptr(), m_input_block.size());
    m_input_block.clear_no_destruction();
    if (!ok) return false;
  }
  const bool ok = send_sync_block(flush_type);
  // The compressor does to itself what the flush code tells the decoder.
  if (flush_type == lzham_flush_full) {
    // The next block must not use matches or statistics from before the flush, because the decoder
    // drops them when it reads the reset code.
    m_accel.flush();
    m_state.reset();
  } else if (flush_type == lzham_flush_table) {
    m_state.reset_update_rate();
  }
  return ok;
}

namespace {

// Appends a finished block; when nothing is pending the buffers trade places
// instead of copying.
bool append_block(vector<uint8_t>& out, vector<uint8_t>& block) {
  // After the swap the block holds the old, empty output buffer. Callers must therefore read
  // anything they need from the block, such as its size, before calling this.
  if (out.empty()) {
    out.swap(block);
    return true;
  }
  return out.append(block);
}

}  // namespace

// Writes an empty block that carries only the flush code. The two 16-bit markers follow the
// alignment and so start on a byte boundary. Kinds other than sync, full and table are sent as
// cFlushNone.
bool lzcompressor::send_sync_block(lzham_flush_t flush_type) {
  m_codec.reset();
  if (!m_codec.start_encoding(128)) return false;
  uint32_t code = cFlushNone;
  if (flush_type == lzham_flush_sync)
    code = cFlushSync;
  else if (flush_type == lzham_flush_full)
    code = cFlushResetAll;
  else if (flush_type == lzham_flush_table)
    code = cFlushUpdateRates;
  if (!m_codec.encode_bits(cSyncBlock, cBlockHeaderBits) || !m_codec.encode_bits(code, cBlockFlushTypeBits) ||
      !m_codec.encode_align_to_byte() || !m_codec.encode_bits(cSyncBlockMarker0, 16) ||
      !m_codec.encode_bits(cSyncBlockMarker1, 16) || !m_codec.stop_encoding(true))
    return false;
  if (!append_block(m_output_buf, m_codec.get_encoding_buf())) return false;
  ++m_block_count;
  return true;
}

bool lzcompressor::send_final_block() {
  if (!m_codec.start_encoding(16)) return false;
  if (!m_codec.encode_bits(cEOFBlock, cBlockHeaderBits) || !m_codec.encode_align_to_byte() ||
      !m_codec.encode_bits(m_src_adler32, 32) || !m_codec.stop_encoding(true))
    return false;
  if (!append_block(m_output_buf, m_codec.get_encoding_buf())) return false;
  ++m_block_count;
  return true;
}

// One input block can become several coded blocks. In a 32768-byte ring with the lookahead at
// 30000, a block of 4096 bytes has to be split at the ring's end, into 2768 and 1328 bytes.
bool lzcompressor::compress_block(const void* pBuf, uint32_t buf_len) {
  const uint8_t* p = static_cast<const uint8_t*>(pBuf);
  while (buf_len) {
    // A piece never crosses the end of the dictionary ring.
    const uint32_t n = std::min(buf_len, m_accel.get_max_add_bytes());
    if (!compress_block_internal(p, n)) return false;
    p += n;
    buf_len -= n;
  }
  return true;
}

// Writes one decision and then moves the position, the bytes left and the finder's lookahead
// together. They must stay in step, since the parsers compute their lookahead offsets from the
// difference. The decision must not be longer than bytes_to_match, or the unsigned count would
// wrap.
bool lzcompressor::code_decision(lzdecision lzdec, uint32_t& cur_ofs, uint32_t& bytes_to_match) {
  if (!m_state.encode(m_codec, *this, m_accel, lzdec)) return false;
  const uint32_t n = lzdec.get_len();
  cur_ofs += n;
  bytes_to_match -= n;
  m_accel.advance_bytes(n);
  ++m_decision_count;
  return true;
}

void lzcompressor::update_block_history(uint32_t comp_size, uint32_t src_size, uint32_t ratio, bool raw_block,
                                        bool reset_update_rate) {
  block_record& r = m_block_history[m_history_next];
  r.m_comp_size = comp_size;
  r.m_src_size = src_size;
  r.m_ratio = ratio;
  r.m_raw = raw_block;
  r.m_rate_reset = reset_update_rate;
  // The history is a ring in which the newest record replaces the oldest. It fills from slot 0, so
  // the functions below can read slots 0 to m_history_size - 1 in any order.
  m_history_next = (m_history_next + 1) % cMaxBlockHistorySize;
  m_history_size = std::min<uint32_t>(m_history_size + 1, cMaxBlockHistorySize);
}

uint32_t lzcompressor::get_recent_block_ratio() const {
  if (!m_history_size) return 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_history_size; ++i) total += m_block_history[i].m_ratio;
  return uint32_t(total / m_history_size);
}

// Ratios are compressed size over source size, so the minimum is the best recent block. An empty
// history gives 0.
uint32_t lzcompressor::get_min_block_ratio() const {
  if (!m_history_size) return 0;
  uint32_t v = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < m_history_size; ++i) v = std::min(v, m_block_history[i].m_ratio);
  return v;
}

uint32_t lzcompressor::get_max_block_ratio() const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < m_history_size; ++i) v = std::max(v, m_block_history[i].m_ratio);
  return v;
}

uint32_t lzcompressor::get_total_recent_reset_update_rate() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_history_size; ++i) n += m_block_history[i].m_rate_reset;
  return n;
}

bool lzcompressor::decide_rate_reset() const {
  // Make the Huffman tables adapt fast again when the recent blocks suggest
  // the data has changed: the last block was stored, all blocks compress
  // badly, or the last one compressed much worse than the best.
  if (!m_history_size || !(m_params.m_compress_flags & lzham_comp_flag_reset_update_rates)) return false;
  // The newest record sits just before m_history_next; when that is 0, it is in the last slot.
  const block_record& prev = m_block_history[m_history_next ? m_history_next - 1 : cMaxBlockHistorySize - 1];
  if (prev.m_raw) return true;
  // One reset in the remembered blocks is enough: the tables get time to settle before the ratios
  // are judged again. A stored previous block is tested earlier and so is not held back by this.
  if (get_total_recent_reset_update_rate()) return false;
  if (get_recent_block_ratio() > cRateResetRatioThreshold) return true;
  // The limit is one and a half times the best ratio. With a best of 400 the limit is 600, so 601
  // triggers a reset and 600 does not.
  return prev.m_ratio > (get_min_block_ratio() * 3) / 2;
}

// Codes one contiguous piece of input as a compressed block, alternating between parsing a stretch
// with frozen prices and coding its decisions, which updates the models. If the result is not
// smaller than the input, the models are put back and the bytes are stored instead. buf_len must
// not be zero, because the ratio divides by it.
bool lzcompressor::compress_block_internal(const void* pBuf, uint32_t buf_len) {
  if (m_src_size < 0) return false;
  m_src_size += buf_len;
  if (!m_accel.add_bytes_begin(buf_len, static_cast<const uint8_t*>(pBuf))) return false;
  // This copy is taken before anything touches the models, including the rate reset below, so that
  // a stored block can undo all of it.
  m_start_of_block_state = m_state;
  m_src_adler32 = adler32(pBuf, buf_len, m_src_adler32);
  m_block_start_ofs = m_accel.get_lookahead_pos() & m_accel.get_max_dict_size_mask();

  uint32_t cur_ofs = m_block_start_ofs;
  uint32_t bytes_to_match = buf_len;

  if (!m_codec.start_encoding((buf_len * 9) / 8)) return false;
  if (!m_codec.encode_bits(cCompBlock, cBlockHeaderBits)) return false;
  if (!m_codec.encode_arith_init()) return false;
  m_state.start_of_block(m_accel, cur_ofs, m_block_count);

  bool reset_update_rate = decide_rate_reset();
  if (reset_update_rate) m_state.reset_update_rate();
  // The decoder has to make the same reset at the same point, so the choice is written into the
  // block ahead of the first decision.
  if (!m_codec.encode_bits(reset_update_rate ? cFlushUpdateRates : cFlushNone, cBlockFlushTypeBits)) return false;

  const uint32_t initial_decision_count = m_decision_count;

  while (bytes_to_match) {
    if (m_params.m_pSeed_bytes && bytes_to_match >= cGreedyParseMinBytes) {
      parse_thread_state& gs = m_parse_slots[cGreedySlot];
      gs.m_work_state = m_state;
      gs.m_work_state.m_next_pos = cur_ofs;
      gs.m_piece_start = cur_ofs;
      gs.m_piece_len = std::min<uint32_t>(bytes_to_match, cMaxGreedyPieceLen);
      // Limits the greedy attempt so that it pays off only with long matches. With 384 as the
      // minimum, 4096 bytes left allow 10 decisions, and fewer than 768 allow 2.
      gs.m_greedy_limit = bytes_to_match >= cGreedyParseMinBytes * 2 ? bytes_to_match / cGreedyParseMinBytes : 2;
      gs.m_greedy_gave_up = false;
      gs.m_greedy_bytes_coded = 0;
      gs.m_needs_partial_reset = false;
      if (greedy_parse(gs)) {
        for (uint32_t i = 0; i < gs.m_chosen.size(); ++i)
          if (!code_decision(gs.m_chosen[i], cur_ofs, bytes_to_match)) return false;
        continue;
      }
      // Without the gave-up flag a false result means that memory ran out, so the block fails.
      // Giving up is normal and leads on to the regular parser.
      if (!gs.m_greedy_gave_up) return false;
      // Keep a greedy start only when it is made of long matches: up to 16
      // short decisions, with one longer than 257 and 384 bytes on average.
      uint32_t n = 0, small = 0, total = 0, largest = 0;
      // Finds how many leading decisions to consider and stops before the 17th short one. A match
      // of 5000 bytes followed by four of 100 gives n = 5 and total = 5400, an average of 1080, so
      // all five are kept.
      for (; n < gs.m_chosen.size(); ++n) {
        const uint32_t len = gs.m_chosen[n].get_len();
        if (len <= cMaxMatchLen) {
          if (small == 16) break;
          ++small;
        }
        total += len;
        largest = std::max(largest, len);
      }
      if (n && largest > cMaxMatchLen && total / n >= cGreedyParseMinBytes)
        for (uint32_t i = 0; i < n; ++i)
          if (!code_decision(gs.m_chosen[i], cur_ofs, bytes_to_match)) return false;
      // The kept decisions may have finished the block, and the parsers below need at least one
      // byte.
      if (!bytes_to_match) break;
    }

    // At the very start of a stream the models are flat, so the first
    // passes are short and their prices soon refreshed.
    const uint32_t coded = buf_len - bytes_to_match;
    const uint32_t pass_len = (m_block_count == 0 && coded < cMaxParseGraphNodes)
                                  ? std::min<uint32_t>(bytes_to_match, cMaxParseGraphNodes / 2)
                                  : std::min<uint32_t>(bytes_to_match, cMaxParseGraphNodes);

    parse_thread_state& ps = m_parse_slots[cParseSlot];
    // The parser works on a copy, because it changes the LZ state and rep distances while trying
    // paths. m_state must move only with the decisions that are really coded.
    ps.m_work_state = m_state;
    ps.m_work_state.m_next_pos = cur_ofs;
    ps.m_piece_start = cur_ofs;
    ps.m_piece_len = pass_len;
    ps.m_needs_partial_reset = false;
    ps.m_greedy_gave_up = false;
    ps.m_greedy_limit = 0xFFFFFFFFu;

    m_jobs_remaining.store(0x7FFFFFFF, std::memory_order_relaxed);
    parse_job_callback(cParseSlot, nullptr);

    if (ps.m_failed) return false;
    if (ps.m_needs_partial_reset) {
      if (!m_state.encode_reset_state_partial(m_codec, m_accel)) return false;
      ++m_decision_count;
    }
    const uint32_t n = ps.m_chosen.size();
    if (ps.m_chosen_reversed) {
      // The parsers trace from the end of the piece, so the last element is the first decision.
      // The countdown handles unsigned i down to and including 0.
      for (uint32_t i = n; i-- > 0;)
        if (!code_decision(ps.m_chosen[i], cur_ofs, bytes_to_match)) return false;
    } else {
      for (uint32_t i = 0; i < n; ++i)
        if (!code_decision(ps.m_chosen[i], cur_ofs, bytes_to_match)) return false;
    }
  }

  m_accel.add_bytes_end();
  if (!m_state.encode_eob(m_codec, m_accel, cur_ofs)) return false;
  if (!m_codec.stop_encoding(true)) return false;

  bool raw = false;
  // The size compared includes the block header and end code. An equal size is stored too, so a
  // block kept as compressed is smaller than its input.
  if (m_codec.get_encoding_buf().size() >= buf_len) {
    // Coding did not shrink the block: store it. The header goes through the
    // codec; the bytes follow on the byte boundary unchanged.
    m_state = m_start_of_block_state;
    // The decoder sees no decisions for a stored block, so the count returns to its old value
    // along with the models. The dictionary keeps the bytes, and later blocks can still match
    // them.
    m_decision_count = initial_decision_count;
    m_codec.reset();
    if (!m_codec.start_encoding(16)) return false;
    // The length is stored less one, followed by a check byte that is the XOR of its three bytes.
    // For 4096 bytes n is 0x000FFF and the check is 0xFF ^ 0x0F ^ 0x00 = 0xF0.
    const uint32_t n = buf_len - 1;
    if (!m_codec.encode_bits(cRawBlock, cBlockHeaderBits) || !m_codec.encode_bits(n, 24) ||
        !m_codec.encode_bits((n ^ (n >> 8) ^ (n >> 16)) & 0xFF, 8) || !m_codec.encode_align_to_byte() ||
        !m_codec.stop_encoding(true))
      return false;
    // The bytes can be copied in one run because the block does not cross the end of the ring.
    if (!m_codec.get_encoding_buf().append(m_accel.get_dict() + m_block_start_ofs, buf_len)) return false;
    raw = true;
    reset_update_rate = false;
  }

  // The size must be read before append_block, which may swap the coded buffer away.
  const uint32_t comp_size = m_codec.get_encoding_buf().size();
  update_block_history(comp_size, buf_len, uint32_t((uint64_t(comp_size) * cBlockHistoryCompRatioScale) / buf_len),
                       raw, reset_update_rate);
  if (!append_block(m_output_buf, m_codec.get_encoding_buf())) return false;
  ++m_block_count;
  return true;
}

}  // namespace lzham
