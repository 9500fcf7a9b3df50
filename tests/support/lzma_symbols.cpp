/*
 * Decodes raw LZMA1 streams without liblzma and lists the symbols they are made of, next to the
 * decoded bytes. list reads bits through range_decoder, which adapts the probabilities held in
 * model, and turns them into literals, matches and repeats until the requested size, an end marker
 * or an error. describe prints such a list for comparison, and first_false_match replays one
 * against the original input.
 */
#include "support/lzma_symbols.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace lzma_symbols {

namespace {

using prob = uint16_t;

// Thrown when the input runs out and caught in list, so the bit readers need no error results.
struct short_input {};

struct range_decoder {
  const uint8_t* in;
  const uint8_t* end;
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;

  uint8_t next() {
    if (in == end) throw short_input{};
    return *in++;
  }
  // Runs before each bit and not after it, which keeps range at 2^24 or more while decoding. A
  // byte may therefore still be due after the last symbol, and list normalizes once more for it.
  void normalize() {
    if (range < (1u << 24)) {
      range <<= 8;
      code = (code << 8) | next();
    }
  }
  unsigned bit(prob& p) {
    normalize();
    // p is the chance of a 0 bit in 2048ths. Each bit moves it by 1/32 of the way: 1024 becomes
    // 1056 after a 0 and 992 after a 1. The shifts round to nothing near the ends, so p stays
    // within 31 to 2017 and both outcomes keep a share of the range.
    const uint32_t bound = (range >> 11) * p;
    if (code < bound) {
      range = bound;
      p += (2048 - p) >> 5;
      return 0;
    }
    code -= bound;
    range -= bound;
    p -= p >> 5;
    return 1;
  }
  unsigned direct() {
    normalize();
    range >>= 1;
    if (code >= range) {
      code -= range;
      return 1;
    }
    return 0;
  }
  template <size_t N>
  unsigned tree(std::array<prob, N>& t, unsigned bits) {
    // The leading 1 makes m the index of a tree node with children 2m and 2m + 1. Bits 1, 0, 1
    // take m through 3 and 6 to 13, and subtracting 8 leaves 5.
    unsigned m = 1;
    for (unsigned i = 0; i < bits; ++i) m = 2 * m + bit(t[m]);
    return m - (1u << bits);
  }
  template <size_t N>
  unsigned reverse(std::array<prob, N>& t, unsigned bits) {
    // The first bit read is the lowest of v, while m still follows the tree to pick the
    // probability.
    unsigned m = 1, v = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = bit(t[m]);
      m = 2 * m + b;
      v |= b << i;
    }
    return v;
  }
};

template <size_t N>
void fill(std::array<prob, N>& a) {
  a.fill(1024);
}

struct length_coder {
  prob select1 = 1024, select2 = 1024;
  std::array<std::array<prob, 8>, 16> low, mid;
  std::array<prob, 256> high;
  length_coder() {
    for (auto& t : low) fill(t);
    for (auto& t : mid) fill(t);
    fill(high);
  }
  // Three ranges without gaps: 2 to 9, 10 to 17 and 18 to 273. Only the first two depend on the
  // position.
  uint32_t decode(range_decoder& rc, unsigned ps) {
    if (!rc.bit(select1)) return 2 + rc.tree(low[ps], 3);
    if (!rc.bit(select2)) return 10 + rc.tree(mid[ps], 3);
    return 18 + rc.tree(high, 8);
  }
};

struct model {
  std::array<std::array<prob, 16>, 12> match_flag, rep0_long;
  std::array<prob, 12> rep_flag, rep0_flag, rep1_flag, rep2_flag;
  // Three sets of 256 per context: one for plain literals, and two picked by the matching bit of
  // the byte at the last distance.
  std::vector<std::array<prob, 768>> literal;
  length_coder match_len, rep_len;
  std::array<std::array<prob, 64>, 4> slot;
  // Indexed by the slot itself, so the first four entries go unused. Slot 13 reads the most bits,
  // 5, which fits 32 nodes.
  std::array<std::array<prob, 32>, 14> extra;  // slots 4..13
  std::array<prob, 16> low;

