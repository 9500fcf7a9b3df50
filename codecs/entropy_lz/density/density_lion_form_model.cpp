// lion's form model: usage counts per form, the forms ranked by them, and a
// table of form decoders that callers attach.
#include "density_lion_form_model.h"

#include <cstring>

extern "C" {

// The updates below swap only the forms that slots hold, while each slot keeps its rank and link.
// Links and form_to_slot point into this model, so a bytewise copy would still refer to the
// original.
void density_lion_form_model_init(density_lion_form_model* model) {
  // Plain first, then the forms most inputs use early on.
  static constexpr uint32_t kInitialRanking[8] = {
      DENSITY_LION_FORM_PLAIN,         DENSITY_LION_FORM_DICTIONARY_A,  DENSITY_LION_FORM_DICTIONARY_B,
      DENSITY_LION_FORM_PREDICTIONS_A, DENSITY_LION_FORM_PREDICTIONS_B, DENSITY_LION_FORM_DICTIONARY_C,
      DENSITY_LION_FORM_PREDICTIONS_C, DENSITY_LION_FORM_DICTIONARY_D};
  std::memset(model->usage, 0, sizeof model->usage);
  for (unsigned rank = 0; rank < 8; ++rank) {
    density_lion_rank_slot* const s = &model->slots[rank];
    // Null marks rank 0, where lion_count_use checks for halving instead of a swap.
    s->higher = rank ? &model->slots[rank - 1] : nullptr;
    s->form = kInitialRanking[rank];
    s->rank = uint8_t(rank);
    model->form_to_slot[s->form] = s;
  }
}

void density_lion_form_model_attach(density_lion_form_model* model, const density_lion_decode_handler handlers[8]) {
  for (unsigned f = 0; f < 8; ++f) model->handlers[f] = handlers[f];
}

void density_lion_form_model_update(density_lion_form_model* model, density_lion_rank_slot* slot, uint8_t slot_usage,
                                    density_lion_rank_slot* higher, uint8_t higher_usage) {
  // Equal counts keep their order. The counts are only compared, not stored, and higher must be
  // non-null when slot_usage is greater.
  if (slot_usage <= higher_usage) return;
  const uint32_t f = slot->form, g = higher->form;
  higher->form = f;
  slot->form = g;
  model->form_to_slot[f] = higher;
  model->form_to_slot[g] = slot;
}

density_lion_form density_lion_form_model_increment_usage(density_lion_form_model* model,
                                                          density_lion_rank_slot* slot) {
  // Read before counting, which may swap another form into this slot.
  const uint32_t form = slot->form;
  density::lion_count_use(model, slot, form);
  return density_lion_form(form);
}

uint16_t density_lion_form_model_get_encoding(density_lion_form_model* model, density_lion_form form) {
  density_lion_rank_slot* const slot = model->form_to_slot[form];
  // The code reflects the rank before this use is counted.
  const density::lion_code code = density::kLionCodes[slot->rank];
  density::lion_count_use(model, slot, form);
  // Length goes in the high byte: rank 2 gives 4 | 3 << 8 = 0x0304.
  return uint16_t(code.value | code.length << 8);
}

}  // extern "C"
