// Lays out an LZSSE stream step by step, for every compressor: head, control
// blocks with their nibbles, the data of each step, the end rule and the tail.
#pragma once

#include <cstring>

#include "format.h"

namespace lzsse {

template <class V>
class stream_writer {
 public:
  // Writes the head and opens the first control block after it. No later
  // control block may end past out + block_limit.
  stream_writer(const uint8_t* in, uint8_t* out, size_t block_limit)
      : in_(in), out_(out), block_limit_(block_limit), data_(V::kHead + kBlockBytes), control_(V::kHead), index_(0) {
    std::memcpy(out, in, V::kHead);
    std::memset(out + V::kHead, 0, kBlockBytes);
  }

  size_t data_cursor() const { return data_; }
  bool block_full() const { return index_ == kBlockSteps; }

  // A literal run of n bytes (1 to the longest run) starting at input position p.
  bool literals(size_t p, size_t n) {
    if (!take_slot()) return false;
    put(unsigned(n - 1));
    uint8_t* d = out_ + data_;
    const uint8_t* s = in_ + p;
    const uint8_t* back = s - offset_;
    if (n == 8) {
      mem::store64(d, mem::load64(s) ^ mem::load64(back));
    } else if (n == 4) {
      mem::store32(d, mem::load32(s) ^ mem::load32(back));
    } else {
      for (size_t j = 0; j < n; ++j) d[j] = uint8_t(s[j] ^ back[j]);
    }
    data_ += n;
    last_opened_by_zero_continuation_ = false;
    return true;
  }

  // A match of `length` bytes (at least the shortest match) at `offset`.
  bool match(size_t length, uint32_t offset) {
    if (!take_slot()) return false;  // the block for the first nibble comes before the offset word
    mem::store_le16(out_ + data_, uint16_t(offset ^ offset_));
    data_ += 2;
    offset_ = offset;
    if (length <= kLongestSingleNibble<V>) {
      put(unsigned(int(length) - V::kMatchBias));
      last_opened_by_zero_continuation_ = false;
      return true;
    }
    put(15);
    size_t rest = length - kLongestSingleNibble<V> - 1;
    for (;;) {
      if (!take_slot()) return false;
      const unsigned v = rest >= 15 ? 15 : unsigned(rest);
      put(v);
      if (v < 15) break;
      rest -= 15;
    }
    last_opened_by_zero_continuation_ = rest == 0 && index_ == 1;
    return true;
  }

  // End rule, then the last 16 input bytes; returns the stream size. A block
  // opened only for the zero nibble that ends the last match is dropped: the
  // decoder stops as soon as the output is complete and never reads it, so it
  // must not stand between the last data and the tail.
  size_t finish(size_t in_len) {
    if (last_opened_by_zero_continuation_) data_ -= kBlockBytes;
    std::memcpy(out_ + data_, in_ + in_len - kTail, kTail);
    return data_ + kTail;
  }

 private:
  // Opens a new control block at the data cursor when the current one is full.
  bool take_slot() {
    if (index_ < kBlockSteps) return true;
    if (data_ + kBlockBytes > block_limit_) return false;
    control_ = data_;
    std::memset(out_ + control_, 0, kBlockBytes);
    data_ += kBlockBytes;
    index_ = 0;
    return true;
  }
  void put(unsigned v) {
    out_[control_ + index_ / 2] |= uint8_t(v << (4 * (index_ & 1)));
    ++index_;
  }

  const uint8_t* in_;
  uint8_t* out_;
  size_t block_limit_;
  size_t data_;
  size_t control_;
  unsigned index_;
  uint32_t offset_ = V::kHead;  // previous match offset
  bool last_opened_by_zero_continuation_ = false;
};

}  // namespace lzsse
