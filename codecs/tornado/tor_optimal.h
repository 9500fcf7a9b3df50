// The optimal parser: blocks of up to 32,768 positions in which every
// position gets the cheapest known way to reach it (a literal, a match at one
// of the four repeated distances, or a match from the finder), priced with
// the coder's current tables; at the block end the cheapest path is walked
// back and coded forward.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tor_compress_chunk.h"
#include "tor_lz77coder.h"
#include "tor_memory.h"
#include "tornado.h"

namespace tornado {

// Node indexes run from 0 to this value inclusive, since the end of a full block is a position
// too; hence the extra elements in the arrays below.
constexpr int kOptimalBlock = 32768;

// Prices of the coders, in the units each one's table gives: 1/1024 bit for
// the arithmetic coder, bits for the others.
inline uint32_t lc2_slot(uint32_t v) { return v > 600 ? 15 : lc2.slot(v); }

// The table is laid out as 256 literals, then 16 length slots for each of the four repeated
// distances (256 to 319), then 16 length slots per distance slot from 320. Repeat 1 with length
// 700 falls in slot 15 and reads entry 256 + 16 + 15 = 287.
struct ArithPrices {
  const int32_t* price;
  uint32_t literal(uint8_t b) const { return uint32_t(price[b]); }
  uint32_t match(uint32_t len, uint32_t dist) const {
    const uint32_t ls = lc2_slot(len - 2), ds = dc.slot(dist);
    // Extra bits are stored raw, so each costs a full bit: 1024 in the unit of this table.
    return uint32_t(price[320 + 16 * ds + ls]) + 1024 * (dc.bits[ds] + lc2.bits[ls]);
  }
  uint32_t repeat(int r, uint32_t len) const {
    const uint32_t ls = lc2_slot(len - 2);
    return uint32_t(price[256 + 16 * r + ls]) + 1024 * lc2.bits[ls];
  }
  // The prices of one distance's matches by length: the distance slot is
  // looked up once.
  struct Row {
    const int32_t* symbols;
    uint32_t extra;
    uint32_t operator()(uint32_t len) const {
      const uint32_t ls = lc2_slot(len - 2);
      return uint32_t(symbols[ls]) + extra + 1024 * lc2.bits[ls];
    }
  };
  Row row(uint32_t dist) const {
    const uint32_t ds = dc.slot(dist);
    return {price + 320 + 16 * ds, 1024 * dc.bits[ds]};
  }
};

// Uses the same symbol layout as ArithPrices, but code lengths are whole bits, so extra bits are
// added unscaled.
struct HuffmanPrices {
  const uint8_t* lengths;
  uint32_t literal(uint8_t b) const { return lengths[b]; }
  uint32_t match(uint32_t len, uint32_t dist) const {
    const uint32_t ls = lc2_slot(len - 2), ds = dc.slot(dist);
    return lengths[320 + 16 * ds + ls] + dc.bits[ds] + lc2.bits[ls];
  }
  uint32_t repeat(int r, uint32_t len) const {
    const uint32_t ls = lc2_slot(len - 2);
    return lengths[256 + 16 * r + ls] + lc2.bits[ls];
  }
  struct Row {
    // Points back at the price object, so a row must not outlive the with_prices call that
    // supplied it.
    const HuffmanPrices* prices;
    uint32_t dist;
    uint32_t operator()(uint32_t len) const { return prices->match(len, dist); }
  };
  Row row(uint32_t dist) const { return {this, dist}; }
};

struct BitPrices {
  uint32_t literal(uint8_t) const { return 9; }
  uint32_t match(uint32_t len, uint32_t dist) const {
    const uint32_t L = len - 2;
    return 9 + lc.bits[L > 600 ? 7 : lc.slot(L)] + dc.bits[dc.slot(dist)];
  }
  // Not consulted: with_prices passes repeats = false for this coder, and evaluation then returns
  // before any repeated distance is priced.
  uint32_t repeat(int, uint32_t) const { return 0; }
  struct Row {
    const BitPrices* prices;
    uint32_t dist;
    uint32_t operator()(uint32_t len) const { return prices->match(len, dist); }
  };
  Row row(uint32_t dist) const { return {this, dist}; }
};

struct BytePrices {
  uint32_t literal(uint8_t) const { return 10; }
  uint32_t match(uint32_t len, uint32_t dist) const {
    const uint32_t L = len - 2;
    // Lengths are compared less 2: length 17 at distance 4095 costs 18, while length 18 at the
    // same distance costs 26. Length 300 at distance 16777216 costs 34 + 16 + 32 = 82.
    if (L <= 15 && dist <= 4095) return 18;
    if (L <= 63 && dist <= 262143) return 26;
    return 34 + (dist >= 16777216 ? 16 : 0) + (L >= 254 ? 32 : 0);
  }
  uint32_t repeat(int, uint32_t) const { return 0; }
  struct Row {
    const BytePrices* prices;
    uint32_t dist;
    uint32_t operator()(uint32_t len) const { return prices->match(len, dist); }
  };
  Row row(uint32_t dist) const { return {this, dist}; }
};

template <class Coder>
struct OptimalParser {
  // A node holds the last step of the cheapest path found so far. Its len and dist may be replaced
  // until the parser arrives at the position; rep is filled in only then.
  struct Node {
    uint32_t len;   // step that reaches this position (1: a literal)
    uint32_t dist;  // its distance (0 for a literal)
    uint32_t rep[4];  // repeated distances in force here, most recent first
  };

