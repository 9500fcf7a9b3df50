// pithy compressor and checking decoder.
//
// Stream: the decompressed length as a varint (at most 5 bytes, the fifth
// at most 15), then instructions, then four zero bytes. Tag kinds (t & 3):
//   0 literal: (t >> 2) + 1 bytes, or for t >> 2 = 60..63 a 1..4-byte length - 1
//   1 copy: length ((t >> 2) & 7) + 4, offset (t >> 5) << 8 | next byte
//   2 copy: 2-byte offset; length (t >> 2) + 1, or 63 + byte (t = 250), or 16 bits (t = 254)
//   3 copy: 3-byte offset; lengths as kind 2 with t = 251 and t = 255
#include "pithy.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/mem.h"

namespace {

constexpr size_t kMaxInput = 0xDB6DB6BEu;
constexpr uint32_t kMaxDistance = 0xFFFFD;  // 1,048,573
constexpr size_t kStackEntries = 16384;      // smaller tables live on the stack

// Per tag byte: the length the tag gives by itself (low byte), the offset's
// high bits for kind 1 (bits 8-10), and how many bytes follow the tag (bits 11-13).
constexpr std::array<uint16_t, 256> make_char_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned kind = c & 3, len = 0, high = 0, extra = 0;
    if (kind == 0) {
      len = (c >> 2) < 60 ? (c >> 2) + 1 : 1;
      extra = (c >> 2) < 60 ? 0 : (c >> 2) - 59;
    } else if (kind == 1) {
      len = ((c >> 2) & 7) + 4;
      high = c >> 5;
      extra = 1;
    } else {
      len = (c >> 2) + 1;
      extra = kind;
    }
    t[c] = uint16_t(len | high << 8 | extra << 11);
  }
  return t;
}

constexpr std::array<uint16_t, 256> pithy_charTable = make_char_table();

