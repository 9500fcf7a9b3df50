// lion's form model, inline for the encoder's and decoder's word loops: the
// codes by rank and the update after every use of a form.
#pragma once

#include <cstdint>

#include "common/mem.h"
#include "density.h"

namespace density {

// Rank r below 7 is r zero bits then a one, least significant bit first;
// rank 7 is seven zeros.
struct lion_code {
  uint8_t value, length;
};
constexpr lion_code kLionCodes[8] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {32, 6}, {64, 7}, {0, 7}};

// Counts one use of form f held by slot s: f passes the form one rank higher
// only with a greater count; a rank-0 count of 128 halves all of them.
inline void lion_count_use(density_lion_form_model* m, density_lion_rank_slot* s, uint32_t f) {
  const uint8_t used = ++m->usage[f];
  density_lion_rank_slot* const higher = s->higher;
  if (higher) {
    const uint32_t g = higher->form;
    if (used > m->usage[g]) {
      higher->form = f;
      s->form = g;
      m->form_to_slot[f] = higher;
      m->form_to_slot[g] = s;
    }
  } else if (used >= 128) {
    mem::store64(m->usage, (mem::load64(m->usage) >> 1) & 0x7F7F7F7F7F7F7F7Full);
  }
}

}  // namespace density
