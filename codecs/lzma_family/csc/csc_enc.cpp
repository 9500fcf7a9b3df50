// The encoder's C interface: properties, header and handle.
#include <algorithm>
#include <new>

#include "csc.h"
#include "csc_common.h"
#include "csc_encoder_main.h"
#include "csc_memio.h"

namespace {

using namespace csc;

struct CSCEncInstance {
  CSCEncoder* encoder;
  MemIO* io;
  ISzAlloc* alloc;
  uint32_t segment_size;
};

constexpr uint64_t kMinWindow = 32768;
constexpr uint64_t kMaxWindow = 1u << 30;
constexpr uint32_t kMiB = 1u << 20;

// Hash size class of the clamped window size.
uint32_t hash_bits(uint64_t w) {
  // Floor of log2, plus one: 32768 gives 31 - 16 + 1 = 16, and the top of this range, 524287,
  // gives 19, one below the next class.
  if (w < 512 * 1024) return 31 - uint32_t(__builtin_clz(uint32_t(w))) + 1;
  if (w < kMiB) return 20;
  if (w <= 4 * uint64_t(kMiB)) return 21;
  if (w <= 16 * uint64_t(kMiB)) return 22;
  if (w <= 64 * uint64_t(kMiB)) return 23;
  if (w <= 256 * uint64_t(kMiB)) return 24;
  return 25;
}

}  // namespace

