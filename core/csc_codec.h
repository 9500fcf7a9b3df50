// The csc row's memory streams: csc sees a pointer to one of these records
// as its read or write stream and calls the first member with the record
// itself.
#pragma once

#include <cstdint>

#include "csc.h"

struct stdio_stream {
  union {
    CSCReadStream read;
    CSCWriteStream write;
  } callback;
  uint8_t* cursor;
  uint64_t count;     // read: bytes left to read; write: bytes written so far
  uint64_t capacity;  // write: the most bytes the buffer takes
};

// Copies up to *size unread bytes, lowers *size to the number copied; 0.
int32_t stdio_read(CSCReadStream* self, void* buf, uint64_t* size);
// Copies size bytes and returns size; a write that would pass the capacity
// takes nothing and returns 0, which csc reports as a write failure.
uint64_t stdio_write(CSCWriteStream* self, const void* buf, uint64_t size);
