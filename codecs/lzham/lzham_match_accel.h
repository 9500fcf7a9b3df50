// Binary-tree match finder over the compressor's dictionary ring. Every byte
// of a lookahead is searched when the lookahead is added, so the parsers only
// read finished lists: for each position a short list of (distance, length)
// records of strictly growing length, plus the nearest 2-byte match within
// 2047 bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lzham_mem.h"
#include "platform/memory.h"

namespace lzham {

struct CLZBase;
class task_pool;

// Popcount of every byte value: the tie rule keeps the distance whose next
// byte differs from the byte after the match in fewer bits.
namespace detail {
constexpr std::array<uint8_t, 256> make_hamming_dist() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = uint8_t(__builtin_popcount(i));
  return t;
}
}  // namespace detail
inline constexpr std::array<uint8_t, 256> g_hamming_dist = detail::make_hamming_dist();

// One record of a position's match list. The top bit of `dist` marks the
// last (longest) record of the list. Packed: 6 bytes per record keeps the
// records of a 512 KiB lookahead at 128 probes within 384 MiB.
struct __attribute__((packed)) accel_match {
  uint32_t dist;
  uint16_t len_minus_2;
};
static_assert(sizeof(accel_match) == 6);

struct search_node {
  uint32_t smaller;
  uint32_t greater;
};

// A block of plain memory from the codec's allocator that is never
// value-initialised: only the pages a search reaches are ever touched.
template <typename T>
class raw_buffer {
 public:
  raw_buffer() = default;
  raw_buffer(const raw_buffer&) = delete;
  raw_buffer& operator=(const raw_buffer&) = delete;
  ~raw_buffer() { release(); }

  // Makes room for n elements; the contents are undefined afterwards.
  bool ensure(size_t n) {
    if (n <= m_capacity) return true;
    release();
    if (!n) return true;
    void* p = lzham_malloc(n * sizeof(T));
    if (!p) return false;
    m_p = static_cast<T*>(p);
    m_capacity = n;
    // Large areas are touched page by page as the input reaches them: fewer,
    // larger pages cost fewer faults.
    if (n * sizeof(T) >= (size_t(8) << 20)) platform::advise_huge_pages(p, n * sizeof(T));
    return true;
  }
  void release() {
    if (m_p) lzham_free(m_p);
    m_p = nullptr;
    m_capacity = 0;
  }
  T* data() { return m_p; }
  const T* data() const { return m_p; }
  T& operator[](size_t i) { return m_p[i]; }
  const T& operator[](size_t i) const { return m_p[i]; }
  size_t capacity() const { return m_capacity; }

 private:
  T* m_p = nullptr;
  size_t m_capacity = 0;
};

class search_accelerator {
 public:
  static constexpr uint32_t cMaxProbes = 128;
  static constexpr uint32_t cMaxMatchLen = 257;
  static constexpr uint32_t cHashSize = 65536;
  static constexpr uint32_t cDigramHashSize = 4096;
  static constexpr uint32_t cMaxLen2MatchDist = 2047;
  static constexpr uint32_t cMirrorSize = 65536;

  search_accelerator() = default;
  search_accelerator(const search_accelerator&) = delete;
  search_accelerator& operator=(const search_accelerator&) = delete;

  // `stream_bytes_hint`, when not 0, is every byte the stream will ever add
  // (seeds included): a stream that never wraps the ring needs the window
  // and its links only that far, and no mirror.
  bool init(CLZBase* pLZBase, task_pool* pPool, uint32_t max_helper_threads, uint32_t max_dict_size,
            uint32_t max_matches, bool all_matches, uint32_t max_probes, uint64_t stream_bytes_hint = 0);
  void reset();
  void flush() { m_cur_dict_size = 0; }

  uint32_t get_max_add_bytes() const { return m_ring_capacity - (m_lookahead_pos & m_dict_mask); }

  bool add_bytes_begin(uint32_t num_bytes, const uint8_t* pBytes);
  void add_bytes_end() {}
  bool find_all_matches(uint32_t num_bytes);

  const accel_match* find_matches(uint32_t lookahead_ofs, bool spin = true) const;
  uint32_t get_len2_match(uint32_t lookahead_ofs) const;

  void advance_bytes(uint32_t num_bytes) {
    m_lookahead_pos += num_bytes;
    m_lookahead_size -= num_bytes;
    m_cur_dict_size += num_bytes;
  }

  uint32_t get_lookahead_pos() const { return m_lookahead_pos; }
  uint32_t get_lookahead_size() const { return m_lookahead_size; }
  uint32_t get_cur_dict_size() const { return m_cur_dict_size; }
  uint32_t get_max_dict_size() const { return m_dict_size; }
  uint32_t get_max_dict_size_mask() const { return m_dict_mask; }
  uint32_t get_max_probes() const { return m_max_probes; }
  uint32_t get_max_matches() const { return m_max_matches; }

  // The ring followed by its mirror: reads up to 257 bytes past any offset
  // need no masking.
  const uint8_t* get_dict() const { return m_dict.data(); }
  uint8_t operator[](uint32_t pos) const { return m_dict[pos & m_dict_mask]; }

  // The search of one worker index over the current lookahead.
  void find_all_matches_callback(uint64_t worker_index, void* pData_ptr);

 private:
  bool find_len2_matches();
  uint32_t compute_low_bits(uint32_t dist, uint32_t slot) const;

  CLZBase* m_lzbase = nullptr;
  task_pool* m_pool = nullptr;
  uint32_t m_worker_count = 0;
  uint32_t m_dict_size = 0;
  uint32_t m_dict_mask = 0;
  // Window bytes held: the dictionary size, or less when the whole stream is
  // known to be shorter.
  uint32_t m_ring_capacity = 0;
  uint32_t m_lookahead_pos = 0;
  uint32_t m_lookahead_size = 0;
  uint32_t m_cur_dict_size = 0;

  raw_buffer<uint8_t> m_dict;
  raw_buffer<uint32_t> m_hash;
  raw_buffer<search_node> m_nodes;
  raw_buffer<accel_match> m_matches;
  raw_buffer<int32_t> m_match_refs;
  raw_buffer<uint8_t> m_bucket_owner;
  raw_buffer<uint32_t> m_digram_hash;
  raw_buffer<uint32_t> m_digram_next;
  bool m_digram_hash_ready = false;

  uint32_t m_fill_pos = 0;
  uint32_t m_fill_size = 0;
  uint32_t m_fill_dict_size = 0;

  uint32_t m_max_probes = 0;
  uint32_t m_max_matches = 0;
  bool m_all_matches = false;

  std::atomic<int32_t> m_next_match_ref{0};
  std::atomic<int32_t> m_workers_done{0};
};

}  // namespace lzham