extern "C" {

void CSCEncProps_Init(CSCProps* p, uint32_t dict_size, int level) {
  level = std::clamp(level, 1, 5);
  // The sum wraps for requests near 4 GiB: 0xFFFFFFFF becomes 10239, which the clamp then raises
  // to 32768.
  const uint32_t requested = dict_size + 10240;  // 32-bit on purpose
  const uint64_t w = std::clamp<uint64_t>(requested, kMinWindow, kMaxWindow);
  const uint32_t h = hash_bits(w);
  p->window_size = w;
  p->stream_block_size = 65536;
  p->segment_size = 2 * kMiB;
  p->tree_bits = uint8_t(h);
  p->delta_on = p->text_on = p->exe_on = 1;
  uint64_t nodes;
  // The node count grows more slowly as the window does: one per byte up to 16 MiB, then one per
  // 2, 4 and 8 bytes. The pieces meet at their limits: 64 MiB gives 16 + 48 / 2 = 40 Mi nodes, the
  // base of the next branch.
  if (w <= 16 * uint64_t(kMiB))
    nodes = w;
  else if (w <= 64 * uint64_t(kMiB))
    nodes = 16 * uint64_t(kMiB) + (w - 16 * uint64_t(kMiB)) / 2;
  else if (w <= 256 * uint64_t(kMiB))
    nodes = 40 * uint64_t(kMiB) + (w - 64 * uint64_t(kMiB)) / 4;
  else
    nodes = 88 * uint64_t(kMiB) + (w - 256 * uint64_t(kMiB)) / 8;
  struct Row {
    uint8_t ways, bits_minus, nice, parser;
  };
  // One row per level. Levels 1 and 2 use the lazy parser, 3 to 5 the price-based one. Level 5 has
  // no buckets and relies on the tree, whose node count is zero at the other levels.
  static const Row rows[5] = {{1, 0, 32, 2}, {8, 2, 24, 2}, {2, 0, 16, 3}, {8, 2, 24, 3}, {0, 1, 48, 3}};
  const Row& r = rows[level - 1];
  p->bucket_ways = r.ways;
  p->bucket_bits = uint8_t(h - r.bits_minus);
  p->nice_length = r.nice;
  p->parser = r.parser;
  p->tree_nodes = level == 5 ? uint32_t(nodes) : 0;
  if (level == 5) p->tree_depth = 32;
}

// Tables count four bytes an entry: 8 ways with 20 bucket bits add 4 * (8 << 20) = 32 MiB. A zero
// tree_nodes or bucket_ways drops its table from the sum.
uint64_t CSCEnc_EstMemUsage(const CSCProps* p) {
  uint64_t m = p->window_size + 2 * uint64_t(p->stream_block_size);
  if (p->tree_nodes) m += 4 * ((uint64_t(1) << p->tree_bits) + 2 * uint64_t(p->tree_nodes));
  if (p->bucket_ways) m += 4 * (uint64_t(p->bucket_ways) << p->bucket_bits);
  return m + 2949120;
}

// Must match CSCDec_ReadProperties byte for byte. Block and segment size get 24 bits each, which
// is why CSCEnc_Create refuses larger ones.
void CSCEnc_WriteProperties(const CSCProps* p, uint8_t* out, int) {
  const uint32_t w = uint32_t(p->window_size);
  out[0] = uint8_t(w >> 24);
  out[1] = uint8_t(w >> 16);
  out[2] = uint8_t(w >> 8);
  out[3] = uint8_t(w);
  out[4] = uint8_t(p->stream_block_size >> 16);
  out[5] = uint8_t(p->stream_block_size >> 8);
  out[6] = uint8_t(p->stream_block_size);
  out[7] = uint8_t(p->segment_size >> 16);
  out[8] = uint8_t(p->segment_size >> 8);
  out[9] = uint8_t(p->segment_size);
}

CSCEncHandle CSCEnc_Create(const CSCProps* p, CSCWriteStream* out, ISzAlloc* a) {
  if (!a) a = default_alloc;
  // Only what the 10-byte header can carry decodes again.
  if (p->window_size < kMinWindow || p->window_size > kMaxWindow || p->stream_block_size == 0 ||
      p->stream_block_size >= (1u << 24) || p->segment_size == 0 || p->segment_size >= (1u << 24))
    return nullptr;
  auto* inst = static_cast<CSCEncInstance*>(alloc_bytes(a, sizeof(CSCEncInstance)));
  if (!inst) return nullptr;
  inst->alloc = a;
  inst->segment_size = p->segment_size;
  inst->io = static_cast<MemIO*>(alloc_bytes(a, sizeof(MemIO)));
  inst->encoder = static_cast<CSCEncoder*>(alloc_bytes(a, sizeof(CSCEncoder)));
  if (inst->io && inst->encoder) {
    inst->io->Init(out, p->stream_block_size, a);
    if (inst->encoder->Init(p, inst->io, a) == 0) return inst;
  }
  free_bytes(a, inst->encoder);
  free_bytes(a, inst->io);
  free_bytes(a, inst);
  return nullptr;
}

// A read that returns bytes becomes one segment, and an empty one ends the loop. The stream is not
// finished here: CSCEnc_Encode_Flush must follow to write the end block.
int CSCEnc_Encode(CSCEncHandle h, CSCReadStream* in, CSCProgress* progress) {
  auto* inst = static_cast<CSCEncInstance*>(h);
  auto* buf = static_cast<uint8_t*>(alloc_bytes(inst->alloc, inst->segment_size));
  if (!buf) return CSC_E_FAIL;
  uint64_t total = 0;
  int result = 0;
  for (;;) {
    uint64_t size = inst->segment_size;
    // size carries the room offered in and the bytes read out, so it is set again on every round.
    const int32_t r = in->Read(in, buf, &size);
    if (r < 0) {
      result = CSC_E_READ;
      break;
    }
    if (size == 0) {
      result = r;
      break;
    }
    total += size;
    try {
      // The filters rewrite buf in place, so its contents are spent after this call.
      inst->encoder->Compress(buf, uint32_t(size));
    } catch (const Error& e) {
      result = e.code;
    }
    if (progress) progress->Progress(progress, total, inst->encoder->GetCompressedSize());
    if (result < 0) break;
  }
  free_bytes(inst->alloc, buf);
  return result;
}

int CSCEnc_Encode_Flush(CSCEncHandle h) {
  auto* inst = static_cast<CSCEncInstance*>(h);
  try {
    // The end block must enter the coder before the flush that pushes it out.
    inst->encoder->WriteEOF();
    inst->encoder->Flush();
  } catch (const Error& e) {
    return e.code;
  }
  return 0;
}

void CSCEnc_Destroy(CSCEncHandle h) {
  auto* inst = static_cast<CSCEncInstance*>(h);
  if (!inst) return;
  inst->encoder->Destroy();
  free_bytes(inst->alloc, inst->encoder);
  free_bytes(inst->alloc, inst->io);
  free_bytes(inst->alloc, inst);
}

}  // extern "C"
