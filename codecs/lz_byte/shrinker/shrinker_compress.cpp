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
// An entry: the low 5 bits of the position's first byte (v's low byte) over
// the position.
inline uint32_t entry_of(uint32_t v, uint32_t pos) { return v << 27 | pos; }

// a when `bit` has bit 5 clear, else b, without a branch: the choice follows
// a match length and is not predictable.
inline uint64_t choose_by_bit5(unsigned bit, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
  asm("test $32, %k[bit]\n\tcmovne %[b], %[a]" : [a] "+r"(a) : [bit] "r"(bit), [b] "r"(b) : "cc");
  return a;
#else
  return bit & 32 ? b : a;
#endif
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

int shrinker_compress(const void* in_, void* out_, int size) {
  if (size < kMinSize || size > kMaxSize) return -1;
  const uint8_t* const in = static_cast<const uint8_t*>(in_);
  uint8_t* const out = static_cast<uint8_t*>(out_);

  uint32_t table[1u << kSlotBits];
  std::memset(table, 0, sizeof table);

  const uint8_t* const end = in + size;
  const uint8_t* const scan_end = end - kTail;
  uint8_t* const out_limit = out + size - kTail;
  // A match extends by 4-byte words while a word starts before scan_end,
  // then by a pair starting before it, then by one byte: that is the exact
  // common prefix, but past scan_end it takes at most the word's first byte
  // (word_stop below). Below fast_q the 16 bytes from q are readable and the
  // 8 bytes after a match's verified 4 all lie within that limit.
  const uint8_t* const fast_q = scan_end - 11;
  const uint8_t* const in4 = in + kMinMatch;
  const uint8_t* q = in;  // scan position
  const uint8_t* r = in;  // first literal not yet written
  uint8_t* t = out;       // next token place

  // Reads position p's slot and enters p there; true when the old entry, at
  // position cand, starts a match: same first-byte bits, within the window,
  // same 4 bytes. `rare` lays the first test out as the unlikely branch, for
  // long stretches without matches where it almost never passes.
  size_t cand;
  auto probe = [&](const uint8_t* p, uint32_t v, bool rare = false) {
    uint32_t& slot = table[slot_of(v)];
    const uint32_t e = slot;
    const uint32_t entry = entry_of(v, uint32_t(p - in));
    slot = entry;
    cand = e & kPositionMask;
    // Every entry comes from an earlier position (or is the empty 0), so the
    // position fields differ by less than 2^27 without a borrow: the
    // difference of the entries is the distance exactly when the first-byte
    // bits agree, and at least 2^27 otherwise. One compare covers both tests.
    if (rare) return __builtin_expect(entry - e - 1 < uint32_t(kWindow), 0) && mem::load32(in + cand) == v;
    return entry - e - 1 < uint32_t(kWindow) && mem::load32(in + cand) == v;
  };

  // Fetches the bytes after an entry's first four, which a match from it
  // compares first (the address is formed as an integer: a stale entry may
  // point near the end of the input, and prefetching never faults).
  auto fetch_candidate = [&](uint32_t e) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(in4) + (e & kPositionMask)));
  };

  for (;;) {
    // Literals: after 16 misses in a row the stretch is probably
    // incompressible and is probed four positions per load.
    for (const uint8_t* single_end = q + 16 < scan_end ? q + 16 : scan_end; q < single_end; ++q)
      if (__builtin_expect(probe(q, mem::load32(q)), 0)) goto match;
    for (; q + 4 <= scan_end; q += 4) {
      const uint64_t x = mem::load64(q);
      if (__builtin_expect(probe(q, uint32_t(x), true), 0)) goto match;
      if (__builtin_expect(probe(q + 1, uint32_t(x >> 8), true), 0)) { q += 1; goto match; }
      if (__builtin_expect(probe(q + 2, uint32_t(x >> 16), true), 0)) { q += 2; goto match; }
      if (__builtin_expect(probe(q + 3, uint32_t(x >> 24), true), 0)) { q += 3; goto match; }
    }
    for (;; ++q) {
      if (q >= scan_end) goto finish;
      if (__builtin_expect(probe(q, mem::load32(q)), 0)) break;
    }
  match : {
    const size_t dist = size_t(q - in) - cand;
    const uint8_t* const p = q + kMinMatch;
    const uint8_t* m_end;
    uint32_t next_v = 0;  // the 4 bytes at m_end, where the next probe is
    if (__builtin_expect(q < fast_q, 1)) {
      // The scan resumes at m_end as soon as it is known, so everything it
      // needs comes from registers or was fetched early: m_end's 4 bytes are
      // cut from ahead/ahead2, its slot (most often that of q + 4 to q + 8)
      // is prefetched, and so are the candidates for the two likeliest ends.
      const uint64_t head = mem::load64(q), ahead = mem::load64(p), ahead2 = mem::load64(q + 8);
      // The first word after the verified 4 bytes settles most matches
      // (lengths 4 to 11). It is read before the table writes below, which
      // could otherwise be taken to change it.
      const uint64_t diff = ahead ^ mem::load64(in4 + cand);
      fetch_candidate(table[slot_of(uint32_t(ahead))]);
      fetch_candidate(table[slot_of(uint32_t(ahead >> 8))]);
      __builtin_prefetch(&table[slot_of(uint32_t(ahead >> 16))]);
      __builtin_prefetch(&table[slot_of(uint32_t(ahead >> 24))]);
      __builtin_prefetch(&table[slot_of(uint32_t(ahead2))]);
      const uint32_t pos = uint32_t(q - in);
      table[slot_of(uint32_t(head >> 8))] = entry_of(uint32_t(head >> 8), pos + 1);
      table[slot_of(uint32_t(head >> 24))] = entry_of(uint32_t(head >> 24), pos + 3);
      if (__builtin_expect(diff != 0, 1)) {
        const unsigned bit = mem::ctz64(diff);
        m_end = p + (bit >> 3);
        next_v = uint32_t(choose_by_bit5(bit, ahead, ahead2) >> (bit & 24));
      } else {
        const uint8_t* word_stop = p + ((size_t(scan_end - p) + 3) & ~size_t(3));
        m_end = p + 8 + mem::common_prefix(p + 8, p + 8 - dist, word_stop + 1);
        if (m_end < scan_end) next_v = mem::load32(m_end);
      }
    } else {
      // Near the end.
      const uint8_t* word_stop = p >= scan_end ? p : p + ((size_t(scan_end - p) + 3) & ~size_t(3));
      m_end = p + mem::common_prefix(p, p - dist, word_stop + 1);
      table[slot_of(mem::load32(q + 1))] = entry_of(mem::load32(q + 1), uint32_t(q + 1 - in));
      table[slot_of(mem::load32(q + 3))] = entry_of(mem::load32(q + 3), uint32_t(q + 3 - in));
      if (m_end < scan_end) next_v = mem::load32(m_end);
    }
    const size_t m = size_t(m_end - q);
    const size_t lits = size_t(q - r);
    const size_t o = dist - 1;
    const size_t wide = o > 255;  // a 2-byte offset

    if (__builtin_expect((lits < kLiteralField) & (m < kMatchField + kMinMatch) & (lits + 3 < size_t(out_limit - t)),
                         1)) {
      // No extension bytes; the sequence (at most lits + 3 bytes) ends before
      // out_limit and the 8-byte literal move before out + size.
      t[0] = uint8_t(lits << 5 | wide << 4 | (m - kMinMatch));
      mem::store_le16(t + 1, uint16_t(o));
      mem::copy8(t + 2 + wide, r);
      t += 2 + wide + lits;
    } else {
      size_t seq_size = 2 + wide + lits;
      if (lits >= kLiteralField) seq_size += extension_size(lits - kLiteralField);
      if (m >= kMatchField + kMinMatch) seq_size += extension_size(m - kMatchField - kMinMatch);
      // Once a sequence would reach out_limit the result can only be -1.
      if (seq_size >= size_t(out_limit - t)) return -1;
      *t++ = uint8_t((lits < kLiteralField ? lits : kLiteralField) << 5 | wide << 4 |
                     (m - kMinMatch < kMatchField ? m - kMinMatch : kMatchField));
      if (lits >= kLiteralField) t = put_extension(t, lits - kLiteralField);
      if (m >= kMatchField + kMinMatch) t = put_extension(t, m - kMatchField - kMinMatch);
      mem::store_le16(t, uint16_t(o));  // the high byte stays only for a 2-byte offset
      t += 1 + wide;
      // Ends 12 bytes or more before out + size: 8-byte steps fit.
      mem::wild_copy8(t, r, lits);
      t += lits;
    }
    q = r = m_end;
    if (q >= scan_end) break;
    // Right after a match the next position usually starts another one.
    if (__builtin_expect(probe(q, next_v), 1)) goto match;
    ++q;
  }
  }
finish:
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
