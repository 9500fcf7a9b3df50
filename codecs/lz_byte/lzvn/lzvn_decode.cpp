// LZVN decoder. Every opcode is checked before it is used: its operand and
// literal bytes must lie inside the input with at least one byte to spare,
// and a match may not reach before the start of the output. A failing opcode
// leaves the state pointing at it, so the bytes it would add do not count.
#include <array>
#include <cstring>

#include "common/mem.h"
#include "lzvn.h"

namespace {

// The first three kinds share one layout and are told apart by bits 2-0.
enum op_kind : uint8_t {
  k_small_distance,   // LLMMMDDD dddddddd
  k_large_distance,   // LLMMM111 then a 16-bit distance
  k_prev_distance,    // LLMMM110, distance of the last match
  k_medium_distance,  // 101LLMMM then a 16-bit word of 2 length and 14 distance bits
  k_small_literal,    // 1110LLLL
  k_large_literal,    // 11100000 then L - 16
  k_small_match,      // 1111MMMM, distance of the last match
  k_large_match,      // 11110000 then M - 16
  k_end_of_stream,    // 0x06 and 7 ignored bytes
  k_nop,
  k_undefined,
};

constexpr std::array<uint8_t, 256> make_op_kinds() {
  std::array<uint8_t, 256> t{};
  for (unsigned op = 0; op < 256; ++op) {
    uint8_t k;
    if (op == 0x06) k = k_end_of_stream;
    else if (op == 0x0E || op == 0x16) k = k_nop;
    else if (op >= 0xF0) k = op == 0xF0 ? k_large_match : k_small_match;
    else if (op >= 0xE0) k = op == 0xE0 ? k_large_literal : k_small_literal;
    else if (op >= 0xD0) k = k_undefined;
    else if (op >= 0xA0 && op <= 0xBF) k = k_medium_distance;
    else if (op >= 0x70 && op <= 0x7F) k = k_undefined;
    else if ((op & 7) == 7) k = k_large_distance;
    else if ((op & 7) == 6) k = (op >> 6) == 0 ? k_undefined : k_prev_distance;
    else k = k_small_distance;
    t[op] = k;
  }
  return t;
}

constexpr std::array<uint8_t, 256> kOpKind = make_op_kinds();

// Room that lets the short opcodes skip their checks. Input: an opcode of up
// to 3 bytes, then its literals read as one 8- or 16-byte word. Output: up to
// 3 literals and a match of up to 34 bytes written in 16-byte words (51).
constexpr ptrdiff_t kFastInput = 32;
constexpr ptrdiff_t kFastOutput = 64;

}  // namespace

static_assert(sizeof(lzvn_decode_state) == 88, "eleven 64-bit words");

size_t lzvn_decode_scratch_size() { return sizeof(lzvn_decode_state); }

size_t lzvn_decode_buffer_scratch(void* dst, size_t dst_size, const void* src, size_t src_size, void* scratch) {
  lzvn_decode_state* s = static_cast<lzvn_decode_state*>(scratch);
  std::memset(s, 0, sizeof *s);
  s->src = static_cast<const uint8_t*>(src);
  s->src_end = s->src + src_size;
  s->dst = s->dst_begin = static_cast<uint8_t*>(dst);
  s->dst_end = s->dst + dst_size;
  lzvn_decode(s);
  return size_t(s->dst - static_cast<uint8_t*>(dst));
}