  Coder coder;
  uint32_t prices[kOptimalBlock + 2];
  Node* nodes;
  // Pairs of distance and length. Every step advances at least one position, so a block needs at
  // most kOptimalBlock pairs.
  uint32_t* steps;
  int immediate_length;
  uint8_t* buffer_start;
  uint8_t* buffer_end;
  uint8_t* block_start;
  uint8_t* block_end;
  tor_callback callback;
  void* auxdata;
  uint64_t reported = 0;
  uint64_t price_total = 0;  // prices of the coded paths, for checks against the coder

  OptimalParser(const PackMethod& m, tor_callback cb, void* aux, uint32_t chunk, uint32_t reserve, uint8_t* buf)
      : coder(m.encoding, cb, aux, chunk, reserve),
        immediate_length(m.immediate_length),
        buffer_start(buf),
        buffer_end(buf),
        block_start(buf),
        block_end(buf),
        callback(cb),
        auxdata(aux) {
    // Either allocation may fail and leave null, so error() has to be checked before start_block,
    // which writes to nodes.
    nodes = static_cast<Node*>(MidAlloc(sizeof(Node) * (kOptimalBlock + 1)));
    steps = static_cast<uint32_t*>(MidAlloc(4 * 2 * uint64_t(kOptimalBlock)));
  }
  ~OptimalParser() {
    MidFree(steps);
    MidFree(nodes);
  }
  OptimalParser(const OptimalParser&) = delete;

  int error() const {
    if (!nodes || !steps) return TOR_ERROR_MEMORY;
    return coder.error();
  }

  // The price table of the coder that codes the stream.
  template <class Fn>
  decltype(auto) with_prices(Fn&& fn) {
    // The price object is a temporary that lives only while fn runs. It points into the coder's
    // own tables, so prices follow whatever the coder holds at that moment.
    if constexpr (std::is_same_v<Coder, LZ77_DynamicCoder>) {
      switch (coder.method) {
        case 1: return fn(BytePrices{}, false);
        case 2: return fn(BitPrices{}, false);
        case 3: return fn(HuffmanPrices{coder.huffman_coder.tree.lengths}, true);
        default: return fn(ArithPrices{coder.arith_coder.price}, true);
      }
    } else {
      return fn(ArithPrices{coder.price}, true);
    }
  }

