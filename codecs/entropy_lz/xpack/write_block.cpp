// xpack block writer: block type, normalised counts, encoder tables, the
// header bit stream, the extra bytes and the main bit stream, which is
// written back to front so that the decoder reads it front to back.
#include <algorithm>
#include <cstring>

#include "common/mem.h"
#include "xpack_internal.h"

namespace xpack {
namespace {

unsigned ceil_log2(uint32_t v) { return v <= 1 ? 0 : mem::bsr32(v - 1) + 1; }

// Forward bit writer of the header: fields least significant bit first,
// stored eight bytes at a time while eight bytes of room remain.
struct forward_bits {
  uint8_t* next;
  uint8_t* end;
  uint64_t acc = 0;
  unsigned count = 0;
  bool overflow = false;

  void put(uint32_t v, unsigned nbits) {
    acc |= uint64_t(v) << count;
    count += nbits;
  }
  void flush() {
    if (overflow) {
      acc = 0;
      count = 0;
      return;
    }
    if (end - next >= 8) {
      mem::store_le64(next, acc);
      next += count >> 3;
      acc = (count & ~7u) == 64 ? 0 : acc >> (count & ~7u);
      count &= 7;
      return;
    }
    while (count >= 8) {
      if (next == end) {
        overflow = true;
        acc = 0;
        count = 0;
        return;
      }
      *next++ = uint8_t(acc);
      acc >>= 8;
      count -= 8;
    }
  }
  // Flushes and writes the partial last byte with zeros above the data.
  void finish() {
    flush();
    if (count && !overflow) {
      if (next == end)
        overflow = true;
      else
        *next++ = uint8_t(acc);
      acc = 0;
      count = 0;
    }
  }
};

// Backward bit writer of the main stream: each field is shifted into the
// accumulator from below; the pending bits are stored left-aligned into the
// eight bytes at `word`, which moves back by the bytes completed.
struct backward_bits {
  uint8_t* start;
  uint8_t* word;
  uint64_t acc = 0;
  unsigned count = 0;

