// The hash-table protocol LZRW3 and LZRW3-A share: the decoder can hash a
// position only once its three bytes exist, so the compressor enters a
// literal's position two items later (if those are literals too), and on a
// copy first the pending literal positions (older first), then the copy's own.
// A copy names the table slot of its source.
#pragma once

#include "lzrw_frame.h"

namespace lzrw {

// The table in the work memory: 4,096 positions, all the start text at first.
struct slot_table {
  const uint8_t* slot[4096];

  void reset() {
    for (const uint8_t*& e : slot) e = start_string();
  }
};

// The literal positions not yet entered, which the coder and the decoder keep
// alike (on the stack, so that they stay in registers). Policy: a slot for a
// pending literal position, the slot a copy's own position goes to, and the
// search: longest(table, p, slot) gives the longest match at p (up to
// kItems.max_len) and the slot it was found in.
template <class Policy>
struct pending_positions {
  slot_table* t;
  const uint8_t* pending[2] = {nullptr, nullptr};
  uint32_t npending = 0;
  Policy policy{};

  void literal(const uint8_t* p) {
    if (npending == 2) {
      t->slot[policy.slot_for(pending[0])] = pending[0];
      pending[0] = pending[1];
      pending[1] = p;
    } else {
      pending[npending++] = p;
    }
  }
  void copy(const uint8_t* p, uint32_t named_slot) {
    for (uint32_t i = 0; i < npending; ++i) t->slot[policy.slot_for(pending[i])] = pending[i];
    npending = 0;
    t->slot[policy.slot_for_copy(named_slot)] = p;
  }
};

template <class Policy>
struct pending_coder {
  pending_positions<Policy> s;
  uint32_t match(const uint8_t*, const uint8_t* p, uint32_t& slot) {
    const uint32_t len = Policy::longest(s.t->slot, p, slot);
    if (len < 3) {
      s.literal(p);
      return 0;
    }
    s.copy(p, slot);
    return len;
  }
  // Near the end only literals follow: table updates there change nothing.
  void literal_tail(const uint8_t*) {}
};

template <class Policy>
struct pending_decoder {
  pending_positions<Policy> s;
  const uint8_t* source(uint32_t slot, uint8_t*) { return s.t->slot[slot]; }
  // Positions are entered after the copy: their bytes exist only then.
  void copied(uint32_t slot, uint8_t* op) { s.copy(op, slot); }
  void literal(uint8_t* op) { s.literal(op); }
};

template <class Policy>
void compress_pending(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  compress_in<kItems, slot_table, pending_coder<Policy>>(wrk_mem, src, src_len, dst, dst_len);
}

template <class Policy>
void decompress_pending(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  decompress_in<kItems, slot_table, pending_decoder<Policy>>(wrk_mem, src, src_len, dst, dst_len);
}

}  // namespace lzrw
