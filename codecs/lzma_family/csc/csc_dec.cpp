/*
 * Decodes a stream block by block: an integer gives the type, a payload follows, and a closing
 * integer tells whether the coded segment ends there. LZ payloads are built in a circular window
 * and copied out of it; the others are decoded into the output and then copied into the window, so
 * that later matches can reach them. Filters are undone in the output buffer. The C functions wrap
 * this in a handle: read the properties, create, decode until a block yields no bytes, destroy.
 */
#include "csc_dec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "platform/memory.h"

namespace csc {

int CSCDecoder::Init(MemIO* m, uint32_t size, ISzAlloc* a) {
  alloc = a;
  io = m;
  window_size = size;
  wnd_pos = 0;
  // Distance 0 makes source and destination coincide, so a repeat match read before any real match
  // copies bytes onto themselves.
  std::memset(reps, 0, sizeof(reps));
  filters = nullptr;
  // Zero-filled: a corrupt stream that copies from never-written positions
  // reads zeros. Straight from the system, so that only the part a stream
  // reaches is ever touched.
  window = static_cast<uint8_t*>(platform::map_zeroed(size_t(size) + 8));
  if (!window) return -1;
  if (sd.Init(m, a) != 0) {
    platform::unmap_zeroed(window, size_t(window_size) + 8);
    window = nullptr;
    return -1;
  }
  int r;
  try {
    r = sd.StartSegment();
  } catch (const Error&) {
    r = -1;
  }
  filters = r == 0 ? static_cast<Filters*>(alloc_bytes(a, sizeof(Filters))) : nullptr;
  if (!filters) {
    sd.Destroy();
    platform::unmap_zeroed(window, size_t(window_size) + 8);
    window = nullptr;
    return -1;
  }
  filters->Init(a);
  return 0;
}

void CSCDecoder::Destroy() {
  if (filters) {
    filters->Destroy();
    free_bytes(alloc, filters);
    filters = nullptr;
  }
  sd.Destroy();
  platform::unmap_zeroed(window, size_t(window_size) + 8);
  window = nullptr;
}

void CSCDecoder::lz_copy2dict(const uint8_t* bytes, uint32_t n) {
  for (uint32_t done = 0; done < n;) {
    // A piece stops at the window's end at the latest. With a 32768-byte window at position 30000,
    // 5000 bytes go in as 2768, then 2232 from position 0.
    const uint32_t piece = std::min({8192u, n - done, window_size - wnd_pos});
    std::memcpy(window + wnd_pos, bytes + done, piece);
    wnd_pos += piece;
    if (wnd_pos >= window_size) wnd_pos = 0;
    done += piece;
  }
}

int CSCDecoder::lz_decode(uint8_t* out, uint32_t* produced, uint32_t cap) {
  uint32_t flushed = 0;           // bytes already copied to out
  uint32_t start = wnd_pos;       // window position of the first unflushed byte
  // Bytes produced by this call so far. Literals and matches are both checked before they are
  // written, so this stays within cap and cap - pending() below cannot wrap.
  auto pending = [&] { return flushed + (wnd_pos - start); };
  auto flush = [&] {
    std::memcpy(out + flushed, window + start, wnd_pos - start);
    flushed += wnd_pos - start;
    start = wnd_pos;
  };
  for (;;) {
    Symbol s;
    sd.DecodeSymbol(&s);
    uint32_t len, dist;
    switch (s.kind) {
      case SymbolKind::kLiteral:
        if (pending() >= cap) return CSC_E_CORRUPT;
        window[wnd_pos++] = uint8_t(s.value);
        // The unflushed bytes must be contiguous for the single memcpy, so they are copied out
        // before the position wraps.
        if (wnd_pos == window_size) {
          flush();
          wnd_pos = start = 0;
        }
        continue;
      case SymbolKind::kEnd:
        flush();
        *produced = flushed;
        return 0;
      case SymbolKind::kShortRep:
        len = 1;
        dist = reps[0];
        break;
      case SymbolKind::kRepMatch: {
        len = s.len_code + 2;
        dist = reps[s.value];
        // Moves the chosen distance to the front: value 2 turns {10, 20, 30, 40} into {30, 10, 20,
        // 40}. The encoder's next_reps makes the same change, and the two lists must stay equal.
        for (uint32_t k = s.value; k > 0; --k) reps[k] = reps[k - 1];
        reps[0] = dist;
        break;
      }
      case SymbolKind::kMatch:
      default:
        len = s.len_code + 2;
        dist = s.value + 1;
        reps[3] = reps[2];
        reps[2] = reps[1];
        reps[1] = reps[0];
        reps[0] = dist;
        break;
    }
    // A distance beyond the window has no source in it.
    if (dist > window_size) return CSC_E_CORRUPT;
    // The window is circular: with 32768 bytes, distance 300 at position 100 starts at 32568.
    const uint32_t src = wnd_pos >= dist ? wnd_pos - dist : wnd_pos + window_size - dist;
    // Neither source nor destination may cross the window's end, and the output must have room for
    // the whole match.
    if (len > window_size - src || len > window_size - wnd_pos || len > cap - pending()) return CSC_E_CORRUPT;
    uint8_t* d = window + wnd_pos;
    const uint8_t* sp = window + src;
    // Must go byte by byte, since later bytes read what earlier ones wrote: distance 3 and length
    // 8 turn abc into abcabcab.
    if (sp < d && uint32_t(d - sp) < len) {
      // Overlapping forward copy: repeats the last dist bytes.
      for (uint32_t i = 0; i < len; ++i) d[i] = sp[i];
    } else if (len <= 16 && (sp > d ? uint32_t(sp - d) : uint32_t(d - sp)) >= 16) {
      // Short and apart: whole words, exactly len bytes (the bytes just
      // past the copy may still be sources of later matches).
      if (len >= 8) {
        // The two copies overlap to cover 8 to 16 bytes: length 11 writes bytes 0-7 and 3-10.
        mem::copy8(d, sp);
        mem::copy8(d + len - 8, sp + len - 8);
      } else if (len >= 4) {
        std::memcpy(d, sp, 4);
        std::memcpy(d + len - 4, sp + len - 4, 4);
      } else {
        for (uint32_t i = 0; i < len; ++i) d[i] = sp[i];
      }
    } else {
      std::memmove(d, sp, len);
    }
    wnd_pos += len;
    // Read before the wrap below, as wnd_pos - 1 would underflow at position 0.
    sd.lit_ctx = window[wnd_pos - 1];
    if (wnd_pos == window_size) {
      flush();
      wnd_pos = start = 0;
    }
  }
}

int CSCDecoder::Decompress(uint8_t* out, uint32_t* produced, uint32_t cap) {
  *produced = 0;
  const uint32_t type = sd.DecodeInt();
  last_type = type;
  uint32_t n = 0;
  int r = 0;
  switch (type) {
    case CSC_BLK_LZ:
      r = lz_decode(out, &n, cap);
      break;
    case CSC_BLK_TEXT:
      sd.DecodeInt();  // the block length; the LZ symbols carry it as well
      r = lz_decode(out, &n, cap);
      // The window keeps the filtered bytes, because the encoder too runs its LZ stage after this
      // filter; just out is restored.
      if (r == 0) filters->Inverse_Dict(out, n);
      break;
    case CSC_BLK_EXE:
      r = lz_decode(out, &n, cap);
      if (r == 0) filters->Inverse_E89(out, n);
      break;
    case CSC_BLK_LITERALS:
    case CSC_BLK_STORED:
      n = sd.DecodeInt();
      if (n > cap) return CSC_E_FAIL;
      if (type == CSC_BLK_LITERALS)
        sd.decode_literals(out, n);
      else
        sd.decode_stored(out, n);
      lz_copy2dict(out, n);
      break;
    case CSC_BLK_END:
      break;
    case CSC_BLK_DELTA + 0:
    case CSC_BLK_DELTA + 1:
    case CSC_BLK_DELTA + 2:
    case CSC_BLK_DELTA + 3:
    case CSC_BLK_DELTA + 4:
      n = sd.DecodeInt();
      if (n > cap) return CSC_E_FAIL;
      r = sd.decode_rle(out, n);
      if (r == 0) {
        filters->Inverse_Delta(out, n, DltIndex[type - CSC_BLK_DELTA]);
        // Here the window takes the restored bytes, since the encoder enters them before applying
        // the delta.
        lz_copy2dict(out, n);
      }
      break;
    default:
      return CSC_E_CORRUPT;
  }
  if (r != 0) return r;
  if (sd.DecodeInt() == 1 && sd.NextSegment() != 0) return CSC_E_FAIL;
  *produced = n;
  return 0;
}

}  // namespace csc