void lzvn_decode(lzvn_decode_state* s) {
  const uint8_t* src = s->src;
  const uint8_t* const src_end = s->src_end;
  uint8_t* dst = s->dst;
  uint8_t* const dst_begin = s->dst_begin;
  uint8_t* const dst_end = s->dst_end;
  uint64_t d_prev = s->d_prev;
  size_t L = 0, M = 0, D = 0;
  bool has_distance = false;  // the opcode's D must be checked against the output
  bool resumed = false;       // the opcode is one an earlier call left half done
  // Where the current opcode began: stopping at it leaves the state there.
  const uint8_t* op_src = src;
  uint8_t* op_dst = dst;
  uint64_t op_prev = d_prev;

  if (src == src_end || dst == dst_end) return;

  if (s->L || s->M) {
    L = s->L;
    M = s->M;
    D = s->D;
    if (L > size_t(src_end - src)) return;
    s->L = s->M = s->D = 0;
    has_distance = resumed = true;
    goto copy_literals;
  }

  for (;;) {
    op_src = src;
    op_dst = dst;
    op_prev = d_prev;

    // Far from both ends, the short opcodes need no room checks (see
    // kFastInput); the long and rare ones take the careful path below.
    if (src_end - src >= kFastInput && dst_end - dst >= kFastOutput) {
      // Tests in order of frequency; the three LLMMMxxx forms come first.
      const uint8_t op = *src;
      const uint8_t kind = kOpKind[op];
      if (kind <= k_prev_distance) {
        // They differ only in where D comes from and in their length;
        // choosing without branches spares mispredictions between them,
        // which follow one another in no regular order.
        // (Masks rather than conditions, which compilers turn into jumps.)
        const size_t low = op & 7;
        const size_t is_large = low == 7, is_prev = low == 6;
        const size_t small_d = low << 8 | src[1];
        const size_t large_d = mem::load_le16(src + 1);
        const size_t large_mask = 0 - is_large, prev_mask = 0 - is_prev;
        D = (large_d & large_mask) | (small_d & ~large_mask);
        D = (d_prev & prev_mask) | (D & ~prev_mask);
        const size_t length = 2 + is_large - is_prev;
        L = op >> 6;
        M = ((op >> 3) & 7) + 3;
        mem::copy8(dst, src + length);
        src += length + L;
        dst += L;
      } else if (kind == k_medium_distance) {
        L = (op >> 3) & 3;
        const uint16_t w = mem::load_le16(src + 1);
        M = (size_t(op & 7) << 2 | (w & 3)) + 3;
        D = w >> 2;
        mem::copy8(dst, src + 3);
        src += 3 + L;
        dst += L;
      } else if (kind == k_small_match) {
        if (d_prev == 0) goto stop;
        M = op & 15;
        mem::match_copy_wild8(dst, d_prev, M);
        src += 1;
        dst += M;
        continue;
      } else if (kind == k_small_literal) {
        L = op & 15;
        mem::copy16(dst, src + 1);
        src += 1 + L;
        dst += L;
        continue;
      } else {
        goto careful;
      }
      if (D == 0 || D > size_t(dst - dst_begin)) goto stop;
      d_prev = D;
      if (D >= 16) {
        // Up to 34 bytes in at most three 16-byte words.
        mem::copy16(dst, dst - D);
        if (M > 16) mem::copy16(dst + 16, dst + 16 - D);
        if (M > 32) mem::copy16(dst + 32, dst + 32 - D);
      } else {
        mem::match_copy_wild8(dst, D, M);
      }
      dst += M;
      continue;
    }

  careful:
    resumed = false;
    if (src == src_end) goto stop;
    {
      const uint8_t op = *src;
      const size_t avail = size_t(src_end - src);
      switch (kOpKind[op]) {
        case k_small_distance:
          L = op >> 6;
          if (avail <= 2 + L) goto stop;
          M = ((op >> 3) & 7) + 3;
          D = size_t(op & 7) << 8 | src[1];
          src += 2;
          has_distance = true;
          break;
        case k_large_distance:
          L = op >> 6;
          if (avail <= 3 + L) goto stop;
          M = ((op >> 3) & 7) + 3;
          D = mem::load_le16(src + 1);
          src += 3;
          has_distance = true;
          break;
        case k_medium_distance: {
          L = (op >> 3) & 3;
          if (avail <= 3 + L) goto stop;
          const uint16_t w = mem::load_le16(src + 1);
          M = (size_t(op & 7) << 2 | (w & 3)) + 3;
          D = w >> 2;
          src += 3;
          has_distance = true;
          break;
        }
        case k_prev_distance:
          L = op >> 6;
          if (avail <= 1 + L) goto stop;
          M = ((op >> 3) & 7) + 3;
          D = d_prev;
          src += 1;
          has_distance = true;
          break;
        case k_small_literal:
          L = op & 15;
          if (avail <= 1 + L) goto stop;
          M = 0;
          src += 1;
          break;
        case k_large_literal:
          if (avail < 3) goto stop;
          L = size_t(src[1]) + 16;
          if (avail <= 2 + L) goto stop;
          M = 0;
          src += 2;
          break;
        case k_small_match:
          if (avail < 2) goto stop;
          L = 0;
          M = op & 15;
          src += 1;
          has_distance = false;
          goto copy_match;
        case k_large_match:
          if (avail < 3) goto stop;
          L = 0;
          M = size_t(src[1]) + 16;
          src += 2;
          has_distance = false;
          goto copy_match;
        case k_end_of_stream:
          if (avail < 8) goto stop;
          s->src = src + 8;
          s->dst = dst;
          s->d_prev = d_prev;
          s->end_of_stream = 1;
          return;
        case k_nop:
          if (avail < 2) goto stop;
          ++src;
          continue;
        default:
          goto stop;
      }
    }

  copy_literals:
    if (L) {
      const size_t room = size_t(dst_end - dst);
      if (size_t(src_end - src) >= L + 8 && room >= L + 8) {
        mem::wild_copy8(dst, src, L);
      } else if (room >= L) {
        std::memcpy(dst, src, L);
      } else {
        // The output fills up inside the literals: keep the rest for later.
        std::memcpy(dst, src, room);
        s->src = src + room;
        s->dst = dst_end;
        s->d_prev = d_prev;
        s->L = L - room;
        s->M = M;
        s->D = D;
        return;
      }
      dst += L;
      src += L;
    }
    if (!M) continue;
    if (has_distance) {
      if (D == 0 || D > size_t(dst - dst_begin)) {
        if (resumed) {
          // Leave the interrupted opcode as it was found.
          s->L = L;
          s->M = M;
          s->D = D;
        }
        goto stop;
      }
      d_prev = D;
    }

  copy_match:
    if (!has_distance) {
      // A match opcode reuses the last distance, which was checked when it was set.
      if (d_prev == 0) goto stop;
      D = d_prev;
    }
    {
      const size_t room = size_t(dst_end - dst);
      if (room >= M + 8) {
        mem::match_copy_wild8(dst, D, M);
      } else if (room >= M) {
        mem::match_copy_exact(dst, D, M);
      } else {
        mem::match_copy_exact(dst, D, room);
        s->src = src;
        s->dst = dst_end;
        s->d_prev = d_prev;
        s->M = M - room;
        s->D = D;
        return;
      }
      dst += M;
    }
  }

stop:
  s->src = op_src;
  s->dst = op_dst;
  s->d_prev = op_prev;
}
