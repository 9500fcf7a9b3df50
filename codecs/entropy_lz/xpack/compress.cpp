// xpack compressor: a hash-chain match finder (a 3-byte table of single
// positions beside 4-byte chains), a greedy parser for levels 1 to 3 and a
// lazy parser with repeat offsets for levels 4 to 9, both cutting the input
// into blocks at about 300,000 bytes or where the statistics change.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "xpack_internal.h"

namespace xpack {
namespace {

struct level_params {
  uint32_t nice_length;
  uint32_t search_depth;
  bool lazy;
};

constexpr level_params kLevels[10] = {
    {0, 0, false},   {2, 1, false},   {8, 8, false},   {16, 16, false}, {12, 8, true},
    {24, 16, true},  {48, 32, true},  {96, 64, true},  {192, 128, true}, {384, 256, true},
};

constexpr uint32_t kHashMultiplier = 0x1E35A7BD;
// A block never exceeds what its 20-bit size field can hold.
constexpr uint32_t kMaxBlockBytes = kMaxBlockSize;

inline uint32_t hash3(uint32_t w) { return ((w & 0xFFFFFF) * kHashMultiplier) >> (32 - kHash3Bits); }
inline uint32_t hash4(uint32_t w) { return (w * kHashMultiplier) >> (32 - kHash4Bits); }

// Length of the common prefix of a and b, at most max_len.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
  uint32_t len = 0;
  while (len + 8 <= max_len) {
    const uint64_t x = mem::load64(a + len) ^ mem::load64(b + len);
    if (x) return len + (mem::ctz64(x) >> 3);
    len += 8;
  }
  while (len < max_len && a[len] == b[len]) ++len;
  return len;
}

struct match {
  uint32_t length;  // 0: none
  uint32_t offset;
};

// The parse of one call: input, block, repeat queue and match finder.
class parser {
 public:
  parser(xpack_compressor* c, uint8_t* out, size_t out_avail)
      : c_(c), in_(c->in), in_size_(uint32_t(c->in_nbytes)), out_(out), out_avail_(out_avail) {}

  size_t run(bool lazy) {
    std::memset(c_->hash3, 0, sizeof c_->hash3);
    std::memset(c_->hash4, 0, sizeof c_->hash4);
    rep_[0] = 1;
    rep_[1] = 2;
    rep_[2] = 3;
    size_t out_pos = 0;
    uint32_t pos = 0;
    inserted_ = 0;
    do {
      start_block(pos);
      pos = lazy ? parse_lazy(pos) : parse_greedy(pos);
      const size_t n = write_block(c_, out_ + out_pos, out_avail_ - out_pos, pos - block_start_, literal_count_,
                                   pos >= in_size_);
      if (n == 0) return 0;
      out_pos += n;
    } while (pos < in_size_);
    return out_pos;
  }

 private:
  void start_block(uint32_t pos) {
    std::memset(c_->freqs, 0, sizeof c_->freqs);
    std::memset(c_->new_observations, 0, sizeof c_->new_observations);
    std::memset(c_->observations, 0, sizeof c_->observations);
    c_->num_new_observations = 0;
    c_->num_observations = 0;
    c_->num_literals = 0;
    c_->num_sequences = 0;
    c_->num_extra_bytes = 0;
    block_start_ = pos;
    hard_end_ = pos + std::min<uint32_t>(in_size_ - pos, kBlockLimit);
    literal_count_ = 0;
  }

  uint32_t left(uint32_t p) const { return in_size_ - p; }

  // Longest match allowed at p: the input's end, and no block beyond what
  // its size field holds.
  uint32_t max_length(uint32_t p) const { return std::min(left(p), block_start_ + kMaxBlockBytes - p); }

  // Inserts p (at least 5 bytes must follow) into both tables; returns the
  // 3-byte candidate and sets chain_head_ to the 4-byte head p displaced.
  uint32_t insert(uint32_t p) {
    const uint32_t w = mem::load_le32(in_ + p);
    const uint32_t h3 = hash3(w), h4 = hash4(w);
    const uint32_t c3 = c_->hash3[h3];
    c_->hash3[h3] = p;
    chain_head_ = c_->hash4[h4];
    c_->links[p] = chain_head_;
    c_->hash4[h4] = p;
    inserted_ = p + 1;
    if (p + 6 <= in_size_) {
      const uint32_t nw = mem::load_le32(in_ + p + 1);
      __builtin_prefetch(&c_->hash3[hash3(nw)]);
      __builtin_prefetch(&c_->hash4[hash4(nw)]);
    }
    return c3;
  }

