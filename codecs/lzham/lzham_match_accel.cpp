/*
 * Finds earlier strings in the dictionary that match the positions of a newly added lookahead.
 * add_bytes_begin copies the bytes into the ring and at once runs the whole search: one binary
 * tree per hash of three bytes gives the longer matches, a table of earlier byte pairs the
 * two-byte ones. find_matches and get_len2_match then only read the results, which the next add
 * replaces. Positions keep growing, and the mask turns them into ring offsets. The caller consumes
 * the lookahead with advance_bytes before adding more.
 */
#include "lzham_match_accel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lzham_lzbase.h"
#include "lzham_mem.h"
#include "common/mem.h"
#include "platform/system.h"

namespace lzham {

// Returns false when an allocation fails. max_dict_size must be a power of two, since m_dict_mask
// turns positions into offsets. Probes are capped at 128 and matches at the probes, which bounds
// the record buffers.
bool search_accelerator::init(CLZBase* pLZBase, task_pool* pPool, uint32_t max_helper_threads,
                              uint32_t max_dict_size, uint32_t max_matches_wanted, bool all_matches_flag,
                              uint32_t max_probes_wanted, uint64_t stream_bytes_hint) {
  m_lzbase = pLZBase;
  m_worker_count = pPool ? max_helper_threads : 0;
  m_pool = m_worker_count ? pPool : nullptr;
  m_max_probes = std::min(cMaxProbes, max_probes_wanted);
  m_max_matches = std::min(m_max_probes, max_matches_wanted);
  m_all_matches = all_matches_flag;
  m_dict_size = max_dict_size;
  m_dict_mask = max_dict_size - 1;
  m_lookahead_pos = m_lookahead_size = m_cur_dict_size = 0;
  m_fill_pos = m_fill_size = m_fill_dict_size = 0;
  m_next_match_ref.store(0, std::memory_order_relaxed);
  m_workers_done.store(0, std::memory_order_relaxed);
  m_digram_hash_ready = false;

  // The window, its links and the match records are filled only as input
  // reaches them; only the m_hash heads must start at 0.
  m_ring_capacity = m_dict_size;
  // A stream of 5000 bytes with a 32768-byte dictionary gets a 5000-byte window; its positions
  // never wrap, so masking leaves them unchanged.
  if (stream_bytes_hint && stream_bytes_hint < m_dict_size) m_ring_capacity = uint32_t(stream_bytes_hint);
  const uint32_t mirror = m_ring_capacity == m_dict_size ? std::min(m_dict_size, cMirrorSize) : 0;
  if (!m_dict.ensure(size_t(m_ring_capacity) + mirror)) return false;
  if (!m_nodes.ensure(m_ring_capacity)) return false;
  if (!m_hash.ensure(cHashSize)) return false;
  std::memset(m_hash.data(), 0, cHashSize * sizeof(uint32_t));
  return true;
}

// Positions start again at 0, so heads kept from before would lead to strings of the old stream.
// The buffers stay allocated.
void search_accelerator::reset() {
  m_cur_dict_size = m_lookahead_pos = m_lookahead_size = 0;
  m_fill_pos = m_fill_size = m_fill_dict_size = 0;
  m_workers_done.store(0, std::memory_order_relaxed);
  if (m_hash.data()) std::memset(m_hash.data(), 0, cHashSize * sizeof(uint32_t));
  if (m_digram_hash_ready) std::memset(m_digram_hash.data(), 0, cDigramHashSize * sizeof(uint32_t));
}

// One call cannot cross the ring's end: more than get_max_add_bytes() fails before anything
// changes. The previous lookahead must be fully advanced, because m_lookahead_size is replaced,
// not added to.
bool search_accelerator::add_bytes_begin(uint32_t num_bytes, const uint8_t* pBytes) {
  const uint32_t ofs = m_lookahead_pos & m_dict_mask;
  // More bytes than the stream was said to hold.
  if (num_bytes > m_ring_capacity - ofs) return false;
  std::memcpy(m_dict.data() + ofs, pBytes, num_bytes);
  // Keep the mirror equal to the window's first bytes. Only the bytes just
  // written can have changed, so only they are copied again.
  const uint32_t mirror = m_ring_capacity == m_dict_size ? std::min(m_dict_size, cMirrorSize) : 0;
  if (ofs < mirror) {
    const uint32_t end = std::min(mirror, ofs + num_bytes);
    std::memcpy(m_dict.data() + m_dict_size + ofs, m_dict.data() + ofs, end - ofs);
  }
  m_lookahead_size = num_bytes;
  // Bytes about to be overwritten can no longer be referenced.
  m_cur_dict_size = std::min(m_cur_dict_size, m_dict_size - num_bytes);
  return find_all_matches(num_bytes);
}

bool search_accelerator::find_all_matches(uint32_t num_bytes) {
  if (!m_matches.ensure(size_t(m_max_probes) * num_bytes)) return false;
  if (!m_match_refs.ensure(num_bytes)) return false;
  // -1 means not searched yet, -2 searched without a match, 0 or more the index of the first
  // record.
  std::fill_n(m_match_refs.data(), num_bytes, -1);
  m_fill_size = num_bytes;
  m_next_match_ref.store(0, std::memory_order_relaxed);
  // advance_bytes moves m_lookahead_pos while the lists are being read, so the start of the
  // searched block is kept separately.
  m_fill_pos = m_lookahead_pos;
  m_fill_dict_size = m_cur_dict_size;

  if (!m_pool || !m_worker_count) {
    find_all_matches_callback(0, nullptr);
    m_workers_done.store(0, std::memory_order_relaxed);
  } else {
    // Buckets go to the workers round robin in order of first appearance;
    // each worker then searches only the positions of its own buckets.
    if (!m_bucket_owner.ensure(cHashSize)) return false;
    // 0xFF marks a bucket without an owner, so worker indexes must stay below it.
    std::memset(m_bucket_owner.data(), 0xFF, cHashSize);
    uint32_t next_worker = 0;
    const uint8_t* p = m_dict.data() + (m_fill_pos & m_dict_mask);
    for (uint32_t i = 0; i + 2 < num_bytes; ++i) {
      const uint32_t h = (uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8)) ^ (uint32_t(p[i + 2]) << 4);
      if (m_bucket_owner[h] == 0xFF) {
        m_bucket_owner[h] = uint8_t(next_worker);
        if (++next_worker == m_worker_count) next_worker = 0;
      }
    }
    m_workers_done.store(0, std::memory_order_relaxed);
    for (uint32_t w = 0; w < m_worker_count; ++w) {
      find_all_matches_callback(w, nullptr);
      m_workers_done.store(m_workers_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }
  return find_len2_matches();
}

uint32_t search_accelerator::compute_low_bits(uint32_t dist, uint32_t slot) const {
  return ((dist - CLZBase::m_lzx_position_base[slot]) & CLZBase::m_lzx_position_extra_mask[slot]) & 15;
}

// Searches the positions whose bucket belongs to worker_index, or all of them without workers.
// Each position becomes the root of its bucket's tree, and the old tree is split around it in the
// same walk that finds its matches. Buckets share no nodes, so workers never touch each other's
// links.
void search_accelerator::find_all_matches_callback(uint64_t worker_index, void*) {
  const bool filtered = m_pool && m_worker_count;
  const uint8_t* const pDict = m_dict.data();
  const uint32_t end_pos = m_fill_pos + m_fill_size;
  accel_match temp[cMaxProbes + 1];

  for (uint32_t i = 0; i < m_fill_size; ++i) {
    const uint32_t P = m_fill_pos + i;
    search_node& node = m_nodes[P & m_dict_mask];
    // The last two positions lack the bytes of a full m_hash.
    if (i + 2 >= m_fill_size) {
      if (!filtered || worker_index == 0) {
        node.smaller = node.greater = 0;
        std::atomic_ref<int32_t>(m_match_refs[i]).store(-2, std::memory_order_relaxed);
      }
      continue;
    }
    const uint8_t* const pP = pDict + (P & m_dict_mask);
    // Needs no mask: the third byte reaches only bit 11, so the result stays below 65536. Bytes 61
    // 62 63 (hex) give 6261 ^ 0630 = 6451.
    const uint32_t h = (uint32_t(pP[0]) | (uint32_t(pP[1]) << 8)) ^ (uint32_t(pP[2]) << 4);
    if (filtered && m_bucket_owner[h] != worker_index) continue;

    uint32_t cand = m_hash[h];
    m_hash[h] = P;

    uint32_t* pending_smaller = &node.smaller;
    uint32_t* pending_greater = &node.greater;
    const uint32_t max_len = std::min(end_pos - P, cMaxMatchLen);
    // Empty heads and links hold 0, so position 0 doubles as the end mark and must fail the
    // distance test. With 100 bytes before P = 100, the window is 100 and candidate 0 is at
    // distance 100, which is rejected.
    const uint32_t window = m_fill_dict_size + i;
    // Two-byte matches are left to find_len2_matches, so only three bytes or more count as an
    // improvement.
    uint32_t best = 2;
    uint32_t probes_left = m_max_probes;
    uint32_t num_records = 0;

    for (;;) {
      // Running out of probes drops the rest of the old tree: cand and everything below it can no
      // longer be reached.
      if (!probes_left) {
        *pending_smaller = *pending_greater = 0;
        break;
      }
      const uint32_t d = P - cand;
      if (!d || d >= window) {
        *pending_smaller = *pending_greater = 0;
        break;
      }
      const uint8_t* const pC = pDict + (cand & m_dict_mask);
      uint32_t j = 0;
      while (j + 8 <= max_len) {
        // The lowest set bit of the difference lies in the first unequal byte: bit 19 gives byte
        // 2.
        const uint64_t x = mem::load64(pP + j) ^ mem::load64(pC + j);
        if (x) {
          j += mem::ctz64(x) >> 3;
          goto compared;
        }
        j += 8;
      }
      while (j < max_len && pP[j] == pC[j]) ++j;
    compared:
      search_node& cnode = m_nodes[cand & m_dict_mask];
      if (j >= max_len) {
        if (best < max_len) temp[num_records++] = accel_match{d, uint16_t(max_len - 2)};
        // P takes the older node's place: runs of one string stay shallow.
        *pending_smaller = cnode.smaller;
        *pending_greater = cnode.greater;
        break;
      }
      if (j > best) {
        temp[num_records++] = accel_match{d, uint16_t(j - 2)};
        best = j;
      } else if (m_all_matches) {
        // In this mode a candidate no longer than the best one also gets a record, so lengths in
        // the list may repeat or fall.
        if (j >= 2 && num_records < cMaxProbes) temp[num_records++] = accel_match{d, uint16_t(j - 2)};
      } else if (j == best && j > 2) {
        // Among equally long m_matches keep the one that codes cheaper: the
        // lower slot, then the lower low bits, else the one whose next byte
        // is closer to the byte after the match (coded as a delta literal).
        const uint32_t r = temp[num_records - 1].dist;
        const uint32_t sd = CLZBase::get_slot(d), sr = CLZBase::get_slot(r);
        bool replace = false;
        if (sd < sr) {
          replace = true;
        } else if (sd == sr) {
          if (sd > 7 && compute_low_bits(d, sd) < compute_low_bits(r, sr)) {
            replace = true;
          } else {
            // With 41 (hex) after the string at P, 42 after the old match and 40 after the new
            // one, 2 differing bits against 1 let the new distance win. A tie keeps the old one.
            const uint8_t c = pP[j];
            const uint8_t x = pDict[(P - r + j) & m_dict_mask];
            const uint8_t y = pC[j];
            replace = g_hamming_dist[c ^ x] > g_hamming_dist[c ^ y];
          }
        }
        if (replace) temp[num_records - 1].dist = d;
      }
      --probes_left;
      uint32_t next;
      // The first unequal byte orders the strings. For "abd" at P and "abc" at cand, cand goes to
      // the smaller side together with its own smaller subtree; only its greater subtree can hold
      // strings on both sides of P, so the walk continues there.
      if (pP[j] > pC[j]) {
        *pending_smaller = cand;
        pending_smaller = &cnode.greater;
        next = cnode.greater;
      } else {
        *pending_greater = cand;
        pending_greater = &cnode.smaller;
        next = cnode.smaller;
      }
      if (next == cand) {
        *pending_smaller = *pending_greater = 0;
        break;
      }
      cand = next;
    }

    std::atomic_ref<int32_t> ref(m_match_refs[i]);
    if (!num_records) {
      ref.store(-2, std::memory_order_relaxed);
      continue;
    }
    // Marked only now, because the tie rule above needs dist as a plain distance. Dictionaries of
    // at most 2^29 bytes leave the top bit free.
    temp[num_records - 1].dist |= 0x80000000u;
    // Keeps the records found last: of 5 with a limit of 3, the last 3 are copied.
    const uint32_t n = std::min(num_records, m_max_matches);
    int32_t at;
    if (filtered) {
      at = m_next_match_ref.fetch_add(int32_t(n), std::memory_order_relaxed);
    } else {
      at = m_next_match_ref.load(std::memory_order_relaxed);
      m_next_match_ref.store(at + int32_t(n), std::memory_order_relaxed);
    }
    // Lists are a few records long: copied record by record, not by a call.
    accel_match* dst = m_matches.data() + at;
    const accel_match* src = temp + (num_records - n);
    for (uint32_t k = 0; k < n; ++k) dst[k] = src[k];
    // Pairs with the acquire load in find_matches: a reader that sees the index also sees the
    // records behind it.
    ref.store(at, std::memory_order_release);
  }
}

// Links each byte pair to the latest earlier position with the same 12-bit key; 61 62 (hex) gives
// 620 ^ 61 = 641. Different pairs can share a key, so get_len2_match compares the bytes again.
bool search_accelerator::find_len2_matches() {
  if (!m_digram_hash_ready) {
    if (!m_digram_hash.ensure(cDigramHashSize)) return false;
    std::memset(m_digram_hash.data(), 0, cDigramHashSize * sizeof(uint32_t));
    m_digram_hash_ready = true;
  }
  if (!m_digram_next.ensure(m_lookahead_size)) return false;
  const uint8_t* p = m_dict.data() + (m_lookahead_pos & m_dict_mask);
  for (uint32_t i = 0; i + 1 < m_lookahead_size; ++i) {
    const uint32_t k = ((uint32_t(p[i + 1]) << 4) ^ p[i]) & (cDigramHashSize - 1);
    m_digram_next[i] = m_digram_hash[k];
    m_digram_hash[k] = m_lookahead_pos + i;
  }
  if (m_lookahead_size) m_digram_next[m_lookahead_size - 1] = 0;
  return true;
}

// lookahead_ofs counts from the current m_lookahead_pos. A reader follows the records up to the
// one with the top bit set in dist; null means there is no list.
const accel_match* search_accelerator::find_matches(uint32_t lookahead_ofs, bool spin) const {
  const uint32_t i = m_lookahead_pos + lookahead_ofs - m_fill_pos;
  std::atomic_ref<int32_t> ref(const_cast<int32_t&>(m_match_refs[i]));
  int32_t r = ref.load(std::memory_order_acquire);
  // -1: a worker has not searched the position yet.
  for (uint32_t checks = 0; r == -1 && spin; ++checks) {
    if (checks < 1000)
      for (int k = 0; k < 8; ++k) platform::cpu_relax();
    r = ref.load(std::memory_order_acquire);
  }
  return r < 0 ? nullptr : m_matches.data() + r;
}

uint32_t search_accelerator::get_len2_match(uint32_t lookahead_ofs) const {
  const uint32_t P = m_lookahead_pos + lookahead_ofs;
  const uint32_t i = P - m_fill_pos;
  // The lookahead's last byte has no second byte.
  if (i + 1 >= m_fill_size) return 0;
  const uint32_t q = m_digram_next[i];
  const uint32_t d = P - q;
  // An empty table entry reads as position 0, which is a real position, so these limits and the
  // byte comparison decide whether it counts.
  if (d < 1 || d > cMaxLen2MatchDist || d > lookahead_ofs + m_cur_dict_size) return 0;
  const uint8_t* pD = m_dict.data();
  const uint8_t* pq = pD + (q & m_dict_mask);
  const uint8_t* pp = pD + (P & m_dict_mask);
  return (pq[0] == pp[0] && pq[1] == pp[1]) ? d : 0;
}

}  // namespace lzham
