// LZMAT decoder with every read checked against the input and every write
// against the capacity. Groups that start far enough from the input's end
// are read with 8-byte loads and no per-nibble checks; the last few dozen
// bytes go through a reader that checks each field.
#include <cstring>

#include "common/mem.h"
#include "lzmat.h"
#include "lzmat_nibbles.h"

namespace {

// A group (flag value and 8 items of at most 12 nibbles) spans at most 49
// bytes, and every item is read with one 8-byte load at its first byte: with
// this many bytes left at a group's start, nothing it reads can pass the end.
constexpr uint32_t kFastGroupBytes = 49 + 8 + 1;

struct nibble_reader {
  const uint8_t* in;
  uint64_t pos;   // nibble position
  uint64_t end;   // nibbles in the input

  uint64_t available() const { return end - pos; }
  uint32_t take(int k) {  // k <= available()
    uint32_t v = 0;
    for (int i = 0; i < k; ++i, ++pos) v |= uint32_t((in[pos >> 1] >> ((pos & 1) * 4)) & 15) << (4 * i);
    return v;
  }
  uint32_t peek() const { return (in[pos >> 1] >> ((pos & 1) * 4)) & 15; }
  // Items continue while a whole byte is left beyond the current half byte.
  bool lasts() const { return (pos >> 1) + (pos & 1) < (end >> 1); }
  // At least 15 nibbles from pos on, starting with the one at pos; needs 8
  // bytes of input from pos / 2.
  uint64_t window() const { return mem::load64(in + (pos >> 1)) >> ((pos & 1) * 4); }
};

// Distance of an offset code: the class comes from the low bits of the code
// and from how much output exists.
uint32_t distance_of(uint64_t code, uint32_t i) {
  if (i < lzmat::kClassSwitch)
    return (code & 1) ? uint32_t((code >> 1) & 0x7FF) + 129 : uint32_t((code >> 1) & 0x7F) + 1;
  static constexpr uint32_t kBase[4] = {1, 65, 1089, 17473};
  static constexpr uint32_t kMask[4] = {0x3F, 0x3FF, 0x3FFF, 0x3FFFF};
  return uint32_t((code >> 2) & kMask[code & 3]) + kBase[code & 3];
}

// Offset code width in nibbles, from its first nibble.
int offset_nibbles(uint32_t first, uint32_t i) {
  return i < lzmat::kClassSwitch ? 2 + int(first & 1) : 2 + int(first & 3);
}

struct decoder {
  uint8_t* out;
  uint32_t cap;
  uint32_t i;  // bytes written
  nibble_reader r;

  // The raw block that the escape announces: 8 x P bytes after the next byte
  // boundary, P from bits 2-7 of the offset code and the flag bits after the
  // escape's own bit.
  int raw_block(uint64_t code, uint32_t flag) {
    const uint32_t p = (uint32_t((code >> 2) & 0x3F) << 7) + (flag & 0x7F) + 4;
    r.pos += r.pos & 1;
    const uint32_t bytes = 8 * p;
    if (uint64_t(i) + bytes > cap) return LZMAT_STATUS_RAW_TOO_LONG;
    if (r.available() < uint64_t(bytes) * 2) return LZMAT_STATUS_RAW_CUT;
    std::memcpy(out + i, r.in + (r.pos >> 1), bytes);
    r.pos += uint64_t(bytes) * 2;
    i += bytes;
    return LZMAT_STATUS_OK;
  }

  // Copies a match after checking it against the output written and the room
  // left; 8-byte moves where 15 bytes beyond it are still inside the capacity.
  int match(uint32_t distance, uint32_t len) {
    if (distance > i) return LZMAT_STATUS_DISTANCE;
    if (len > cap - i) return LZMAT_STATUS_MATCH_TOO_LONG;
    mem::match_copy(out + i, distance, len, cap - i);
    i += len;
    return LZMAT_STATUS_OK;
  }