  // Inserts the positions from inserted_ up to (not including) end.
  void insert_through(uint32_t end) {
    for (uint32_t q = inserted_; q < end; ++q) insert(q);
  }

  // Extends the chain search from `cand` with `budget` candidates, starting
  // from a best length of `best` (the last three bytes of the best match and
  // the byte after it are compared before a candidate is measured).
  void extend_chain(uint32_t p, uint32_t cand, uint32_t budget, uint32_t nice, uint32_t max_len, match& best) {
    const uint8_t* const cur = in_ + p;
    const uint32_t first4 = mem::load32(cur);
    while (best.length < nice && budget && cand) {
      --budget;
      const uint8_t* const m = in_ + cand;
      const uint32_t b = best.length;
      if (mem::load32(m + b - 3) == mem::load32(cur + b - 3) && mem::load32(m) == first4) {
        const uint32_t len = match_length(cur, m, max_len);
        if (len > b) best = {len, p - cand};
      }
      cand = c_->links[cand];
    }
  }

  // Walks the chain from `cand` until a candidate agrees on 4 bytes (each
  // examined candidate costs one of the budget), takes its length, then
  // continues as extend_chain.
  void search_chain(uint32_t p, uint32_t cand, uint32_t budget, uint32_t nice, uint32_t max_len, match& best) {
    const uint8_t* const cur = in_ + p;
    const uint32_t first4 = mem::load32(cur);
    while (budget && cand) {
      --budget;
      const uint8_t* const m = in_ + cand;
      if (mem::load32(m) == first4) {
        best = {match_length(cur, m, max_len), p - cand};
        extend_chain(p, c_->links[cand], budget, nice, max_len, best);
        return;
      }
      cand = c_->links[cand];
    }
  }

  // The match search at p, which has just been inserted (c3 is its 3-byte
  // candidate).
  match search(uint32_t p, uint32_t c3) {
    match best{0, 0};
    if (!c3) return best;
    const uint32_t max_len = max_length(p);
    const uint32_t nice = std::min(c_->nice_length, max_len);
    const uint8_t* const cur = in_ + p;
    if (mem::load_le24(in_ + c3) == mem::load_le24(cur) && max_len >= 3) best = {3, p - c3};
    match chain{0, 0};
    search_chain(p, chain_head_, c_->search_depth, nice, max_len, chain);
    if (chain.length >= 4) return chain;
    if (best.length == 3 && best.offset <= 4095) return best;
    return {0, 0};
  }

  // Search at j (just inserted, 3-byte candidate c3) for a match longer than
  // `than` with half the search depth.
  match lazy_search(uint32_t j, uint32_t c3, uint32_t cur_len) {
    const uint32_t than = cur_len - 2;
    const uint32_t max_len = max_length(j);
    const uint32_t nice = std::min(c_->nice_length, max_len);
    const uint32_t depth = c_->search_depth >> 1;
    match best{than, 0};
    if (than >= 4) {
      if (!chain_head_ || than >= nice) return {0, 0};
      extend_chain(j, chain_head_, depth, nice, max_len, best);
    } else {
      if (!c3) return {0, 0};
      if (cur_len <= 4 && max_len >= 3 && mem::load_le24(in_ + c3) == mem::load_le24(in_ + j)) best = {3, j - c3};
      if (chain_head_) {
        match chain{0, 0};
        search_chain(j, chain_head_, depth, nice, max_len, chain);
        if (chain.length > best.length) best = chain;
      }
    }
    return best.length > than ? best : match{0, 0};
  }

  // The longest match at p with a repeat offset; ties go to the lower slot.
  match longest_repeat(uint32_t p, uint32_t& slot) {
    const uint32_t max_len = max_length(p);
    match best{0, 0};
    const uint8_t* const cur = in_ + p;
    for (uint32_t s = 0; s < kNumRepeats; ++s) {
      const uint32_t off = rep_[s];
      if (off > p || max_len < 2 || mem::load16(cur) != mem::load16(cur - off)) continue;
      const uint32_t len = match_length(cur, cur - off, max_len);
      if (len > best.length) {
        best = {len, off};
        slot = s;
      }
    }
    return best;
  }

  static uint32_t score(const match& m) {
    if (m.offset + 2 <= 255) return m.length + 2;
    if (m.offset + 2 <= 4095) return m.length + 1;
    return m.length;
  }

