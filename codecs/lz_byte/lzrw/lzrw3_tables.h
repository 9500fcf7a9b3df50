// The hash-table protocol LZRW3 and LZRW3-A share: the decoder can hash a
// position only once its three bytes exist, so the compressor enters a
// literal's position two items later (if those are literals too), and on a
// copy first the pending literal positions (older first), then the copy's own.
// A copy names the table slot of its source.
#pragma once

#include "lzrw_frame.h"

namespace lzrw {

// Slot policy: a slot for a pending literal position, the slot a copy's own
// position goes to, and the search: longest(table, p, slot) gives the
// longest match at p (up to kItems.max_len) and the slot it was found in.
template <class Policy>
struct pending_table {
  const uint8_t* table[4096];
  const uint8_t* pending[2];
  uint32_t npending;
  Policy policy;

  void reset() {
    for (const uint8_t*& e : table) e = start_string();
    npending = 0;
    policy = Policy{};
  }
  void literal(const uint8_t* p) {
    if (npending == 2) {
      table[policy.slot_for(pending[0])] = pending[0];
      pending[0] = pending[1];
      pending[1] = p;
    } else {
      pending[npending++] = p;
    }
  }
  void copy(const uint8_t* p, uint32_t named_slot) {
    for (uint32_t i = 0; i < npending; ++i) table[policy.slot_for(pending[i])] = pending[i];
    npending = 0;
    table[policy.slot_for_copy(named_slot)] = p;
  }
};

template <class Policy>
struct pending_coder {
  pending_table<Policy>* t;
  uint32_t match(const uint8_t*, const uint8_t* p, uint32_t& slot) {
    const uint32_t len = Policy::longest(t->table, p, slot);
    if (len < 3) {
      t->literal(p);
      return 0;
    }
    t->copy(p, slot);
    return len;
  }
  // Near the end only literals follow: table updates there change nothing.
  void literal_tail(const uint8_t*) {}
};

template <class Policy>
struct pending_decoder {
  pending_table<Policy>* t;
  const uint8_t* source(uint32_t slot, uint8_t*) { return t->table[slot]; }
  // Positions are entered after the copy: their bytes exist only then.
  void copied(uint32_t slot, uint8_t* op) { t->copy(op, slot); }
  void literal(uint8_t* op) { t->literal(op); }
};

template <class Policy>
void compress_pending(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  compress_in<kItems, pending_table<Policy>, pending_coder<Policy>>(wrk_mem, src, src_len, dst, dst_len);
}

template <class Policy>
void decompress_pending(uint8_t* wrk_mem, const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  decompress_in<kItems, pending_table<Policy>, pending_decoder<Policy>>(wrk_mem, src, src_len, dst, dst_len);
}

}  // namespace lzrw