// The offset bytes after a tag, by kind (t & 3): none for literals, then 1, 2 or 3.
constexpr uint32_t kOffsetMask[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// While more than this many bytes remain in both buffers, an instruction with
// a tag below 240 cannot reach either end: it reads at most 65 bytes (the tag
// and up to 60 literal bytes in 16-byte moves) and writes at most 75 (up to 60
// bytes and the 15-byte overrun of the wide copies).
constexpr size_t kFastMargin = 80;

inline uint32_t hash(const uint8_t* p, int shift) { return (mem::load32(p) * 0x1E35A7BDu) >> shift; }

struct writer {
  uint8_t* op;
  uint8_t* const end;
  bool room(size_t n) const { return size_t(end - op) >= n; }
};

// Literal run [from, from + len), len >= 1.
bool emit_literals(writer& w, const uint8_t* from, size_t len) {
  if (!w.room(len + 5)) return false;
  size_t n = len - 1;
  if (n < 60) {
    *w.op++ = uint8_t(n << 2);
  } else {
    int bytes = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
    *w.op++ = uint8_t((59 + bytes) << 2);
    for (int i = 0; i < bytes; ++i) *w.op++ = uint8_t(n >> (8 * i));
  }
  std::memcpy(w.op, from, len);
  w.op += len;
  return true;
}

// One copy piece whose length fits its field (1..65,535, at least 4 for kind 1).
void emit_piece(writer& w, uint32_t d, uint32_t len) {
  const bool near = d <= 0xFFFF;
  uint8_t* op = w.op;
  if (len >= 4 && len <= 11 && d <= 2047) {
    *op++ = uint8_t(1 | (len - 4) << 2 | (d >> 8) << 5);
    *op++ = uint8_t(d);
    w.op = op;
    return;
  }
  uint8_t tag;
  int extra = 0;
  if (len <= 62) tag = uint8_t((len - 1) << 2);
  else if (len <= 318) tag = 62 << 2, extra = 1;
  else tag = 63 << 2, extra = 2;
  *op++ = uint8_t(tag | (near ? 2 : 3));
  *op++ = uint8_t(d);
  *op++ = uint8_t(d >> 8);
  if (!near) *op++ = uint8_t(d >> 16);
  if (extra == 1) *op++ = uint8_t(len - 63);
  if (extra == 2) {
    *op++ = uint8_t(len);
    *op++ = uint8_t(len >> 8);
  }
  w.op = op;
}

bool emit_copy(writer& w, uint32_t d, size_t len) {
  while (len > 65538) {
    if (!w.room(6)) return false;
    emit_piece(w, d, 65535);
    len -= 65535;
  }
  if (len > 65535) {  // 65,536 to 65,538 do not fit the 16-bit field: split off 4 bytes
    if (!w.room(6)) return false;
    emit_piece(w, d, uint32_t(len - 4));
    len = 4;
  }
  if (!w.room(6)) return false;
  emit_piece(w, d, uint32_t(len));
  return true;
}

size_t compress(const uint8_t* in, size_t n, uint8_t* out, size_t cap, int level, uint32_t* table, int shift) {
  writer w{out, out + cap};
  size_t v = n;
  do {
    *w.op++ = uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    v >>= 7;
  } while (v);

  size_t anchor = 0;
  if (n > 14) {
    const size_t limit = n - 15;
    size_t ip = 1;
    uint32_t skip = 32;
    for (;;) {
      // Scan for a match, stepping further the longer nothing is found.
      skip = 32 + ((skip * 184 - 5888) >> 8);
      size_t cand;
      for (;;) {
        size_t step = skip >> 5;
        skip += 1 + ((7 * skip) >> 11);
        size_t next = ip + step;
        if (next > limit) goto tail;
        uint32_t& slot = table[hash(in + ip, shift)];
        cand = slot;
        slot = uint32_t(ip);
        if (mem::load32(in + cand) == mem::load32(in + ip) && ip - cand <= kMaxDistance) break;
        ip = next;
      }
      if (ip > anchor && !emit_literals(w, in + anchor, ip - anchor)) return 0;
      for (;;) {
        if (level >= 3) table[hash(in + ip + 1, shift)] = uint32_t(ip + 1);
        if (level >= 5) table[hash(in + ip + 2, shift)] = uint32_t(ip + 2);
        size_t len = 4 + mem::common_prefix(in + ip + 4, in + cand + 4, in + n);
        if (!emit_copy(w, uint32_t(ip - cand), len)) return 0;
        anchor = ip + len;
        if (anchor >= limit) goto tail;
        if (level >= 9) table[hash(in + anchor - 3, shift)] = uint32_t(anchor - 3);
        if (level >= 7) table[hash(in + anchor - 2, shift)] = uint32_t(anchor - 2);
        if (level >= 1) table[hash(in + anchor - 1, shift)] = uint32_t(anchor - 1);
        uint32_t& slot = table[hash(in + anchor, shift)];
        cand = slot;
        slot = uint32_t(anchor);
        if (mem::load32(in + cand) != mem::load32(in + anchor) || anchor - cand > kMaxDistance) break;
        ip = anchor;
      }
      ip = anchor + 1;
    }
  }
tail:
  if (anchor < n && !emit_literals(w, in + anchor, n - anchor)) return 0;
  if (!w.room(4)) return 0;
  std::memset(w.op, 0, 4);
  return size_t(w.op + 4 - out);
}

// Copies a match of len bytes (len >= 1) from offset bytes back (offset >= 1)
// with the result of a front-to-back byte copy, so an offset below the length
// repeats the last bytes. Needs len + 16 bytes of room at op (writes up to 15
// past the end). An offset below 16 is first doubled with 16-byte moves: each
// move settles `offset` bytes of the period, so the pattern distance doubles
// until one 16-byte move carries it.
inline void copy_match_wide(uint8_t* op, size_t offset, size_t len) {
  const uint8_t* src = op - offset;
  uint8_t* const end = op + len;
  if (offset < 16) {
    do {
      mem::move16(op, src);
      op += op - src;
      if (op >= end) return;
    } while (op - src < 16);
  }
  mem::wild_copy16(op, src, size_t(end - op));
}

// A match copy anywhere in the output: wide moves while 24 bytes of room
// would remain after it, one block move for a long copy that does not overlap
// itself, byte by byte at the very end.
inline void copy_match(uint8_t* op, size_t offset, size_t len, uint8_t* oend) {
  if (size_t(oend - op) < len + 24) {
    const uint8_t* src = op - offset;
    while (len--) *op++ = *src++;
  } else if (len > 256 && offset >= len) {
    std::memcpy(op, op - offset, len);
  } else {
    copy_match_wide(op, offset, len);
  }
}

// Decoding position: next instruction and next output byte.
struct cursor {
  const uint8_t* ip;
  uint8_t* op;
};

// Decodes one instruction with every read and write checked against the
// buffer ends. A null `ip` in the result stops decoding (a bad or truncated
// instruction, or one that does not fit the output). The fast loop also uses
// it for its rare tags (long literals, extended copy lengths).
inline cursor decode_checked(cursor c, const uint8_t* iend, const uint8_t* out, uint8_t* oend) {
  const uint8_t* ip = c.ip;
  uint8_t* op = c.op;
  constexpr cursor stop{nullptr, nullptr};
  const unsigned t = *ip++;
  const unsigned entry = pithy_charTable[t];
  const unsigned kind = t & 3;
  size_t len = entry & 0xFF;
  if (kind == 0) {
    if (t >= 240) {  // long literal: 1 to 4 length bytes (the tag and four more must be inside)
      if (iend - ip < 4) return stop;
      const unsigned bytes = (t >> 2) - 59;
      len = (mem::load_le32(ip) & (0xFFFFFFFFu >> (32 - 8 * bytes))) + 1;
      ip += bytes;
    }
    if (len <= 16 && iend - ip >= 16 && oend - op >= 16) {
      mem::copy16(op, ip);
    } else {
      if (len > size_t(oend - op) || len > size_t(iend - ip)) return stop;
      std::memcpy(op, ip, len);
    }
    return {ip + len, op + len};
  }
  // The offset takes `kind` bytes after the tag (kind 1 adds the tag's high bits).
  if (iend - ip < ptrdiff_t(kind)) return stop;
  size_t offset = entry & 0x700;
  if (iend - ip >= 4) {
    offset |= mem::load_le32(ip) & kOffsetMask[kind];
  } else {
    for (unsigned i = 0; i < kind; ++i) offset |= size_t(ip[i]) << (8 * i);
  }
  ip += kind;
  if (t >= 250 && kind >= 2) {  // 250/251: 63 + one byte; 254/255: a 16-bit length
    if (t < 252) {
      if (iend - ip < 1) return stop;
      len = 63 + size_t(*ip++);
    } else {
      if (iend - ip < 2) return stop;
      len = mem::load_le16(ip);
      ip += 2;
    }
  }
  // offset - 1 wraps for an offset of 0: one test rejects it and offsets before the start.
  if (offset - 1 >= size_t(op - out) || len == 0 || len > size_t(oend - op)) return stop;
  copy_match(op, offset, len, oend);
  return {ip, op + len};
}

}  // namespace