  // Observation types of the split rule: four classes of literal by their
  // top two bits and low bit, and short and long matches.
  void observe_literal(uint8_t b) { observe(2 * (b >> 6) + (b & 1)); }
  void observe_match(uint32_t len) { observe(len < 9 ? 8 : 9); }
  void observe(unsigned type) {
    c_->new_observations[type]++;
    c_->num_new_observations++;
  }

  // True when the block should end at p: the statistics of the newest
  // observations differ enough from those before them.
  bool split_here(uint32_t p) {
    if (c_->num_new_observations < 512 || p - block_start_ < 10000 || left(p) < 16384) return false;
    const uint32_t n = c_->num_new_observations, a = c_->num_observations;
    if (a) {
      uint32_t diff = 0;
      for (unsigned t = 0; t < kNumObservationTypes; ++t) {
        const uint32_t x = c_->observations[t] * n, y = c_->new_observations[t] * a;
        diff += x > y ? x - y : y - x;
      }
      diff += ((p - block_start_) / 4096) * a;
      if (diff >= 200 * a) return true;
    }
    for (unsigned t = 0; t < kNumObservationTypes; ++t) {
      c_->observations[t] += c_->new_observations[t];
      c_->new_observations[t] = 0;
    }
    c_->num_observations += n;
    c_->num_new_observations = 0;
    return false;
  }

  void emit_literal(uint32_t p) {
    const uint8_t b = in_[p];
    c_->literals[c_->num_literals++] = b;
    c_->freqs[b]++;
    ++literal_count_;
  }

  void put_escape(uint32_t v, uint32_t small_limit) {
    uint8_t* e = c_->extra_bytes + c_->num_extra_bytes;
    if (v < small_limit) {
      *e = uint8_t(v);
      c_->num_extra_bytes += 1;
    } else {
      v -= small_limit;
      e[0] = 0xFF;
      e[1] = uint8_t(v);
      e[2] = uint8_t(v >> 8);
      e[3] = uint8_t(v >> 16);
      c_->num_extra_bytes += 4;
    }
  }

  // Appends a sequence (the literal run so far, then the match) and inserts
  // the positions inside the match; returns the position after it.
  uint32_t emit_match(uint32_t p, uint32_t len, unsigned offset_sym, uint32_t extra) {
    const uint32_t run_sym = std::min(literal_count_, kLiteralRunEscape);
    if (literal_count_ >= kLiteralRunEscape) put_escape(literal_count_ - 15, 255);
    const uint32_t len_sym = std::min(len - kMinMatchLength, kLengthEscape);
    if (len >= 65) put_escape(len - 65, 255);
    c_->sequences[c_->num_sequences++] = {uint8_t(run_sym), uint8_t(len_sym), uint8_t(offset_sym), extra};
    c_->freqs[kLiteralRunBase + run_sym]++;
    c_->freqs[kLengthBase + len_sym]++;
    c_->freqs[kOffsetBase + offset_sym]++;
    literal_count_ = 0;
    const uint32_t end = p + len;
    if (left(end) >= 5) {
      if (inserted_ < p + 1) inserted_ = p + 1;
      insert_through(end);
    }
    return end;
  }

  uint32_t emit_repeat(uint32_t p, uint32_t len, uint32_t slot) {
    std::swap(rep_[0], rep_[slot]);
    return emit_match(p, len, slot, 0);
  }

  uint32_t emit_explicit(uint32_t p, uint32_t len, uint32_t offset) {
    const unsigned n = mem::bsr32(offset);
    const uint32_t extra = offset - (1u << n);
    if (n >= kMinAlignedClass) c_->freqs[kAlignedBase + (offset & 7)]++;
    rep_[2] = rep_[1];
    rep_[1] = rep_[0];
    rep_[0] = offset;
    return emit_match(p, len, kNumRepeats + n, extra);
  }

  uint32_t parse_greedy(uint32_t pos) {
    while (pos < hard_end_) {
      if (left(pos) < 5) {
        observe_literal(in_[pos]);
        emit_literal(pos++);
      } else {
        const uint32_t c3 = insert(pos);
        const match m = search(pos, c3);
        if (m.length) {
          observe_match(m.length);
          uint32_t slot = 0;
          while (slot < kNumRepeats && rep_[slot] != m.offset) ++slot;
          pos = slot < kNumRepeats ? emit_repeat(pos, m.length, slot) : emit_explicit(pos, m.length, m.offset);
        } else {
          observe_literal(in_[pos]);
          emit_literal(pos++);
        }
      }
      if (split_here(pos)) break;
    }
    return pos;
  }

