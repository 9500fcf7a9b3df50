/*
 * Collects stream input in a fixed-size buffer and hands it on as blocks that are preceded by
 * history. Input enters through DICT_put, or through DICT_get followed by DICT_update;
 * DICT_getBlock then passes on everything between doneTo and fillTo, and DICT_shift makes room by
 * carrying the tail forward or starting empty. Throughout, doneTo <= fillTo <= capacity, and a
 * shift does nothing while unprocessed bytes remain.
 */
#include "dict_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

void freeAll(DICT_Buffer* dict) {
  free(dict->bufs[0]);
  free(dict->bufs[1]);
  dict->bufs[0] = dict->bufs[1] = nullptr;
  if (dict->hashState) XXH32_freeState(dict->hashState);
  dict->hashState = nullptr;
  dict->capacity = 0;
}

// The next full buffer would pass the reset interval.
bool resetDue(const DICT_Buffer* dict) {
  // With capacity 16 MiB, keepBytes 2 MiB and resetBytes 64 MiB, this turns true once sinceReset
  // exceeds 50 MiB.
  return dict->capacity + dict->sinceReset - dict->keepBytes > dict->resetBytes;
}

}  // namespace

int DICT_construct(DICT_Buffer* dict, int dual) {
  memset(dict, 0, sizeof *dict);
  dict->dual = dual != 0;
  return 0;
}

int DICT_init(DICT_Buffer* dict, size_t capacity, size_t keepBytes, unsigned resetSpan, int withHash) {
  // Big enough buffers are reused, so their old contents remain; resetting doneTo and fillTo below
  // is what discards them.
  if (!dict->bufs[0] || dict->capacity < capacity) {
    freeAll(dict);
    // Left uninitialised: only bytes the caller put in are ever read.
    dict->bufs[0] = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
    if (dict->dual) dict->bufs[1] = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
    if (!dict->bufs[0] || (dict->dual && !dict->bufs[1])) {
      freeAll(dict);
      return 1;
    }
  }
  dict->current = 0;
  dict->keepBytes = keepBytes;
  dict->doneTo = dict->fillTo = 0;
  dict->capacity = capacity;
  dict->sinceReset = 0;
  // A resetSpan of 0 selects 2 GiB; widening before the multiplication keeps the product from
  // wrapping where size_t has 32 bits.
  dict->resetBytes = resetSpan ? uint64_t(resetSpan) * capacity : uint64_t(1) << 31;
  if (!withHash) {
    if (dict->hashState) XXH32_freeState(dict->hashState);
    dict->hashState = nullptr;
  } else {
    if (!dict->hashState) dict->hashState = XXH32_createState();
    if (!dict->hashState) {
      freeAll(dict);
      return 1;
    }
    XXH32_reset(dict->hashState, 0);
  }
  return 0;
}

void DICT_destruct(DICT_Buffer* dict) { freeAll(dict); }

size_t DICT_size(const DICT_Buffer* dict) { return size_t(dict->capacity); }

size_t DICT_get(DICT_Buffer* dict, void** dst) {
  // Shifting may change both current and fillTo, so it has to come before the address and the room
  // are computed.
  DICT_shift(dict);
  *dst = dict->bufs[dict->current] + dict->fillTo;
  return size_t(dict->capacity - dict->fillTo);
}

int DICT_update(DICT_Buffer* dict, size_t added) {
  dict->fillTo += added;
  return dict->fillTo == dict->capacity;
}

void DICT_put(DICT_Buffer* dict, FL2_InSpan* input) {
  const size_t n = std::min<size_t>(size_t(dict->capacity - dict->fillTo), input->size - input->pos);
  if (n) memcpy(dict->bufs[dict->current] + dict->fillTo, static_cast<const uint8_t*>(input->src) + input->pos, n);
  dict->fillTo += n;
  input->pos += n;
}

size_t DICT_availSpace(const DICT_Buffer* dict) { return size_t(dict->capacity - dict->fillTo); }

int DICT_hasUnprocessed(const DICT_Buffer* dict) { return dict->doneTo < dict->fillTo; }

void DICT_getBlock(DICT_Buffer* dict, FL2_DataBlock* block) {
  block->data = dict->bufs[dict->current];
  block->start = dict->doneTo;
  block->end = dict->fillTo;
  const uint64_t fresh = dict->fillTo - dict->doneTo;
  // Hashing here, before doneTo advances, takes each input byte once and in order; history carried
  // over by a shift lies below doneTo and is not hashed again.
  if (dict->hashState && fresh) XXH32_update(dict->hashState, block->data + dict->doneTo, size_t(fresh));
  dict->sinceReset += fresh;
  dict->doneTo = dict->fillTo;
}

// Predicts, without changing anything, whether DICT_shift would move or drop data, so the
// conditions of the two must stay in step.
int DICT_needShift(const DICT_Buffer* dict) {
  if (dict->doneTo < dict->fillTo) return 0;
  if (resetDue(dict)) return dict->doneTo == dict->fillTo;
  return dict->doneTo == dict->fillTo && (dict->keepBytes == 0 || dict->doneTo >= dict->keepBytes + 16);
}

int DICT_async(const DICT_Buffer* dict) { return int(dict->dual); }

void DICT_shift(DICT_Buffer* dict) {
  if (dict->doneTo < dict->fillTo) return;
  if (resetDue(dict) || dict->keepBytes == 0) {
    // The next block starts with no history and a dictionary reset.
    dict->doneTo = dict->fillTo = dict->sinceReset = 0;
    if (dict->dual) dict->current ^= 1;
    return;
  }
  // With less than 16 bytes beyond the history, the rounded shift would be 0.
  if (dict->fillTo < dict->keepBytes + 16) return;
  // Keep between keepBytes and keepBytes + 15 bytes so that every block
  // starts a multiple of 16 bytes after the last reset.
  const uint64_t shift = (dict->fillTo - dict->keepBytes) & ~uint64_t(15);
  // For fillTo 1000 and keepBytes 100, shift is 900 rounded down to 896, and kept is 104.
  const size_t kept = size_t(dict->fillTo - shift);
  uint8_t* from = dict->bufs[dict->current] + shift;
  if (dict->dual) {
    dict->current ^= 1;
    memcpy(dict->bufs[dict->current], from, kept);
  } else {
    // Source and destination share one buffer here and can overlap, which memcpy does not allow.
    memmove(dict->bufs[dict->current], from, kept);
  }
  dict->doneTo = dict->fillTo = kept;
}

// Needs a hash state, so call it only after DICT_init with withHash set; it covers only bytes
// already passed through DICT_getBlock.
uint32_t DICT_getDigest(const DICT_Buffer* dict) { return XXH32_digest(dict->hashState); }

size_t DICT_memUsage(const DICT_Buffer* dict) { return size_t((dict->dual + 1) * dict->capacity); }