size_t pithy_MaxCompressedLength(size_t length) { return length > kMaxInput ? 0 : length + length / 6 + 32; }

size_t pithy_Compress(const char* input, size_t length, char* output, size_t capacity, int level) {
  if (length == 0 || length > kMaxInput || capacity < length + length / 6 + 32) return 0;
  size_t max_entries = level <= 1 ? 4096 : level <= 3 ? 8192 : level <= 5 ? 16384 : level <= 7 ? 32768 : 65536;
  size_t entries = 256;
  if (length > 256) {
    entries = 512;
    while (entries < length && entries < max_entries) entries <<= 1;
  }
  int shift = 32 - int(mem::bsr32(uint32_t(entries)));
  // Every entry starts at the input start (offset 0).
  uint32_t stack_table[kStackEntries];
  std::unique_ptr<uint32_t, decltype(&std::free)> heap(nullptr, &std::free);
  uint32_t* table = stack_table;
  if (entries < kStackEntries) {
    std::memset(stack_table, 0, entries * sizeof(uint32_t));
  } else {
    heap.reset(static_cast<uint32_t*>(std::calloc(entries, sizeof(uint32_t))));
    if (!heap) return 0;
    table = heap.get();
  }
  return compress(reinterpret_cast<const uint8_t*>(input), length, reinterpret_cast<uint8_t*>(output), capacity,
                  level, table, shift);
}