  void add(uint32_t v, unsigned nbits) {
    acc = (acc << nbits) | v;
    count += nbits;
  }
  void flush() {
    if (count == 0) return;
    mem::store_le64(word, acc << (64 - count));
    const size_t bytes = count >> 3;
    word = size_t(word - start) > bytes ? word - bytes : start;
    count &= 7;
  }
};

struct alphabet {
  unsigned base;      // first count / transform index
  unsigned num_syms;
  unsigned max_states;
  uint16_t* states;   // encoder state table
};

}  // namespace

unsigned normalize_counts(const uint32_t* freqs, unsigned num_syms, unsigned max_states, uint16_t* counts) {
  uint32_t total = 0, used = 0;
  for (unsigned s = 0; s < num_syms; ++s) {
    total += freqs[s];
    used += freqs[s] != 0;
  }
  if (total == 0) {
    counts[0] = 1;
    std::fill(counts + 1, counts + num_syms, uint16_t(0));
    return 0;
  }
  const uint32_t target = std::max(used, std::min(total / 4, max_states));
  const unsigned order = target < 2 ? 0 : ceil_log2(target);
  const uint32_t size = uint32_t(1) << order;
  // One reciprocal of the total instead of a division per symbol.
  const uint32_t recip = uint32_t((uint64_t(1) << 31) / total);
  uint32_t sum = 0, largest = 0;
  unsigned largest_sym = 0;
  for (unsigned s = 0; s < num_syms; ++s) {
    if (!freqs[s]) {
      counts[s] = 0;
      continue;
    }
    uint32_t n = (((recip * freqs[s]) >> (30 - order)) + 1) >> 1;
    if (n == 0) n = 1;
    counts[s] = uint16_t(n);
    sum += n;
    if (n > largest) {
      largest = n;
      largest_sym = s;
    }
  }
  const int32_t remaining = int32_t(size) - int32_t(sum);
  if (-remaining < int32_t(largest / 4)) {
    counts[largest_sym] = uint16_t(int32_t(counts[largest_sym]) + remaining);
    return order;
  }
  // Too many states handed out: take them back from the larger counts,
  // gently at first (an eighth of each count), then harder on later passes.
  uint32_t excess = uint32_t(-remaining);
  unsigned shift = 3;
  while (excess) {
    for (unsigned s = 0; s < num_syms && excess; ++s) {
      if (counts[s] <= 1) continue;
      const uint32_t give = std::min(uint32_t(counts[s] - 1) >> shift, excess);
      counts[s] = uint16_t(counts[s] - give);
      excess -= give;
    }
    if (shift) --shift;
  }
  return order;
}

void build_encode_table(const uint16_t* counts, unsigned num_syms, unsigned order, encode_transform* transforms,
                        uint16_t* state_table, uint32_t* totals, uint8_t* spread) {
  const uint32_t size = uint32_t(1) << order;
  uint32_t start = 0;
  for (unsigned s = 0; s < num_syms; ++s) {
    const uint32_t c = counts[s];
    if (!c) continue;
    totals[s] = start;
    // b is the largest bit count a state can shed for s; below c << b one fewer.
    const unsigned b = order + 1 - ceil_log2(c);
    transforms[s].nbits_delta = (b << 10) - (c << b);
    transforms[s].find_delta = int32_t(start) - int32_t(c);
    start += c;
  }
  spread_symbols(counts, num_syms, order, spread);
  for (uint32_t i = 0; i < size; ++i) state_table[totals[spread[i]]++] = uint16_t(size + i);
}

size_t write_block(xpack_compressor* c, uint8_t* out, size_t out_avail, uint32_t block_size,
                   uint32_t trailing_literals, bool final_block) {
  // The last sequence: the trailing literals, no match.
  {
    const uint32_t sym = std::min<uint32_t>(trailing_literals, kLiteralRunEscape);
    if (trailing_literals >= kLiteralRunEscape) {
      uint8_t* e = c->extra_bytes + c->num_extra_bytes;
      if (trailing_literals - 15 < 255) {
        *e = uint8_t(trailing_literals - 15);
        c->num_extra_bytes += 1;
      } else {
        const uint32_t v = trailing_literals - 270;
        e[0] = 0xFF;
        e[1] = uint8_t(v);
        e[2] = uint8_t(v >> 8);
        e[3] = uint8_t(v >> 16);
        c->num_extra_bytes += 4;
      }
    }
    c->sequences[c->num_sequences++] = {uint8_t(sym), 0, kNoMatchOffsetSymbol, 0};
    c->freqs[kLiteralRunBase + sym]++;
  }

  // Aligned when the low three bits of long offsets are markedly uneven.
  const uint32_t* af = c->freqs + kAlignedBase;
  const uint32_t amin = *std::min_element(af, af + kNumAligned);
  const uint32_t amax = *std::max_element(af, af + kNumAligned);
  const bool aligned = 3 * amin < amax;

  alphabet alphabets[5] = {
      {0, kNumLiterals, 1024, c->literal_states},
      {kLiteralRunBase, kNumLiteralRuns, 512, c->litrun_states},
      {kLengthBase, kNumLengths, 512, c->length_states},
      {kOffsetBase, kNumOffsets, 512, c->offset_states},
      {kAlignedBase, kNumAligned, 128, c->aligned_states},
  };
  const unsigned num_alphabets = aligned ? 5 : 4;
  for (unsigned a = 0; a < num_alphabets; ++a) {
    const alphabet& al = alphabets[a];
    c->orders[a] = normalize_counts(c->freqs + al.base, al.num_syms, al.max_states, c->counts + al.base);
    build_encode_table(c->counts + al.base, al.num_syms, c->orders[a], c->transforms + al.base, al.states,
                       c->totals, c->spread);
  }

  // Header bit stream.
  forward_bits h{out, out + out_avail};
  h.put(final_block ? 1 : 0, 1);
  h.put(aligned ? kBlockAligned : kBlockVerbatim, 3);
  if (block_size == kDefaultBlockSize) {
    h.put(1, 1);
  } else {
    h.put(0, 1);
    h.put(block_size, 20);
  }
  for (unsigned a = 0; a < num_alphabets; ++a) h.put(c->orders[a], 4);
  h.flush();
  const unsigned num_counts = aligned ? kNumAlignedCounts : kNumVerbatimCounts;
  for (unsigned i = 0; i < num_counts;) {
    const uint32_t count = c->counts[i];
    if (count) {
      const unsigned o = mem::bsr32(count);
      h.put(o, 4);
      h.put(count - (1u << o), o);
      h.flush();
      ++i;
      continue;
    }
    unsigned zeros = 1;
    while (i + zeros < num_counts && c->counts[i + zeros] == 0) ++zeros;
    i += zeros;
    while (zeros > 4) {
      const unsigned n = std::min(zeros, 132u);
      h.put(15, 4);
      h.put(n - 5, 7);
      h.flush();
      zeros -= n;
    }
    if (zeros) {
      h.put(14, 4);
      h.put(zeros - 1, 2);
      h.flush();
    }
  }
  const uint32_t num_extra = c->num_extra_bytes;
  const unsigned en = mem::bsr32(num_extra + 1);
  h.put(en, 5);
  h.put(num_extra + 1 - (1u << en), en);
  h.finish();
  if (h.overflow) return 0;
  const size_t header_size = size_t(h.next - out);

  // Extra bytes.
  size_t left = out_avail - header_size;
  if (left <= num_extra) return 0;
  std::memcpy(out + header_size, c->extra_bytes, num_extra);
  left -= num_extra;
  if (left < 8) return 0;

  // Main bit stream, back to front.
  uint8_t* const space = out + header_size + num_extra;
  uint8_t* const space_end = out + out_avail;
  backward_bits w{space, space_end - 8};
  const encode_transform* const tr = c->transforms;
  auto encode = [&](uint32_t& state, unsigned sym_index, const uint16_t* states) {
    const encode_transform t = tr[sym_index];
    const unsigned nb = (state + t.nbits_delta) >> 10;
    w.add(state & ((1u << nb) - 1), nb);
    state = states[(state >> nb) + t.find_delta];
  };

  uint32_t run_state = 1u << c->orders[1];
  uint32_t len_state = 1u << c->orders[2];
  uint32_t off_state = 1u << c->orders[3];
  uint32_t al_state = aligned ? 1u << c->orders[4] : 0;
  const sequence* seq = c->sequences + c->num_sequences - 1;
  encode(run_state, kLiteralRunBase + seq->litrun_sym, c->litrun_states);
  w.flush();
  while (seq != c->sequences) {
    --seq;
    const unsigned osym = seq->offset_sym;
    if (osym >= kNumRepeats) {
      const unsigned n = osym - kNumRepeats;
      if (aligned && n >= kMinAlignedClass) {
        w.add(seq->extra >> 3, n - 3);
        encode(al_state, kAlignedBase + (seq->extra & 7), c->aligned_states);
      } else {
        w.add(seq->extra, n);
      }
      if (w.count > 32) w.flush();
    }
    encode(off_state, kOffsetBase + osym, c->offset_states);
    encode(len_state, kLengthBase + seq->length_sym, c->length_states);
    encode(run_state, kLiteralRunBase + seq->litrun_sym, c->litrun_states);
    w.flush();
  }
  if (aligned) w.add(al_state - (1u << c->orders[4]), c->orders[4]);
  w.add(off_state - (1u << c->orders[3]), c->orders[3]);
  w.add(len_state - (1u << c->orders[2]), c->orders[2]);
  w.flush();
  w.add(run_state - (1u << c->orders[1]), c->orders[1]);
  w.flush();

  const unsigned lit_order = c->orders[0];
  uint32_t ls1 = 1u << lit_order, ls2 = 1u << lit_order;
  const uint8_t* const lits = c->literals;
  uint32_t i = c->num_literals;
  if (i & 1) {
    --i;
    encode(ls1, lits[i], c->literal_states);
  }
  while (i) {
    i -= 2;
    encode(ls2, lits[i + 1], c->literal_states);
    encode(ls1, lits[i], c->literal_states);
    w.flush();
  }
  w.add(ls2 - (1u << lit_order), lit_order);
  w.add(ls1 - (1u << lit_order), lit_order);
  w.flush();
  const uint32_t num_literals = c->num_literals;
  const unsigned ln = mem::bsr32(num_literals + 1);
  w.add(num_literals + 1 - (1u << ln), ln);
  w.add(ln, 5);
  w.flush();
  if (w.word == w.start) return 0;

  // Sentinel: the pending bits on top, a 1 bit below them.
  const unsigned r = w.count;
  uint8_t* const sentinel = w.word + 7;
  *sentinel = uint8_t((w.acc << (8 - r)) | (1u << (7 - r)));
  const size_t stream_size = size_t(space_end - sentinel);
  std::memmove(space, sentinel, stream_size);
  return header_size + num_extra + stream_size;
}

}  // namespace xpack