  void start_block(uint8_t* p) {
    block_start = p;
    block_end = p + std::min<ptrdiff_t>(buffer_end - p, kOptimalBlock);
    // The whole array is reset, not just the part up to block_end, because a later read can extend
    // block_end while the block is still open.
    std::fill(prices + 1, prices + kOptimalBlock + 1, 0xFFFFFFFFu);
    prices[0] = 0;
    nodes[0].len = 0;
    // No distance can be this large, so the repeat loop stops at the first such entry and a block
    // starts without usable repeats.
    std::fill(std::begin(nodes[0].rep), std::end(nodes[0].rep), 0xFFFFFFFFu);
  }

  void report_progress(int64_t input) {
    const uint64_t out = coder.outsize();
    int64_t rec[2] = {input, int64_t(out - reported)};
    callback("progress", rec, 0, auxdata);
    reported = out;
  }

  // Prices the literal at p and the repeated-distance matches from p;
  // returns 1 + the longest repeated match, at least 2.
  template <class Prices>
  uint32_t evaluate_literal_and_repdist(uint8_t* p, const Prices& pr, bool repeats) {
    const uint32_t pos = uint32_t(p - block_start);
    // This price is final: steps only lead forward, and every position that could lead here has
    // been handled or skipped already.
    const uint32_t a = prices[pos];
    const uint32_t lit = a + pr.literal(*p);
    if (lit < prices[pos + 1]) {
      prices[pos + 1] = lit;
      nodes[pos + 1].len = 1;
      nodes[pos + 1].dist = 0;
    }
    if (!repeats) return 2;
    Node& node = nodes[pos];
    if (pos > 0) {
      // The arriving step is now settled, so the repeats can be derived from its origin. A match
      // puts its distance in front without removing an older copy: {10, 20, 30, 40} followed by
      // distance 20 becomes {20, 10, 20, 30}. A literal changes nothing. The origin was itself
      // evaluated, as only evaluated positions write steps.
      if (node.len > 1) {
        const Node& from = nodes[pos - node.len];
        node.rep[0] = node.dist;
        node.rep[1] = from.rep[0];
        node.rep[2] = from.rep[1];
        node.rep[3] = from.rep[2];
      } else {
        std::memcpy(node.rep, nodes[pos - 1].rep, sizeof node.rep);
      }
    }
    uint32_t i = 2;
    const uint32_t room = uint32_t(block_end - p);
    for (int r = 0; r < 4; ++r) {
      const uint32_t c = node.rep[r];
      // Breaking is enough because unset entries sit behind the set ones.
      if (c > uint32_t(p - buffer_start)) break;
      // i is the shortest length not yet priced. If the byte that would complete it differs, this
      // distance cannot beat the earlier ones, and the full comparison is spared.
      if (i > room || p[i - 1] != p[i - 1 - ptrdiff_t(c)]) continue;
      const uint32_t l = check_match_len(p, p - c, room);
      if (l < i) continue;
      // Shorter lengths stay with the more recent distance: if repeat 0 matched 5 bytes, repeat 1
      // needs at least 6 and is priced from 6 on.
      for (uint32_t len = i; len <= l; ++len) {
        const uint32_t price = a + pr.repeat(r, len);
        if (price < prices[pos + len]) {
          prices[pos + len] = price;
          nodes[pos + len].len = len;
          nodes[pos + len].dist = c;
        }
      }
      i = l + 1;
      if (i > uint32_t(immediate_length)) break;
    }
    return i;
  }

