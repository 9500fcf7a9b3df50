// The hash-table protocol LZRW3 and LZRW3-A share: the decoder can hash a
// position only once its three bytes exist, so the compressor enters a
// literal's position two items later (if those are literals too), and on a
// copy first the pending literal positions (older first), then the copy's own.
#pragma once

#include "lzrw_frame.h"

namespace lzrw {

// Slot policy: a slot for a pending literal position, and the slot a copy's
// own position goes to.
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

}  // namespace lzrw