bool pithy_GetDecompressedLength(const char* input, size_t length, size_t* result) {
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(input);
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (size_t(i) >= length) return false;
    uint8_t b = ip[i];
    if (i == 4 && b > 15) return false;
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      *result = size_t(v);
      return true;
    }
  }
  return false;
}

bool pithy_Decompress(const char* input, size_t length, char* output, size_t capacity) {
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(input);
  const uint8_t* const iend = ip + length;
  size_t declared;
  if (!pithy_GetDecompressedLength(input, length, &declared) || declared > capacity) return false;
  while (*ip++ & 0x80) {
  }
  uint8_t* const out = reinterpret_cast<uint8_t*>(output);
  uint8_t* op = out;
  uint8_t* const oend = out + declared;

  // Fast loop: both buffer ends are at least kFastMargin bytes away, so the
  // common instructions need no end checks; a copy still checks its offset.
  // Short literals and short copies with offsets of 16 or more (nearly all
  // instructions) take one branch-free path that moves one 16-byte block.
  if (size_t(iend - ip) > kFastMargin && size_t(oend - op) > kFastMargin) {
    const uint8_t* const ip_limit = iend - kFastMargin;
    uint8_t* const op_limit = oend - kFastMargin;
    do {
      const unsigned t = *ip;
      if (t >= 240) {  // long literals, extended copy lengths and a few plain tags
        const cursor next = decode_checked({ip, op}, iend, out, oend);
        if (!next.ip) return false;  // the output is not complete inside the fast loop
        ip = next.ip;
        op = next.op;
        continue;
      }
      const unsigned entry = pithy_charTable[t];
      const size_t kind = t & 3;
      const size_t len = entry & 0xFF;
      const size_t offset = (mem::load_le32(ip + 1) & kOffsetMask[kind]) | (entry & 0x700);
      // A literal (kind 0, offset 0) moves its bytes from after the tag; a copy
      // from `offset` bytes back. The two alternate unpredictably, and the
      // next tag's address lies on the loop's critical path: choose by
      // conditional moves, not a branch, and step over a short literal by its
      // tag ((t >> 2) + 1 bytes after it) without waiting for the table.
      const uint8_t* const src = mem::select_below<const uint8_t*>(kind, 1, ip + 1, op - offset);
      ip += mem::select_below<size_t>(kind, 1, (t >> 2) + 2, kind + 1);
      // A copy's offset must lie within the output so far (offset - 1 wraps for
      // an offset of 0); adding `lit` on both sides lets every literal pass.
      const size_t lit = kind == 0;
      if (offset - 1 + lit >= size_t(op - out) + lit) return false;
      if ((offset | lit << 4) >= 16) {  // a literal, or a copy that does not overlap a 16-byte move
        mem::copy16(op, src);
        if (len > 16) mem::wild_copy16(op + 16, src + 16, len - 16);
      } else {
        copy_match_wide(op, offset, len);
      }
      op += len;
    } while (ip < ip_limit && op < op_limit);
  }
  // Careful loop for the last bytes of either buffer.
  while (ip < iend) {
    const cursor next = decode_checked({ip, op}, iend, out, oend);
    if (!next.ip) break;
    ip = next.ip;
    op = next.op;
  }
  return op == oend;
}