  // Codes the cheapest path from the block start to end.
  void encode_block(uint8_t* end) {
    if (end == block_start) return;
    price_total += prices[end - block_start];
    uint32_t* s = steps;
    // Steps are known only by where they end, so the walk runs backwards and the loop below pops
    // them in forward order.
    for (uint32_t pos = uint32_t(end - block_start); pos > 0;) {
      const Node& n = nodes[pos];
      *s++ = n.dist;
      *s++ = n.len;
      pos -= n.len;
    }
    uint8_t* p = block_start;
    while (s > steps) {
      s -= 2;
      const uint32_t dist = s[0], len = s[1];
      if (len < 2) {
        coder.encode(1, p, p, 2);
        ++p;
      } else {
        coder.encode(int(len), p, p - dist, 2);
        p += len;
      }
    }
    report_progress(end - block_start);
  }
};

// The optimal compressor (see the file comment): input through "read" into
// buf (buffer + 1,200 bytes), blocks priced and coded one after another,
// the window moved and refilled as the greedy and lazy compressors do.
// `price_total`, when given, receives the summed prices of the coded paths.
template <class MatchFinder, class Coder>
int tor_compress_chunk_optimal(PackMethod& m, tor_callback callback, void* auxdata, uint8_t* buf, int bytes,
                               uint64_t* price_total = nullptr) {
  // Input is taken only through the "read" callback; a block already in memory is refused.
  if (bytes != -1) return TOR_ERROR_METHOD;
  const uint32_t buffer = uint32_t(m.buffer);
  const uint32_t r = std::min<uint32_t>(m.shift > 0 ? uint32_t(m.shift) : buffer, kReadChunk);

  int last_read = callback("read", buf, int(r), auxdata);
  if (last_read < 0) return last_read;
  uint8_t* data_end = buf + last_read;
  uint8_t* refill = data_end - std::min(last_read, int(kLookAhead));

  std::unique_ptr<MatchFinder> mf;
  // Finders whose constructor also accepts the window size get it; the others are built without
  // it.
  if constexpr (std::is_constructible_v<MatchFinder, uint8_t*, uint32_t, int, uint32_t, int, uint32_t>)
    mf.reset(new MatchFinder(buf, uint32_t(m.hash_size), m.hash_row_width, uint32_t(m.aux_hash_size),
                             m.aux_hash_row_width, buffer));
  else
    mf.reset(new MatchFinder(buf, uint32_t(m.hash_size), m.hash_row_width, uint32_t(m.aux_hash_size),
                             m.aux_hash_row_width));
  if (mf->error()) return TOR_ERROR_MEMORY;
  auto parser = std::make_unique<OptimalParser<Coder>>(
      m, callback, auxdata, std::min<uint32_t>(buffer + 512, kReadChunk), 2 * r, buf);
  if (parser->error()) return parser->error();
  Coder& coder = parser->coder;
  // start_block derives block_end from this, so it must be set first.
  parser->buffer_end = data_end;

  coder.put8(unsigned(m.encoding));
  coder.put8(2);
  coder.put32(buffer);
  uint8_t* u = buf;
  // The first bytes, up to four, are coded as plain literals before any block starts, so their
  // cost does not enter price_total.
  for (; u < buf + 4 && u < data_end; ++u) coder.encode(1, u, u, 2);
  parser->report_progress(u - buf);
  parser->start_block(u);

  // Room for the finder's list: every length at most once per finder part.
  std::unique_ptr<uint32_t[]> matches(new uint32_t[2 * (4096 + 2 * 65536 + 16)]);
  uint8_t* limit = data_end - std::min(data_end - buf, kTailLiterals);
  uint8_t* skip = nullptr;
  // Raised to at least 1 before the unsigned comparison, where a negative length would turn into a
  // huge limit.
  const uint32_t immediate = uint32_t(std::max(m.immediate_length, 1));

  for (;;) {
    if (u >= refill) {
      // An empty read moved the refill mark to data_end, so getting here again means all input has
      // been parsed.
      if (last_read == 0) break;
      const ptrdiff_t held = data_end - buf;
      // The window moves only when it is nearly full. The open block is coded first, because its
      // steps refer to bytes and positions that the move would change. Stopping inside a skipped
      // match is fine: its shorter lengths were priced as well, so every position up to its end
      // has a path.
      if (held > ptrdiff_t(buffer) - kLookAhead) {
        parser->encode_block(u);
        ptrdiff_t n = m.shift == -1 ? u - buf - 2 : m.shift > 0 ? ptrdiff_t(m.shift) : held + m.shift;
        // At least one byte is dropped, which leaves room to read, and two bytes always stay in
        // front of u.
        n = std::clamp<ptrdiff_t>(n, 1, u - buf - 2);
        std::memmove(buf, buf + n, size_t(held - n));
        // With shift -1 nearly all history is gone, so the hash is emptied; otherwise its entries
        // have to follow the data by n bytes.
        if (m.shift == -1) {
          mf->clear_hash(buf);
        } else {
          mf->shift(buf, uint32_t(n), uint32_t(held));
        }
        u -= n;
        data_end -= n;
        coder.after_shift(buf);
        parser->buffer_end = data_end;
        parser->start_block(u);
      }
      // The request must not be zero, as a zero result is taken for the end of input.
      const int want = int(std::min<ptrdiff_t>(r, buf + buffer - data_end));
      const int got = callback("read", data_end, want, auxdata);
      if (got < 0) return got;
      last_read = got;
      data_end += got;
      // While data keeps coming, parsing stops kLookAhead bytes short of the end; after an empty
      // read it runs to the end. A short read may leave u beyond the new mark, and the loop then
      // reads again.
      refill = got > 0 ? data_end - std::min<ptrdiff_t>(data_end - buf, kLookAhead) : data_end;
      coder.flush();
      limit = data_end - std::min(data_end - buf, kTailLiterals);
      parser->buffer_end = data_end;
      parser->block_end = parser->block_start + std::min<ptrdiff_t>(data_end - parser->block_start, kOptimalBlock);
      // The old target may point into moved data, and the match behind it may have been cut by the
      // previous block end.
      skip = nullptr;
      continue;
    }
    if (u >= parser->block_end) {
      parser->encode_block(u);
      parser->start_block(u);
      skip = nullptr;
    }
    if (u < skip) {
      ++u;
      continue;
    }
    parser->with_prices([&](const auto& pr, bool repeats) {
      uint32_t L = parser->evaluate_literal_and_repdist(u, pr, repeats);
      // A long enough repeat is taken without asking the finder. With a limit of 128, a repeat of
      // 128 bytes gives L = 129, and parsing resumes at u + 128, the end of the match.
      if (L > immediate) {
        skip = u + L - 1;
        return 0;
      }
      mf->prefetch(u + 1);
      uint32_t* end = mf->find_all_matches(u, limit, matches.get());
      const uint32_t pos = uint32_t(u - parser->block_start);
      const uint32_t room = uint32_t(parser->block_end - u);
      const uint32_t a = parser->prices[pos];
      for (uint32_t* q = matches.get(); q < end; q += 2) {
        const uint32_t mlen = std::min(q[0], room), dist = q[1];
        // Only lengths beyond those already covered are priced. With L = 5, the pair (4, 100) is
        // passed over, and (7, 900) prices lengths 5 to 7 and sets L to 8. Clamping to room keeps
        // the indexes inside the block.
        if (mlen < L) continue;
        const auto row = pr.row(dist);
        for (uint32_t i = L; i <= mlen; ++i) {
          const uint32_t price = a + row(i);
          if (price < parser->prices[pos + i]) {
            parser->prices[pos + i] = price;
            parser->nodes[pos + i].len = i;
            parser->nodes[pos + i].dist = dist;
          }
        }
        L = mlen + 1;
      }
      if (L > immediate) skip = u + L - 1;
      return 0;
    });
    ++u;
  }

  parser->encode_block(u);
  if (price_total) *price_total = parser->price_total;
  if (coder.error()) return coder.error();
  // The end marker is coded as a match whose length and distance are both kEndMarker, after
  // price_total has been taken, so it is not part of that sum.
  coder.encode(kEndMarker, u, u - kEndMarker, 2);
  const int result = coder.finish();
  // Reported after finish so that the last output bytes are counted, with no further input.
  parser->report_progress(0);
  return result;
}

}  // namespace tornado