  // One group read without end checks (kFastGroupBytes left at its start).
  // Returns a status; a raw block ends the group.
  int fast_group() {
    const uint32_t flag = uint32_t(r.window()) & 0xFF;
    r.pos += 2;
    if (flag == 0 && cap - i >= 8) {
      // Eight literals: 16 nibbles, the last one from the ninth byte when
      // the group starts at a high nibble.
      const uint64_t at = r.pos >> 1;
      uint64_t v = mem::load64(r.in + at);
      if (r.pos & 1) v = v >> 4 | uint64_t(r.in[at + 8]) << 60;
      mem::store64(out + i, v);
      r.pos += 16;
      i += 8;
      return LZMAT_STATUS_OK;
    }
    for (int k = 0; k < 8 && i < cap; ++k) {
      const uint64_t x = r.window();
      if (!(flag & (0x80u >> k))) {
        out[i++] = uint8_t(x);
        r.pos += 2;
        continue;
      }
      const int w = offset_nibbles(uint32_t(x) & 15, i);
      const uint64_t code = x & ((uint64_t(1) << (4 * w)) - 1);
      const uint64_t y = x >> (4 * w);
      uint32_t len = uint32_t(y & 15);
      if (len < 15) {
        r.pos += uint64_t(w) + 1;
        len += 3;
      } else if ((y >> 4 & 0xFF) < 255) {
        r.pos += uint64_t(w) + 3;
        len = uint32_t(y >> 4 & 0xFF) + 18;
      } else {
        r.pos += uint64_t(w) + 7;
        len = uint32_t(y >> 12 & 0xFFFF);
        if (len == lzmat::kRawEscape) return raw_block(code, flag);
        len += 273;
      }
      const int status = match(distance_of(code, i), len);
      if (status != LZMAT_STATUS_OK) return status;
    }
    return LZMAT_STATUS_OK;
  }

  // One group with every field checked against the input's end; returns a
  // status.
  int checked_group() {
    if (r.available() < 2) return -1;  // no flag value: the stream ends
    const uint32_t flag = r.take(2);
    for (int k = 0; k < 8 && r.lasts() && i < cap; ++k) {
      if (!(flag & (0x80u >> k))) {
        out[i++] = uint8_t(r.take(2));
        continue;
      }
      const int w = offset_nibbles(r.peek(), i);
      if (r.available() < uint64_t(w)) return LZMAT_STATUS_OFFSET_CUT;
      const uint32_t code = r.take(w);
      if (r.available() < 1) return LZMAT_STATUS_LENGTH_BYTE_CUT;
      uint32_t len = r.take(1);
      if (len < 15) {
        len += 3;
      } else {
        if (r.available() < 2) return LZMAT_STATUS_LENGTH_BYTE_CUT;
        len = r.take(2);
        if (len < 255) {
          len += 18;
        } else {
          if (r.available() < 4) return LZMAT_STATUS_LENGTH_WORD_CUT;
          len = r.take(4);
          if (len == lzmat::kRawEscape) return raw_block(code, flag);
          len += 273;
        }
      }
      const int status = match(distance_of(code, i), len);
      if (status != LZMAT_STATUS_OK) return status;
    }
    return LZMAT_STATUS_OK;
  }
};

}  // namespace

int lzmat_decode(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len) {
  const uint32_t cap = *out_len;
  *out_len = 0;
  if (in_len == 0 || cap == 0) return LZMAT_STATUS_OK;
  out[0] = in[0];
  decoder dec{out, cap, 1, {in, 2, uint64_t(in_len) * 2}};
  int status = LZMAT_STATUS_OK;
  // Groups that start at least kFastGroupBytes before the end.
  const uint64_t fast_end = in_len >= kFastGroupBytes ? uint64_t(in_len - kFastGroupBytes) * 2 : 0;
  while (dec.r.pos < fast_end && dec.i < cap && status == LZMAT_STATUS_OK) status = dec.fast_group();
  while (status == LZMAT_STATUS_OK && dec.r.lasts() && dec.i < cap) status = dec.checked_group();
  *out_len = dec.i;
  return status < 0 ? LZMAT_STATUS_OK : status;
}
