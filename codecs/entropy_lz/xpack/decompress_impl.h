// The xpack block decoder. Included twice by decompress.cpp, with FUNCNAME
// and ATTRIBUTES set, so that one source yields the default build and the
// BMI2 build (whose variable shifts and bit extraction become single
// instructions).

static ATTRIBUTES xpack_result FUNCNAME(xpack_decompressor* d, const uint8_t* in, size_t in_nbytes, uint8_t* out,
                                        size_t out_avail, size_t* actual_out) {
  using namespace xpack;
  const uint8_t* in_next = in;
  const uint8_t* const in_end = in + in_nbytes;
  uint8_t* out_next = out;
  uint8_t* const out_end = out + out_avail;
  // Declared outside the block loop, so the recent offsets carry over from one block to the next.
  uint32_t rep[kNumRepeats] = {1, 2, 3};

  // Bit reader: fields are read from the least significant bit of each byte
  // up; bits beyond the input read as zero, so that refills need no bound
  // check. `overrun` counts those zero bytes: they may be buffered but never
  // used, and the unused buffered bytes are given back exactly.
  uint64_t bitbuf;
  unsigned bitsleft;
  size_t overrun;
#define XP_RESET() (bitbuf = 0, bitsleft = 0, overrun = 0)
// The fast path ORs in eight bytes but counts just the whole bytes that fit: with 13 bits left it
// advances (63 - 13) >> 3 = 6 bytes and 13 | 56 gives 61 = 13 + 48. Bits loaded above that count
// are ORed again with the same values by the next refill, so they do no damage.
#define XP_REFILL()                                                     \
  do {                                                                  \
    if (__builtin_expect(in_end - in_next >= 8, 1)) {                   \
      bitbuf |= mem::load_le64(in_next) << bitsleft;                    \
      in_next += (63 - bitsleft) >> 3;                                  \
      bitsleft |= 56;                                                   \
    } else {                                                            \
      while (bitsleft <= 56) {                                          \
        if (in_next != in_end)                                          \
          bitbuf |= uint64_t(*in_next++) << bitsleft;                   \
        else                                                            \
          ++overrun;                                                    \
        bitsleft += 8;                                                  \
      }                                                                 \
    }                                                                   \
  } while (0)
#define XP_ENSURE(n)                     \
  do {                                   \
    if (bitsleft < unsigned(n)) XP_REFILL(); \
  } while (0)
#define XP_BITS(n) uint32_t(bitbuf & ((uint64_t(1) << (n)) - 1))
#define XP_REMOVE(n) (bitbuf >>= (n), bitsleft -= (n))
// Does not check bitsleft; a refill or XP_ENSURE beforehand must cover the widths popped after it.
#define XP_POP(var, n) (var = XP_BITS(n), XP_REMOVE(n))
  // True when the bits used so far reach past the input: the stream was cut.
#define XP_OVERREAD() (overrun * 8 > bitsleft)
  // The next stream part starts at the first byte not touched by this one.
#define XP_GIVE_BACK()                                          \
  do {                                                          \
    size_t unused = bitsleft >> 3;                              \
    in_next -= unused > overrun ? unused - overrun : 0;         \
  } while (0)

  for (;;) {
    // Header bit stream.
    XP_RESET();
    XP_REFILL();
    uint32_t final_block, type, default_size, block_size;
    XP_POP(final_block, 1);
    XP_POP(type, 3);
    if (type != kBlockVerbatim && type != kBlockAligned) return XPACK_BAD_DATA;
    XP_POP(default_size, 1);
    if (default_size) {
      block_size = kDefaultBlockSize;
    } else {
      XP_POP(block_size, 20);
    }
    // With the block known to fit, later writes need checking against block_end and the unread
    // literals, not against out_end.
    if (block_size > size_t(out_end - out_next)) return XPACK_INSUFFICIENT_SPACE;
    if (block_size == 0) return XPACK_BAD_DATA;
    const bool aligned = type == kBlockAligned;
    uint32_t lit_order, run_order, len_order, off_order, al_order = 0;
    XP_REFILL();
    XP_POP(lit_order, 4);
    XP_POP(run_order, 4);
    XP_POP(len_order, 4);
    XP_POP(off_order, 4);
    if (aligned) XP_POP(al_order, 4);
    // The order limits come before any table is built, because 1 << order entries are written into
    // fixed arrays.
    if (lit_order > kMaxLiteralOrder || run_order > kMaxLiteralRunOrder || len_order > kMaxLengthOrder ||
        off_order > kMaxOffsetOrder || al_order > kMaxAlignedOrder)
      return XPACK_BAD_DATA;

    // Symbol counts: 4-bit codes, runs of zeros may cross alphabets.
    const unsigned num_counts = aligned ? kNumAlignedCounts : kNumVerbatimCounts;
    // A code up to 13 gives the count's top bit and that many low bits follow: a count of 5 is
    // code 2 and v = 1. Code 14 stands for 1 to 4 zeros, code 15 for 5 to 132. The widest item
    // takes 4 + 13 = 17 bits.
    for (unsigned i = 0; i < num_counts;) {
      XP_ENSURE(17);
      uint32_t code, v;
      XP_POP(code, 4);
      if (code <= 13) {
        XP_POP(v, code);
        d->counts[i++] = uint16_t((1u << code) + v);
      } else {
        uint32_t zeros;
        if (code == 14) {
          XP_POP(v, 2);
          zeros = v + 1;
        } else {
          XP_POP(v, 7);
          zeros = v + 5;
        }
        if (zeros > num_counts - i) return XPACK_BAD_DATA;
        for (uint32_t z = 0; z < zeros; ++z) d->counts[i++] = 0;
      }
    }
    XP_ENSURE(30);
    uint32_t en, ev;
    XP_POP(en, 5);
    if (en > 25) return XPACK_BAD_DATA;
    XP_POP(ev, en);
    // Zero is coded as en = 0; 6 is en = 2 and ev = 3, since 3 + 3 = 6.
    const size_t num_extra = (size_t(1) << en) - 1 + ev;
    if (XP_OVERREAD()) return XPACK_BAD_DATA;
    XP_GIVE_BACK();
    const uint8_t* extra_next = in_next;
    // Equality is refused too, because the main stream needs at least one byte and the next check
    // reads it.
    if (num_extra >= size_t(in_end - in_next)) return XPACK_BAD_DATA;
    in_next += num_extra;
    // The first byte must hold the sentinel bit. This also keeps ctz64 below from seeing zero and
    // the padding at 8 bits or fewer.
    if (*in_next == 0) return XPACK_BAD_DATA;

    // Main bit stream: sentinel, literal count, literal states.
    XP_RESET();
    XP_REFILL();
    {
      // The writer puts its leftover bits on top of a 1 bit. With 3 leftover bits the 1 sits at
      // bit 4, so 5 bits are dropped and the 3 data bits come next.
      const unsigned padding = mem::ctz64(bitbuf) + 1;
      XP_REMOVE(padding);
    }
    if (!build_decode_table(d->literal_area, d->counts, kNumLiterals, lit_order)) return XPACK_BAD_DATA;
    uint32_t ln, lv;
    XP_POP(ln, 5);
    if (ln > 25) return XPACK_BAD_DATA;
    XP_POP(lv, ln);
    const size_t num_literals = (size_t(1) << ln) - 1 + lv;
    if (num_literals > block_size) return XPACK_BAD_DATA;
    XP_REFILL();
    uint32_t ls1, ls2;
    XP_POP(ls1, lit_order);
    XP_POP(ls2, lit_order);

    // All literals first, two interleaved states, into the block's tail.
    uint8_t* const block_end = out_next + block_size;
    // Sequences fill the block from the front while literals wait at its end. The gap between
    // out_next and lit is exactly what matches have still to produce, and it closes to zero at the
    // block's end.
    uint8_t* lit = block_end - num_literals;
    {
      const decode_entry* const lt = d->literal_area;
      uint8_t* p = lit;
      uint8_t* const pairs_end = lit + (num_literals & ~size_t(1));
      while (p != pairs_end) {
        // An entry's nbits is at most the table order, so one check covers both state updates.
        XP_ENSURE(2 * kMaxLiteralOrder);
        const decode_entry e1 = lt[ls1];
        const decode_entry e2 = lt[ls2];
        p[0] = e1.symbol;
        p[1] = e2.symbol;
        uint32_t b;
        XP_POP(b, e1.nbits);
        ls1 = e1.base + b;
        XP_POP(b, e2.nbits);
        ls2 = e2.base + b;
        p += 2;
      }
      // An odd last literal has an even index and therefore belongs to the first state.
      if (num_literals & 1) {
        XP_ENSURE(kMaxLiteralOrder);
        const decode_entry e1 = lt[ls1];
        *p = e1.symbol;
        uint32_t b;
        XP_POP(b, e1.nbits);
        ls1 = e1.base + b;
      }
      // The writer starts each state at 1 << order and stores states less that amount, so a
      // well-formed stream brings both back to 0 here.
      if (ls1 != 0 || ls2 != 0) return XPACK_BAD_DATA;
    }

    // Initial states of the sequence tables, then the tables themselves.
    XP_REFILL();
    uint32_t run_state, len_state, off_state, al_state = 0;
    XP_POP(run_state, run_order);
    XP_POP(len_state, len_order);
    XP_POP(off_state, off_order);
    if (aligned) XP_POP(al_state, al_order);
    // Reuses the literal table's memory, which is possible because every literal of the block is
    // already decoded. The length table starts 512 entries in, behind the run table.
    decode_entry* const run_table = d->literal_area;
    decode_entry* const len_table = d->literal_area + 512;
    if (!build_decode_table(run_table, d->counts + kLiteralRunBase, kNumLiteralRuns, run_order) ||
        !build_decode_table(len_table, d->counts + kLengthBase, kNumLengths, len_order) ||
        !build_decode_table(d->offset_table, d->counts + kOffsetBase, kNumOffsets, off_order) ||
        (aligned && !build_decode_table(d->aligned_table, d->counts + kAlignedBase, kNumAligned, al_order)))
      return XPACK_BAD_DATA;

    // One escape value from the extra bytes.
#define XP_ESCAPE(var)                                            \
  do {                                                            \
    if (extra_next >= in_end) return XPACK_BAD_DATA;              \
    var = *extra_next++;                                          \
    if (var == 255) {                                             \
      if (in_end - extra_next < 3) return XPACK_BAD_DATA;         \
      var = 255 + mem::load_le24(extra_next);                     \
      extra_next += 3;                                            \
    }                                                             \
  } while (0)

    for (;;) {
      // Covers the run, length and offset state updates together; the offset's extra bits get
      // their own check further down.
      XP_ENSURE(kMaxLiteralRunOrder + kMaxLengthOrder + kMaxOffsetOrder);
      const decode_entry re = run_table[run_state];
      uint32_t b;
      XP_POP(b, re.nbits);
      run_state = re.base + b;
      size_t run = re.symbol;
      if (run == kLiteralRunEscape) {
        uint32_t v;
        XP_ESCAPE(v);
        // A run of 300 is stored as byte 255 and then 30 in three bytes: 255 + 30 = 285, plus 15
        // gives 300.
        run = kLiteralRunEscape + size_t(v);
      }
      if (run > size_t(block_end - lit)) return XPACK_BAD_DATA;
      // The fixed 16-byte move can write past the run, so the gap must be 16 bytes wide to spare
      // unread literals, and 16 bytes must remain to read. Otherwise memmove copes with source and
      // target overlapping.
      if (run < 15 && lit - out_next >= 16 && block_end - lit >= 16)
        mem::move16(out_next, lit);
      else
        std::memmove(out_next, lit, run);
      out_next += run;
      lit += run;
      // The last sequence is a literal run without a match, possibly of length 0, so the exit sits
      // between the two halves.
      if (out_next == block_end) break;

      const decode_entry le = len_table[len_state];
      XP_POP(b, le.nbits);
      len_state = le.base + b;
      const decode_entry oe = d->offset_table[off_state];
      XP_POP(b, oe.nbits);
      off_state = oe.base + b;

      size_t offset;
      const unsigned osym = oe.symbol;
      if (osym < kNumRepeats) {
        offset = rep[osym];
        // Swaps the chosen slot with the front rather than shifting the others: symbol 2 on {1, 2,
        // 3} gives offset 3 and leaves {3, 2, 1}.
        rep[osym] = rep[0];
        rep[0] = uint32_t(offset);
      } else {
        const unsigned n = osym - kNumRepeats;
        XP_ENSURE(32);
        uint32_t x;
        if (aligned && n >= kMinAlignedClass) {
          const decode_entry ae = d->aligned_table[al_state];
          XP_POP(b, ae.nbits);
          al_state = ae.base + b;
          uint32_t v;
          XP_POP(v, n - 3);
          // The low three bits come from the aligned table and the rest as plain bits: x = 77
          // arrives as v = 9 and symbol 5.
          x = 8 * v + ae.symbol;
        } else {
          XP_POP(x, n);
        }
        offset = (size_t(1) << n) + x;
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = uint32_t(offset);
      }
      // Measured from the start of the whole output, so a match may reach back into earlier
      // blocks.
      if (offset > size_t(out_next - out)) return XPACK_BAD_DATA;

      size_t length = le.symbol + kMinMatchLength;
      if (le.symbol == kLengthEscape) {
        uint32_t v;
        // Run and length escapes share extra_next, so within a sequence the run's must be read
        // first.
        XP_ESCAPE(v);
        length = 65 + size_t(v);
      }
      const size_t room = size_t(lit - out_next);
      // A longer match would overwrite literals that have not been placed yet.
      if (length > room) return XPACK_BAD_DATA;
      const uint8_t* src = out_next - offset;
      // Requiring offset >= length means the needed source bytes are already written. Surplus
      // bytes land in the gap and are overwritten later.
      if (length <= 16 && offset >= length && room >= 16) {
        mem::move16(out_next, src);
      } else if (offset == 1) {
        std::memset(out_next, src[0], length);
      } else if (room >= length + 16) {
        mem::match_copy_wild(out_next, offset, length);
      } else if (room >= length + 8) {
        mem::match_copy_wild8(out_next, offset, length);
      } else {
        // Copying forward byte by byte repeats the pattern when the match overlaps itself: offset
        // 2 and length 5 after "ab" yield "ababa".
        for (size_t i = 0; i < length; ++i) out_next[i] = src[i];
      }
      out_next += length;
    }
    // The same end condition as for the literal states; al_state stays 0 in a verbatim block.
    if (run_state != 0 || len_state != 0 || off_state != 0 || al_state != 0) return XPACK_BAD_DATA;
    // Every loop of the block is bounded by its size, so a cut stream decodes
    // on zeros to here and is refused before the block counts as decoded.
    if (XP_OVERREAD()) return XPACK_BAD_DATA;

    if (final_block) {
      if (actual_out) {
        *actual_out = size_t(out_next - out);
        return XPACK_SUCCESS;
      }
      // A caller that passes no actual_out expects the buffer to be filled exactly.
      return out_next == out_end ? XPACK_SUCCESS : XPACK_SHORT_OUTPUT;
    }
    // Must run before the next reset clears bitsleft and overrun. With 20 bits left and one zero
    // byte among them, 20 >> 3 = 2 whole bytes are unused and one is returned to the input.
    XP_GIVE_BACK();
  }
#undef XP_RESET
#undef XP_REFILL
#undef XP_ENSURE
#undef XP_BITS
#undef XP_REMOVE
#undef XP_POP
#undef XP_OVERREAD
#undef XP_GIVE_BACK
#undef XP_ESCAPE
}
