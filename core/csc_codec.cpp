// csc row: the 10-byte property header, then csc's block stream, written and
// read through memory streams over the benchmark's buffers.
#include "core/csc_codec.h"

#include <algorithm>
#include <cstring>

#include "core/compressors.h"

namespace {
// The size of the property block at the front of a compressed chunk; both directions step over it
// to reach the block stream.
constexpr uint64_t kHeader = CSC_PROP_SIZE;
constexpr uint64_t kDefaultDict = 64u << 20;
}  // namespace

// The cast works because the callback union is the first member of the record. At the end of the
// input n is 0, so the call still returns 0 and *size alone tells csc that nothing is left.
int32_t stdio_read(CSCReadStream* self, void* buf, uint64_t* size) {
  auto* s = reinterpret_cast<stdio_stream*>(self);
  const uint64_t n = std::min(*size, s->count);
  if (n) std::memcpy(buf, s->cursor, size_t(n));
  s->cursor += n;
  s->count -= n;
  *size = n;
  return 0;
}

uint64_t stdio_write(CSCWriteStream* self, const void* buf, uint64_t size) {
  auto* s = reinterpret_cast<stdio_stream*>(self);
  // Comparing with the room left avoids the wrap that count + size could make; count never passes
  // capacity, so the subtraction cannot go below 0.
  if (size > s->capacity - s->count) return 0;
  if (size) std::memcpy(s->cursor, buf, size_t(size));
  s->cursor += size;
  s->count += size;
  return size;
}

int64_t quindle_csc_compress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t level,
                             int64_t extra, void*) {
  if (outsize < kHeader) return 0;
  // No dictionary larger than the chunk is asked for: with no extra parameter, a 1,000,000-byte
  // chunk gets 1,000,000 rather than 64 MiB.
  const uint64_t dict = std::min<uint64_t>(extra > 0 ? uint64_t(extra) : kDefaultDict, insize);
  CSCProps props;
  std::memset(&props, 0, sizeof(props));
  CSCEncProps_Init(&props, uint32_t(std::min<uint64_t>(dict, UINT32_MAX)), int(level));
  CSCEnc_WriteProperties(&props, out, 0);
  stdio_stream src{}, dst{};
  src.callback.read.Read = stdio_read;
  src.cursor = const_cast<uint8_t*>(in);
  src.count = insize;
  dst.callback.write.Write = stdio_write;
  // The stream starts behind the header, so dst.count leaves the header out and the return value
  // adds it.
  dst.cursor = out + kHeader;
  dst.count = 0;
  dst.capacity = outsize - kHeader;
  CSCEncHandle h = CSCEnc_Create(&props, &dst.callback.write, nullptr);
  if (!h) return 0;
  int r = CSCEnc_Encode(h, &src.callback.read, nullptr);
  if (r >= 0) r = CSCEnc_Encode_Flush(h);
  // The handle is released before r is tested, so a failed encode frees it too.
  CSCEnc_Destroy(h);
  if (r < 0) return 0;
  return int64_t(kHeader + dst.count);
}

int64_t quindle_csc_decompress(const uint8_t* in, uint64_t insize, uint8_t* out, uint64_t outsize, int64_t,
                               int64_t, void*) {
  if (insize < kHeader) return -1;
  CSCProps props;
  std::memset(&props, 0, sizeof(props));
  CSCDec_ReadProperties(&props, in);
  stdio_stream src{}, dst{};
  src.callback.read.Read = stdio_read;
  src.cursor = const_cast<uint8_t*>(in + kHeader);
  src.count = insize - kHeader;
  dst.callback.write.Write = stdio_write;
  dst.cursor = out;
  dst.capacity = outsize;
  CSCDecHandle h = CSCDec_Create(&props, &src.callback.read, nullptr);
  if (!h) return -1;
  const int r = CSCDec_Decode(h, &dst.callback.write, nullptr);
  CSCDec_Destroy(h);
  if (r < 0) return r;
  return int64_t(dst.count);
}