// ---- the decoder's C interface ----

namespace {

using namespace csc;

struct CSCDecInstance {
  CSCDecoder* decoder;
  MemIO* io;
  ISzAlloc* alloc;
  uint32_t segment_size;
};

}  // namespace

extern "C" {

// Big-endian header of ten bytes: four for the window, three each for block and segment size.
// Bytes 00 20 00 00 give a window of 2 MiB.
void CSCDec_ReadProperties(CSCProps* p, const uint8_t* in) {
  p->window_size = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  p->stream_block_size = uint32_t(in[4]) << 16 | uint32_t(in[5]) << 8 | in[6];
  p->segment_size = uint32_t(in[7]) << 16 | uint32_t(in[8]) << 8 | in[9];
}

CSCDecHandle CSCDec_Create(const CSCProps* p, CSCReadStream* in, ISzAlloc* a) {
  if (p->window_size < 32768 || p->window_size > (1u << 30)) return nullptr;
  if (!a) a = default_alloc;
  auto* inst = static_cast<CSCDecInstance*>(alloc_bytes(a, sizeof(CSCDecInstance)));
  if (!inst) return nullptr;
  inst->alloc = a;
  inst->segment_size = p->segment_size;
  inst->io = static_cast<MemIO*>(alloc_bytes(a, sizeof(MemIO)));
  inst->decoder = static_cast<CSCDecoder*>(alloc_bytes(a, sizeof(CSCDecoder)));
  if (inst->io && inst->decoder) {
    inst->io->Init(in, p->stream_block_size, a);
    if (inst->decoder->Init(inst->io, uint32_t(p->window_size), a) == 0) return inst;
    inst->io->Destroy();
  }
  free_bytes(a, inst->decoder);
  free_bytes(a, inst->io);
  free_bytes(a, inst);
  return nullptr;
}

int CSCDec_Decode(CSCDecHandle h, CSCWriteStream* out, CSCProgress* progress) {
  auto* inst = static_cast<CSCDecInstance*>(h);
  // default_alloc returns null for zero bytes, which would look like a failed allocation.
  auto* buf = static_cast<uint8_t*>(alloc_bytes(inst->alloc, inst->segment_size ? inst->segment_size : 1));
  if (!buf) return CSC_E_FAIL;
  uint64_t total = 0;
  int result = 0;
  for (;;) {
    uint32_t n = 0;
    try {
      result = inst->decoder->Decompress(buf, &n, inst->segment_size);
    } catch (const Error& e) {
      result = e.code;
    }
    if (result < 0 || n == 0) break;
    total += n;
    if (progress) progress->Progress(progress, inst->decoder->consumed(), total);
    const uint64_t w = out->Write(out, buf, n);
    // A writer returning all ones stops decoding without an error, while a short count is reported
    // as CSC_E_WRITE.
    if (w == ~uint64_t(0)) break;
    if (w < n) {
      result = CSC_E_WRITE;
      break;
    }
  }
  free_bytes(inst->alloc, buf);
  return result;
}

void CSCDec_Destroy(CSCDecHandle h) {
  auto* inst = static_cast<CSCDecInstance*>(h);
  if (!inst) return;
  inst->decoder->Destroy();
  inst->io->Destroy();
  free_bytes(inst->alloc, inst->decoder);
  free_bytes(inst->alloc, inst->io);
  free_bytes(inst->alloc, inst);
}

}  // extern "C"
