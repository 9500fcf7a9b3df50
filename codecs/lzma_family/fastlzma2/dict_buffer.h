// The input buffer of a compression stream: input collects in a buffer of
// the dictionary size; when it is full (or flushed) the bytes not yet handed
// over become a block whose history is what stayed at the front of the buffer.
// In dual mode two buffers are used in turn.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <xxhash.h>

#include "fl2_spans.h"
#include "radix_mf.h"

struct DICT_Buffer {
  uint8_t* bufs[2];     // the second exists only in dual mode
  uint64_t current;     // index of the buffer in use
  uint64_t dual;        // 1: two buffers used in turn
  uint64_t keepBytes;   // history carried into the next block
  uint64_t doneTo;      // bytes already handed to compression
  uint64_t fillTo;      // bytes present
  uint64_t capacity;    // buffer size (the stream's dictionary size)
  uint64_t sinceReset;  // bytes handed over since the last dictionary reset
  uint64_t resetBytes;  // bytes between dictionary resets
  XXH32_state_t* hashState;  // over all input, or none without a checksum
};


int DICT_construct(DICT_Buffer* dict, int dual);
// Returns 1 when an allocation fails (the buffers and hash state are then freed), else 0.
int DICT_init(DICT_Buffer* dict, size_t capacity, size_t keepBytes, unsigned resetSpan, int withHash);
void DICT_destruct(DICT_Buffer* dict);
size_t DICT_size(const DICT_Buffer* dict);
// Shifts first when everything is handed over; stores the free room's address and returns its size.
size_t DICT_get(DICT_Buffer* dict, void** dst);
// Records bytes written into the room DICT_get gave; returns whether the buffer is full.
int DICT_update(DICT_Buffer* dict, size_t added);
void DICT_put(DICT_Buffer* dict, FL2_InSpan* input);
size_t DICT_availSpace(const DICT_Buffer* dict);
int DICT_hasUnprocessed(const DICT_Buffer* dict);
void DICT_getBlock(DICT_Buffer* dict, FL2_DataBlock* block);
int DICT_needShift(const DICT_Buffer* dict);
int DICT_async(const DICT_Buffer* dict);
void DICT_shift(DICT_Buffer* dict);
uint32_t DICT_getDigest(const DICT_Buffer* dict);
size_t DICT_memUsage(const DICT_Buffer* dict);
