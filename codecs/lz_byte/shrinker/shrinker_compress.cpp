// shrinker compressor: one hash probe per position, a 5-bit check of the first
// byte kept in each table entry, two inner positions entered per match.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "shrinker.h"
#include "shrinker_format.h"

namespace {

using namespace shrinker;

constexpr int kMinSize = 32;
constexpr int kMaxSize = (1 << 27) - 1;  // positions take 27 bits of an entry
constexpr unsigned kSlotBits = 15;
constexpr uint32_t kPositionMask = (1u << 27) - 1;
constexpr size_t kWindow = 65535;
constexpr size_t kTail = 12;  // the scan and the output both stop this far from their ends

inline uint32_t slot_of(uint32_t v) { return (v * 21788233u) >> (32 - kSlotBits); }
inline uint32_t entry_of(const uint8_t* p, const uint8_t* in) {
  return uint32_t(p[0] & 31) << 27 | uint32_t(p - in);
}

inline uint8_t* put_extension(uint8_t* t, size_t excess) {
  while (excess >= 255) {
    *t++ = 255;
    excess -= 255;
  }
  *t++ = uint8_t(excess);
  return t;
}

}  // namespace

// Every write is checked before it is made: once a sequence would reach
// size - 12 the result can only be -1 (the end sequence alone takes three
// more bytes), so the compressor returns -1 there instead of writing it.
int shrinker_compress(const void* in_, void* out_, int size) {
  if (size < kMinSize || size > kMaxSize) return -1;
  const uint8_t* const in = static_cast<const uint8_t*>(in_);
  uint8_t* const out = static_cast<uint8_t*>(out_);

  uint32_t table[1u << kSlotBits];
  std::memset(table, 0, sizeof table);

  const uint8_t* const end = in + size;
  const uint8_t* const scan_end = end - kTail;
  uint8_t* const out_limit = out + size - kTail;
  const uint8_t* q = in;  // scan position
  const uint8_t* r = in;  // first literal not yet written
  uint8_t* t = out;       // next token place

  // t stays below out_limit: a sequence that would reach it returns at once.
  while (q < scan_end) {
    const uint32_t v = mem::load32(q);
    uint32_t& slot = table[slot_of(v)];
    const uint32_t e = slot;
    const uint32_t entry = (v & 31) << 27 | uint32_t(q - in);  // v's low byte is q[0]
    slot = entry;
    const uint8_t* s = in + (e & kPositionMask);
    if (__builtin_expect((e ^ entry) >> 27 != 0, 1) || size_t(q - s) - 1 >= kWindow || mem::load32(s) != v) {
      ++q;
      continue;
    }

    // Extend by 4-byte words while a word starts before scan_end, then by a
    // pair starting before it, then by one byte: that is the exact common
    // prefix, but past scan_end it takes at most the word's first byte.
    const size_t dist = size_t(q - s);
    const uint8_t* p = q + kMinMatch;
    const uint8_t* word_stop = p >= scan_end ? p : p + ((size_t(scan_end - p) + 3) & ~size_t(3));
    const uint8_t* m_end = p + mem::common_prefix(p, p - dist, word_stop + 1);
    const size_t m = size_t(m_end - q);
    // The scan resumes at m_end: fetch its slot while the sequence is written.
    __builtin_prefetch(&table[slot_of(mem::load32(m_end))]);
    const size_t lits = size_t(q - r);
    const size_t o = dist - 1;

    size_t seq_size = 1 + (o > 255 ? 2 : 1) + lits;
    if (lits >= kLiteralField) seq_size += extension_size(lits - kLiteralField);
    if (m >= kMatchField + kMinMatch) seq_size += extension_size(m - kMatchField - kMinMatch);
    if (seq_size >= size_t(out_limit - t)) return -1;
    uint8_t* const seq_end = t + seq_size;

    *t++ = uint8_t((lits < kLiteralField ? lits : kLiteralField) << 5 | (o > 255 ? kLongOffset : 0) |
                   (m - kMinMatch < kMatchField ? m - kMinMatch : kMatchField));
    if (lits >= kLiteralField) t = put_extension(t, lits - kLiteralField);
    if (m >= kMatchField + kMinMatch) t = put_extension(t, m - kMatchField - kMinMatch);
    mem::store_le16(t, uint16_t(o));  // the high byte stays only for a 2-byte offset
    t += 1 + (o > 255);
    // A short run moves as one word (ending before out_limit + 8 and reading
    // before q + 8, both in bounds).
    if (lits <= 8)
      mem::copy8(t, r);
    else
      std::memcpy(t, r, lits);
    t = seq_end;

    table[slot_of(mem::load32(q + 1))] = entry_of(q + 1, in);
    table[slot_of(mem::load32(q + 3))] = entry_of(q + 3, in);
    q = r = m_end;
  }

  // The end sequence: the remaining literals behind a 0xFFFF offset.
  if (size_t(t - out) + 3 >= size_t(q - in)) return -1;
  const size_t lits = size_t(end - r);
  size_t end_size = 3 + lits;
  if (lits >= kLiteralField) end_size += extension_size(lits - kLiteralField);
  if (size_t(t - out) + end_size > size_t(size) - kTail) return -1;
  *t++ = uint8_t((lits < kLiteralField ? lits : kLiteralField) << 5 | kLongOffset | 7);
  if (lits >= kLiteralField) t = put_extension(t, lits - kLiteralField);
  *t++ = 0xFF;
  *t++ = 0xFF;
  std::memcpy(t, r, lits);
  return int(t + lits - out);
}
