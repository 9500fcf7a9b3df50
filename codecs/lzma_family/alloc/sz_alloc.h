// The allocator record of the LZMA-family codecs (the lzma codec and csc).
// Every member is called with the address of the record it was read from, so
// a caller may place the record at the start of a larger object with state.
// Free must accept a null block and do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ISzAlloc ISzAlloc;
struct ISzAlloc {
  void* (*Alloc)(const ISzAlloc* self, uint64_t size);
  void (*Free)(const ISzAlloc* self, void* address);
};

#ifdef __cplusplus
}
#endif