  explicit model(unsigned contexts) : literal(contexts) {
    for (auto& t : match_flag) fill(t);
    for (auto& t : rep0_long) fill(t);
    fill(rep_flag);
    fill(rep0_flag);
    fill(rep1_flag);
    fill(rep2_flag);
    for (auto& t : literal) fill(t);
    for (auto& t : slot) fill(t);
    for (auto& t : extra) fill(t);
    fill(low);
  }
};

}  // namespace

listing list(const uint8_t* stream, size_t stream_size, const params& p, uint64_t size) {
  listing out;
  range_decoder rc{stream, stream + stream_size};
  model m(1u << (p.lc + p.lp));
  unsigned state = 0;
  // Holds true distances, starting at 1, whereas the stream codes them less one.
  uint32_t rep[4] = {1, 1, 1, 1};
  std::vector<uint8_t>& o = out.output;
  // Keeps the symbols and bytes decoded so far, so a failed listing still shows how far it got.
  auto fail = [&](const std::string& why) {
    out.error = why + " after " + std::to_string(o.size()) + " bytes";
    out.input_used = size_t(rc.in - stream);
    out.final_code = rc.code;
    return out;
  };
  try {
    if (rc.next() != 0) return fail("first byte not 0");
    for (int i = 0; i < 4; ++i) rc.code = (rc.code << 8) | rc.next();
    while (o.size() < size) {
      const uint64_t pos = o.size();
      const unsigned ps = unsigned(pos & ((1u << p.pb) - 1));
      if (!rc.bit(m.match_flag[state][ps])) {
        const unsigned prev = pos == 0 ? 0 : o.back();
        // Joins the low lp bits of the position with the top lc bits of the previous byte: with lc
        // 3 and lp 0, a previous 0x61 gives context 3.
        const unsigned ctx = unsigned(((pos & ((1u << p.lp) - 1)) << p.lc) + (prev >> (8 - p.lc)));
        auto& t = m.literal[ctx];
        unsigned v = 1;
        if (state < 7) {
          while (v < 256) v = 2 * v + rc.bit(t[v]);
        } else {
          // States from 7 up mean that the last symbol was a match or repeat, so rep[0] points at
          // a byte already written.
          const unsigned mb = o[pos - rep[0]];
          int i = 7;
          for (; v < 256; --i) {
            const unsigned mbit = (mb >> i) & 1;
            const unsigned b = rc.bit(t[256 + 256 * mbit + v]);
            v = 2 * v + b;
            // After the first bit that differs, the byte at the last distance predicts nothing
            // more, and the rest uses the plain set.
            if (b != mbit) break;
          }
          while (v < 256) v = 2 * v + rc.bit(t[v]);
        }
        o.push_back(uint8_t(v - 256));
        out.symbols.push_back({kind::literal, 1, 0, 0});
        static const unsigned next[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
        state = next[state];
        continue;
      }
      uint32_t len;
      symbol s{};
      if (!rc.bit(m.rep_flag[state])) {
        len = m.match_len.decode(rc, ps);
        // Lengths 2, 3 and 4 have slot trees of their own; 5 and above share the fourth.
        const unsigned slot = rc.tree(m.slot[std::min(len - 2, 3u)], 6);
        uint32_t d;
        if (slot < 4) {
          d = slot;
        } else {
          // Slot 10 gives n = 4 and a base of 2 << 4 = 32, so its extra bits cover 32 to 47, or
          // distances 33 to 48.
          const unsigned n = (slot >> 1) - 1;
          d = (2 | (slot & 1)) << n;
          if (slot < 14) {
            d += rc.reverse(m.extra[slot], n);
          } else {
            uint32_t direct = 0;
            for (unsigned i = 0; i < n - 4; ++i) direct = (direct << 1) | rc.direct();
            d += direct << 4;
            d += rc.reverse(m.low, 4);
          }
        }
        // Slot 63 with all its extra bits set: 0xC0000000 + 0x3FFFFFFF. The marker is seen only
        // while output is below size, because the loop stops there without reading on.
        if (d == 0xFFFFFFFF) {
          rc.normalize();
          out.symbols.push_back({kind::end_marker, len, 0, 0});
          out.end_marker = true;
          out.ok = rc.code == 0;
          if (!out.ok) out.error = "code not 0 after the end marker";
          out.input_used = size_t(rc.in - stream);
          out.final_code = rc.code;
          return out;
        }
        // d is one less than the distance, so d equal to pos would already reach before the first
        // byte.
        if (d >= std::min<uint64_t>(pos, p.dict)) return fail("distance " + std::to_string(d + 1) + " out of range");
        rep[3] = rep[2];
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = d + 1;
        state = state < 7 ? 7 : 10;
        s = {kind::match, len, rep[0], 0};
      } else {
        // From the second byte on, the starting distance 1 is valid, and later ones passed the
        // range check when they were first used.
        if (pos == 0) return fail("repeat at the start");
        unsigned which;
        if (!rc.bit(m.rep0_flag[state])) {
          which = 0;
          if (!rc.bit(m.rep0_long[state][ps])) {
            o.push_back(o[pos - rep[0]]);
            out.symbols.push_back({kind::short_repeat, 1, rep[0], 0});
            state = state < 7 ? 9 : 11;
            continue;
          }
        } else if (!rc.bit(m.rep1_flag[state])) {
          which = 1;
        } else {
          which = rc.bit(m.rep2_flag[state]) ? 3 : 2;
        }
        const uint32_t d = rep[which];
        // Moves the chosen distance to the front and keeps the order of the others: with which =
        // 2, a, b, c, d becomes c, a, b, d.
        for (unsigned i = which; i > 0; --i) rep[i] = rep[i - 1];
        rep[0] = d;
        len = m.rep_len.decode(rc, ps);
        state = state < 7 ? 8 : 11;
        s = {kind::repeat, len, d, which};
      }
      if (pos + len > size) return fail("match runs past the output size");
      // The source index follows the growing output, so a match longer than its distance repeats
      // bytes it has just written.
      for (uint32_t i = 0; i < len; ++i) o.push_back(o[o.size() - s.distance]);
      out.symbols.push_back(s);
    }
    rc.normalize();
  } catch (short_input) {
    return fail("input ended");
  }
  // A leftover code value is not treated as an error here; final_code passes it to the caller.
  out.ok = true;
  out.input_used = size_t(rc.in - stream);
  out.final_code = rc.code;
  return out;
}

listing list_with_header(const std::vector<uint8_t>& data, uint64_t size) {
  if (data.size() < 5) {
    listing out;
    out.error = "no header";
    return out;
  }
  // Undoes (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2.
  unsigned b = data[0];
  params p;
  p.lc = b % 9;
  p.lp = (b / 9) % 5;
  p.pb = b / 45;
  p.dict = std::max<uint32_t>(4096, uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                                        uint32_t(data[4]) << 24);
  return list(data.data() + 5, data.size() - 5, p, size);
}

std::string describe(const std::vector<symbol>& symbols) {
  std::ostringstream s;
  for (const symbol& x : symbols) {
    switch (x.k) {
      case kind::literal: s << "L "; break;
      case kind::match: s << "M" << x.length << "," << x.distance << " "; break;
      case kind::repeat: s << "R" << x.rep << ":" << x.length << "," << x.distance << " "; break;
      case kind::short_repeat: s << "S" << x.distance << " "; break;
      case kind::end_marker: s << "E "; break;
    }
  }
  return s.str();
}

std::string first_false_match(const std::vector<symbol>& symbols, const std::vector<uint8_t>& input) {
  size_t pos = 0;
  for (const symbol& x : symbols) {
    // The marker carries a length but produces no bytes, so it must not advance pos.
    if (x.k == kind::end_marker) continue;
    if (x.k != kind::literal) {
      const std::string at = "at " + std::to_string(pos) + ": length " + std::to_string(x.length) + " distance " +
                             std::to_string(x.distance);
      // The min keeps the subtraction from wrapping once literals have moved pos past the end of
      // the input.
      if (x.distance == 0 || x.distance > pos || x.length > input.size() - std::min(pos, input.size()))
        return at + " reaches outside the input";
      // Byte by byte, as a decoder copies an overlapping match.
      for (size_t i = 0; i < x.length; ++i)
        if (input[pos + i] != input[pos + i - x.distance]) return at + " differs from the input";
    }
    pos += x.length;
  }
  return "";
}

}  // namespace lzma_symbols
