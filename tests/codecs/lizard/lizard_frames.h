// Lizard frames built from given sequences and streams, for the decoder tests
// and the fuzz seeds. frame_builder also keeps the expected output, decoded
// byte by byte from the same sequences.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "lizard_huf.h"

namespace lizard_frames {

using bytes = std::vector<uint8_t>;

enum class format { lz4_style, repeat_offset };

// Flag bits of a sequence block: which streams are Huffman-coded.
constexpr unsigned kHufLiterals = 0x01, kHufTokens = 0x02, kHufOffsets16 = 0x04, kHufOffsets24 = 0x08;

inline void put16(bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put24(bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }

// A length extension in the shortest form, or in the form given (1, 3, 4
// bytes) when that is longer.
inline void put_extension(bytes& b, uint32_t v, int form = 0) {
  form = std::max(form, v < 254 ? 1 : v < 65536 ? 3 : 4);
  if (form == 1) {
    b.push_back(uint8_t(v));
  } else if (form == 3) {
    b.push_back(254);
    put16(b, v);
  } else {
    b.push_back(255);
    put24(b, v);
  }
}

// One stream: plain, or Huffman-coded when asked and the coder takes it
// (returns false then, so that the caller can clear the flag bit).
inline bool put_stream(bytes& b, const bytes& s, bool huffman) {
  if (huffman && !s.empty()) {
    bytes payload(lizard::huf::compress_bound(s.size()));
    const size_t c = lizard::huf::compress(payload.data(), payload.size(), s.data(), s.size());
    if (!lizard::huf::is_error(c) && c >= 1 && c < s.size()) {
      put24(b, uint32_t(s.size()));
      put24(b, uint32_t(c));
      b.insert(b.end(), payload.begin(), payload.begin() + c);
      return true;
    }
  }
  put24(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return false;
}

// A sequence block from its streams as given (all plain, except those whose
// Huffman bit is in flag and that the coder takes).
inline bytes raw_block(unsigned flag, const bytes& off16, const bytes& off24, const bytes& tokens,
                       const bytes& literals) {
  bytes body;
  put24(body, 0);  // lengths stream
  if (!put_stream(body, off16, flag & kHufOffsets16)) flag &= ~kHufOffsets16;
  if (!put_stream(body, off24, flag & kHufOffsets24)) flag &= ~kHufOffsets24;
  if (!put_stream(body, tokens, flag & kHufTokens)) flag &= ~kHufTokens;
  if (!put_stream(body, literals, flag & kHufLiterals)) flag &= ~kHufLiterals;
  bytes b = {uint8_t(flag)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline bytes stored_block(const bytes& data) {
  bytes b = {0x80};
  put24(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// One sequence: literals, then a match. In the repeat-offset format, `far`
// makes a far match (no literals, u24 offset, len >= 16) and `repeat` reuses
// the block's last offset (offset is then ignored).
struct sequence {
  bytes literals;
  uint32_t offset = 0;
  uint32_t len = 4;
  bool far = false;
  bool repeat = false;
  int literal_form = 0;  // extension forms (0: shortest)
  int match_form = 0;
};

class frame_builder {
 public:
  // history: bytes that precede the frame's output (a prefix or dictionary)
  // and that matches of the expected output may reach.
  explicit frame_builder(int level, bytes history = {}) : frame_{uint8_t(level)}, expect_(std::move(history)) {
    history_ = expect_.size();
    fmt_ = (level / 10) % 2 == 1 ? format::lz4_style : format::repeat_offset;
  }

  void stored(const bytes& data) {
    const bytes b = stored_block(data);
    frame_.insert(frame_.end(), b.begin(), b.end());
    expect_.insert(expect_.end(), data.begin(), data.end());
  }

  void sequences(const std::vector<sequence>& seqs, const bytes& final_literals, unsigned huffman = 0) {
    bytes off16, off24, tokens, lits;
    uint32_t last = 0;
    for (const sequence& s : seqs) {
      const uint32_t L = uint32_t(s.literals.size());
      uint32_t offset = s.offset;
      if (fmt_ == format::lz4_style) {
        tokens.push_back(uint8_t(std::min<uint32_t>(L, 15) | std::min<uint32_t>(s.len - 4, 15) << 4));
        if (L >= 15) put_extension(lits, L - 15, s.literal_form);
        lits.insert(lits.end(), s.literals.begin(), s.literals.end());
        put16(lits, offset);
        if (s.len >= 19) put_extension(lits, s.len - 19, s.match_form);
      } else if (s.far) {
        tokens.push_back(uint8_t(s.len >= 47 ? 31 : s.len - 16));
        if (s.len >= 47) put_extension(lits, s.len - 47, s.match_form);
        put24(off24, offset);
        last = offset;
      } else {
        const uint32_t m = std::min<uint32_t>(s.len, 15);
        tokens.push_back(uint8_t((s.repeat ? 0x80 : 0) | m << 3 | std::min<uint32_t>(L, 7)));
        if (L >= 7) put_extension(lits, L - 7, s.literal_form);
        lits.insert(lits.end(), s.literals.begin(), s.literals.end());
        if (s.repeat) {
          offset = last;
        } else {
          put16(off16, offset);
          last = offset;
        }
        if (s.len >= 15) put_extension(lits, s.len - 15, s.match_form);
      }
      expect_.insert(expect_.end(), s.literals.begin(), s.literals.end());
      // Byte by byte; an offset outside the history (a frame meant to fail) adds zeros.
      for (uint32_t i = 0; i < s.len; ++i) {
        const uint8_t c = offset <= expect_.size() ? expect_[expect_.size() - offset] : 0;
        expect_.push_back(c);
      }
    }
    lits.insert(lits.end(), final_literals.begin(), final_literals.end());
    expect_.insert(expect_.end(), final_literals.begin(), final_literals.end());
    const bytes b = raw_block(huffman, off16, off24, tokens, lits);
    frame_.insert(frame_.end(), b.begin(), b.end());
    huffman_blocks_ += (b[0] & 0x0F) != 0;
  }

  const bytes& frame() const { return frame_; }
  // The expected output of the frame (without the history).
  bytes output() const { return bytes(expect_.begin() + std::ptrdiff_t(history_), expect_.end()); }
  size_t output_size() const { return expect_.size() - history_; }
  // Sequence blocks with at least one Huffman-coded stream.
  int huffman_blocks() const { return huffman_blocks_; }

 private:
  bytes frame_;
  bytes expect_;
  size_t history_;
  format fmt_;
  int huffman_blocks_ = 0;
};

// Random valid frames: stored and sequence blocks, long and short runs and
// matches, every extension form, random Huffman flags.
inline frame_builder random_frame(int level, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  auto skewed = [&](size_t n) {
    bytes b(n);
    for (auto& c : b) c = uint8_t('a' + std::min(pick(0, 40), pick(0, 40)));
    return b;
  };
  const bool lz4 = (level / 10) % 2 == 1;
  frame_builder f(level);
  size_t produced = 0;
  const uint32_t blocks = pick(1, 4);
  for (uint32_t b = 0; b < blocks; ++b) {
    if (pick(0, 3) == 0) {
      const bytes data = skewed(pick(0, 300));
      f.stored(data);
      produced += data.size();
      continue;
    }
    std::vector<sequence> seqs;
    bool have_last = false;
    const uint32_t n = pick(0, 150);
    for (uint32_t i = 0; i < n; ++i) {
      sequence s;
      s.literal_form = pick(0, 4) == 0 ? int(pick(3, 4)) : 0;
      s.match_form = pick(0, 4) == 0 ? 4 : 0;
      const uint32_t kind = lz4 ? 0 : pick(0, 5);
      if (kind == 1 && produced >= 8) {
        s.far = true;
        s.offset = pick(8, uint32_t(produced));
        s.len = pick(0, 3) == 0 ? pick(47, 600) : pick(16, 46);
        have_last = true;
      } else if (kind == 2 && have_last) {
        s.repeat = true;
        s.literals = skewed(pick(0, 3) == 0 ? pick(7, 400) : pick(0, 6));
        s.len = pick(0, 3) == 0 ? pick(15, 300) : pick(0, 14);
      } else {
        s.literals = skewed(pick(0, 3) == 0 ? pick(15, 700) : pick(0, 14));
        if (produced + s.literals.size() < 8) s.literals = skewed(8);
        const uint32_t reach = uint32_t(std::min<size_t>(65535, produced + s.literals.size()));
        s.offset = pick(0, 1) ? pick(8, std::min<uint32_t>(reach, 20)) : pick(8, reach);
        s.len = pick(0, 3) == 0 ? pick(19, 1000) : pick(4, 18);
        have_last = true;
      }
      if (s.match_form != 0 && s.len < (lz4 ? 19u : s.far ? 47u : 15u)) s.match_form = 0;
      if (s.literal_form != 0 && s.literals.size() < (lz4 ? 15u : 7u)) s.literal_form = 0;
      produced += s.literals.size() + s.len;
      seqs.push_back(s);
    }
    const bytes tail = skewed(pick(16, 40));
    produced += tail.size();
    f.sequences(seqs, tail, pick(0, 15));
  }
  return f;
}

}  // namespace lizard_frames
