// LZJB compressor: one hash probe per position into a 1,024-slot table.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzjb.h"

namespace {

constexpr unsigned kSlots = 1024;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 66;
constexpr size_t kOffsetMask = 1023;
// A group: its flag byte and eight copy items of two bytes.
constexpr size_t kGroupBytes = 1 + 8 * 2;

}  // namespace

size_t lzjb_compress2010(const void* s_start, void* d_start, size_t s_len, size_t d_len) {
  const uint8_t* const s = static_cast<const uint8_t*>(s_start);
  uint8_t* const d = static_cast<uint8_t*>(d_start);
  const uint8_t* src = s;
  const uint8_t* const s_end = s + s_len;
  uint8_t* dst = d;
  uint8_t* copymap = nullptr;
  unsigned copymask = 1u << 7;

  // Low 16 bits of the address of the position last entered in each slot.
  uint16_t table[kSlots];
  std::memset(table, 0, sizeof table);

  while (src < s_end) {
    if ((copymask <<= 1) == 1u << 8) {
      // Room for a whole group is checked once, so items go unchecked.
      if (size_t(dst - d) + kGroupBytes >= d_len) return s_len;
      copymask = 1;
      copymap = dst;
      *dst++ = 0;
    }
    if (size_t(s_end - src) < kMaxMatch) {
      *dst++ = *src++;
      continue;
    }
    uint32_t h = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
    h += h >> 9;
    h += h >> 5;
    uint16_t& slot = table[h & (kSlots - 1)];
    const uintptr_t here = reinterpret_cast<uintptr_t>(src);
    const size_t offset = (here - slot) & kOffsetMask;
    slot = uint16_t(here);
    // An offset from a slot never written (or from another input) is only a
    // guess: it must lie inside the input and its bytes must agree.
    if (offset != 0 && offset <= size_t(src - s) &&
        ((mem::load32(src) ^ mem::load32(src - offset)) & 0xFFFFFF) == 0) {
      *copymap |= uint8_t(copymask);
      const size_t len = kMinMatch + mem::common_prefix(src + kMinMatch, src - offset + kMinMatch, src + kMaxMatch);
      *dst++ = uint8_t((len - kMinMatch) << 2 | offset >> 8);
      *dst++ = uint8_t(offset);
      src += len;
    } else {
      *dst++ = *src++;
    }
  }
  return size_t(dst - d);
}
