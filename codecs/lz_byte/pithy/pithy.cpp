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

// Copies a match of len bytes from offset bytes back (offset >= 1), byte by
// byte in meaning: an offset below the length repeats the last bytes.
inline void copy_match(uint8_t* op, size_t offset, size_t len, uint8_t* oend) {
  const uint8_t* src = op - offset;
  if (size_t(oend - op) < len + 24) {
    while (len--) *op++ = *src++;
    return;
  }
  if (offset >= 16) {
    if (len > 256 && offset >= len) {
      std::memcpy(op, src, len);
      return;
    }
    mem::wild_copy16(op, src, len);
    return;
  }
  // Short offset: double the pattern until it spans 16 bytes, then move blocks.
  uint8_t* const end = op + len;
  while (op - src < 16) {
    for (size_t i = 0; i < size_t(op - src); ++i) op[i] = src[i];
    op += op - src;
    if (op >= end) return;
  }
  mem::wild_copy16(op, src, size_t(end - op));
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

  // Bytes of each offset width, indexed by the count of bytes after the tag.
  static constexpr uint32_t kOffsetMask[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
  while (ip < iend) {
    const uint8_t t = *ip++;
    const uint16_t entry = pithy_charTable[t];
    size_t len = entry & 0xFF;
    const int extra = entry >> 11;
    if ((t & 3) == 0) {
      if (extra) {  // long literal: 1 to 4 length bytes (the tag and four more must be inside)
        if (iend - ip < 4) break;
        len = (mem::load_le32(ip) & (0xFFFFFFFFu >> (32 - 8 * extra))) + 1;
        ip += extra;
      }
      if (len <= 16 && iend - ip >= 16 && oend - op >= 16) {
        mem::copy16(op, ip);
      } else {
        if (len > size_t(oend - op) || len > size_t(iend - ip)) break;
        std::memcpy(op, ip, len);
      }
      op += len;
      ip += len;
      continue;
    }
    size_t offset;
    if (iend - ip >= 4) {
      offset = (mem::load_le32(ip) & kOffsetMask[extra]) | (entry & 0x700);
    } else {
      if (iend - ip < extra) break;
      offset = entry & 0x700;
      for (int i = 0; i < extra; ++i) offset |= size_t(ip[i]) << (8 * i);
    }
    ip += extra;
    if (t >= 250 && (t & 3) >= 2) {  // 250/251: 63 + one byte; 254/255: a 16-bit length
      if (t < 252) {
        if (iend - ip < 1) break;
        len = 63 + size_t(*ip++);
      } else {
        if (iend - ip < 2) break;
        len = mem::load_le16(ip);
        ip += 2;
      }
    }
    // offset - 1 wraps for an offset of 0: one test rejects it and offsets before the start.
    if (offset - 1 >= size_t(op - out) || len == 0 || len > size_t(oend - op)) break;
    if (offset >= 16 && size_t(oend - op) >= len + 16) {
      mem::copy16(op, op - offset);
      if (len > 16) mem::wild_copy16(op + 16, op + 16 - offset, len - 16);
    } else {
      copy_match(op, offset, len, oend);
    }
    op += len;
  }
  return op == oend;
}