  uint32_t parse_lazy(uint32_t pos) {
    while (pos < hard_end_) {
      if (left(pos) < 5) {
        observe_literal(in_[pos]);
        emit_literal(pos++);
        if (split_here(pos)) break;
        continue;
      }
      const uint32_t c3 = insert(pos);
      match cur = search(pos, c3);
      if (!cur.length) {
        observe_literal(in_[pos]);
        emit_literal(pos++);
        if (split_here(pos)) break;
        continue;
      }
      observe_match(cur.length);
      pos = lazy_choice(pos, cur);
      if (split_here(pos)) break;
    }
    return pos;
  }

  // Decides what to emit for the match `cur` found at i; returns the
  // position after what was emitted.
  uint32_t lazy_choice(uint32_t i, match cur) {
    if (cur.offset == rep_[0]) return emit_repeat(i, cur.length, 0);
    uint32_t cur_score = score(cur);
    uint32_t slot = 0;
    const match r = longest_repeat(i, slot);
    if (r.length >= 3 && r.length + 3 >= cur_score) return emit_repeat(i, r.length, slot);
    if (cur.length >= c_->nice_length) return emit_explicit(i, cur.length, cur.offset);
    for (;;) {
      const uint32_t j = i + 1;
      if (left(j) < 5) break;
      const uint32_t c3 = insert(j);
      const match next = lazy_search(j, c3, cur.length);
      if (!next.length) break;
      const uint32_t next_score = score(next);
      uint32_t slot2 = 0;
      const match r2 = longest_repeat(j, slot2);
      if (r2.length >= 3 && r2.length + 3 >= next_score) {
        if (r2.length + 3 > cur_score) {
          emit_literal(i);
          return emit_repeat(j, r2.length, slot2);
        }
        break;
      }
      if (next_score <= cur_score) break;
      emit_literal(i);
      i = j;
      cur = next;
      cur_score = next_score;
      if (cur.length >= c_->nice_length) break;
    }
    return emit_explicit(i, cur.length, cur.offset);
  }

  xpack_compressor* const c_;
  const uint8_t* const in_;
  const uint32_t in_size_;
  uint8_t* const out_;
  const size_t out_avail_;
  uint32_t rep_[kNumRepeats];
  uint32_t block_start_ = 0;
  uint32_t hard_end_ = 0;
  uint32_t literal_count_ = 0;
  uint32_t chain_head_ = 0;
  uint32_t inserted_ = 0;
};

void parse_greedy_call(xpack_compressor* c, uint8_t* out, size_t out_avail, size_t* out_size) {
  *out_size = parser(c, out, out_avail).run(false);
}

void parse_lazy_call(xpack_compressor* c, uint8_t* out, size_t out_avail, size_t* out_size) {
  *out_size = parser(c, out, out_avail).run(true);
}

}  // namespace
}  // namespace xpack

extern "C" {

xpack_compressor* xpack_alloc_compressor(size_t max_buffer_size, int compression_level) {
  using namespace xpack;
  if (compression_level < 1 || compression_level > 9) return nullptr;
  // Positions are 32-bit offsets into the input.
  if (max_buffer_size > 0xFFFFFFF0u) return nullptr;
  const size_t size = sizeof(xpack_compressor) + max_buffer_size * sizeof(uint32_t);
  auto* c = static_cast<xpack_compressor*>(std::malloc(size));
  if (!c) return nullptr;
  const level_params& lp = kLevels[compression_level];
  c->nice_length = lp.nice_length;
  c->search_depth = lp.search_depth;
  c->in = nullptr;
  c->in_nbytes = 0;
  c->max_buffer_size = max_buffer_size;
  c->parse = lp.lazy ? parse_lazy_call : parse_greedy_call;
  return c;
}

size_t xpack_compress(xpack_compressor* c, const void* in, size_t in_nbytes, void* out, size_t out_nbytes_avail) {
  if (in_nbytes < 100 || in_nbytes > c->max_buffer_size) return 0;
  c->in = static_cast<const uint8_t*>(in);
  c->in_nbytes = in_nbytes;
  size_t out_size = 0;
  c->parse(c, static_cast<uint8_t*>(out), out_nbytes_avail, &out_size);
  return out_size;
}

void xpack_free_compressor(xpack_compressor* c) { std::free(c); }

}  // extern "C"
