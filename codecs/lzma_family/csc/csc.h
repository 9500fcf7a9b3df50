// csc: an LZ77 and range-coder stream compressor. The caller hands it stream
// records for its input and output; every member is called with the address
// of the record it was read from, so a caller may place the record at the
// start of a larger object that holds its cursor.
#pragma once

#include <stdint.h>

#include "csc_props.h"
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

// Result codes of the entry points below.
#define CSC_E_FAIL_CODE (-1)     // oversized or malformed special block, missing blocks at a segment start
#define CSC_E_CORRUPT_CODE (-96) // unknown block type, LZ data outside the window or the output buffer
#define CSC_E_WRITE_CODE (-97)   // a Write took fewer bytes than given
#define CSC_E_READ_CODE (-98)    // Read failed, or the next block of a stream cannot be read

#define CSC_PROP_SIZE 10

typedef void* CSCEncHandle;
typedef void* CSCDecHandle;

// Fills every property for a dictionary size and a level (1 to 5; others
// are clamped).
void CSCEncProps_Init(CSCProps* props, uint32_t dict_size, int level);
uint64_t CSCEnc_EstMemUsage(const CSCProps* props);
// The 10-byte header: window size (4 bytes), block size (3), segment size
// (3), big-endian. The header is the caller's to place before the stream.
void CSCEnc_WriteProperties(const CSCProps* props, uint8_t* out, int unused);
// Null when memory is short or the props cannot be written into a
// decodable header.
CSCEncHandle CSCEnc_Create(const CSCProps* props, CSCWriteStream* out, ISzAlloc* alloc);
// Compresses everything Read delivers; 0 or a negative code. May be called
// more than once before the flush.
int CSCEnc_Encode(CSCEncHandle h, CSCReadStream* in, CSCProgress* progress);
int CSCEnc_Encode_Flush(CSCEncHandle h);
void CSCEnc_Destroy(CSCEncHandle h);

void CSCDec_ReadProperties(CSCProps* props, const uint8_t* in);
// Null when the window size is outside [32 KiB, 1 GiB], memory is short or
// the first blocks cannot be read.
CSCDecHandle CSCDec_Create(const CSCProps* props, CSCReadStream* in, ISzAlloc* alloc);
// Decodes to the end of the stream; 0 or a negative code.
int CSCDec_Decode(CSCDecHandle h, CSCWriteStream* out, CSCProgress* progress);
void CSCDec_Destroy(CSCDecHandle h);

#ifdef __cplusplus
}
#endif
