// csc: an LZ77 and range-coder stream compressor. The caller hands it stream
// records for its input and output; every member is called with the address
// of the record it was read from, so a caller may place the record at the
// start of a larger object that holds its cursor.
#pragma once

#include <stdint.h>

#include "sz_alloc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CSCReadStream CSCReadStream;
struct CSCReadStream {
  // On entry *size is the room in buf; the callee stores up to that many
  // bytes and sets *size to the number stored (0: the data has ended).
  // A negative result is an error.
  int32_t (*Read)(CSCReadStream* self, void* buf, uint64_t* size);
};

typedef struct CSCWriteStream CSCWriteStream;
struct CSCWriteStream {
  // Returns the number of bytes taken: fewer than size is a write failure;
  // the all-ones value stops decoding without an error.
  uint64_t (*Write)(CSCWriteStream* self, const void* buf, uint64_t size);
};

typedef struct CSCProgress CSCProgress;
struct CSCProgress {
  int (*Progress)(CSCProgress* self, uint64_t in_bytes, uint64_t out_bytes);
};

// The heap allocator used when a caller passes no allocator.
extern ISzAlloc* default_alloc;

#ifdef __cplusplus
}
#endif
